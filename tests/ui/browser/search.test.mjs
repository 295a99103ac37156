import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";

import { SEARCH_LIMIT, parseSearchResult, searchCommand } from "../../../ui/js/browser/search.js";

test("searchCommand quotes the folder and the pattern and skips dot paths with hidden files off", () => {
    /** @type {[string, string, boolean, string][]} */
    const cases = [
        [
            "/srv/data",
            "log",
            true,
            `cd '/srv/data' && find . -mindepth 1 -iname '*log*' \\( -type d -exec sh -c 'printf "%s/\\n" "$@"' _ {} + -o -print \\) 2>/dev/null | head -n 1000`,
        ],
        [
            "/srv/data",
            "log",
            false,
            `cd '/srv/data' && find . -mindepth 1 -iname '*log*' ! -path '*/.*' \\( -type d -exec sh -c 'printf "%s/\\n" "$@"' _ {} + -o -print \\) 2>/dev/null | head -n 1000`,
        ],
        [
            "/home/o'neil/$(x)",
            "it's $HOME",
            true,
            `cd '/home/o'\\''neil/$(x)' && find . -mindepth 1 -iname '*it'\\''s $HOME*' \\( -type d -exec sh -c 'printf "%s/\\n" "$@"' _ {} + -o -print \\) 2>/dev/null | head -n 1000`,
        ],
    ];
    for (const [folder, text, hidden, want] of cases) assert.equal(searchCommand(folder, text, hidden), want);
});

test("parseSearchResult keeps the ./ lines, relative names, folders by their trailing slash", () => {
    /** @type {[string, [string, string][]][]} */
    const cases = [
        ["", []],
        ["./a.txt\n", [["a.txt", "file"]]],
        [
            "./sub/\n./sub/x.log\n",
            [
                ["sub", "dir"],
                ["sub/x.log", "file"],
            ],
        ],
        [
            "noise\n./b c\n\n/abs/path\n./d//\n",
            [
                ["b c", "file"],
                ["d/", "dir"],
            ],
        ],
        ["./no-newline-at-end", [["no-newline-at-end", "file"]]],
    ];
    for (const [output, want] of cases) {
        const got = parseSearchResult(output);
        assert.deepEqual(
            got.map((e) => [e.name, e.kind]),
            want,
            JSON.stringify(output),
        );
        for (const e of got)
            assert.deepEqual([e.size, e.mtime, e.perms, e.owner, e.group], [0, 0, "", "", ""]);
    }
});

// The command line runs under a real /bin/sh with find: what it reports is what the list shows.
test("searchCommand run by sh finds names case-insensitively, marks folders and hides dot folders", () => {
    const root = mkdtempSync(path.join(os.tmpdir(), "ql-search-"));
    try {
        for (const dir of ["Logs", "a/.cache", "a/b", "it's"])
            mkdirSync(path.join(root, dir), { recursive: true });
        for (const file of ["a/b/app.LOG", "a/.cache/log.txt", ".logrc", "it's/x log", "none.txt"])
            writeFileSync(path.join(root, file), "");
        const run = (/** @type {boolean} */ hidden) =>
            parseSearchResult(
                execFileSync("/bin/sh", ["-c", searchCommand(root, "log", hidden)], { encoding: "utf8" }),
            )
                .map((e) => `${e.kind} ${e.name}`)
                .sort();
        assert.deepEqual(run(false), ["dir Logs", "file a/b/app.LOG", "file it's/x log"]);
        assert.deepEqual(run(true), [
            "dir Logs",
            "file .logrc",
            "file a/.cache/log.txt",
            "file a/b/app.LOG",
            "file it's/x log",
        ]);
        // No more than the limit comes back.
        const many = path.join(root, "many");
        mkdirSync(many);
        for (let i = 0; i < SEARCH_LIMIT + 5; i++) writeFileSync(path.join(many, `f${i}`), "");
        const out = execFileSync("/bin/sh", ["-c", searchCommand(many, "f", true)], { encoding: "utf8" });
        assert.equal(parseSearchResult(out).length, SEARCH_LIMIT);
    } finally {
        rmSync(root, { recursive: true, force: true });
    }
});
