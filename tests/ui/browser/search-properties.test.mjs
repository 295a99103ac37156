// Property tests of the deep search: its output parser takes any text a server prints, and its
// command line carries any folder and search text to find as one word each.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";

import fc from "fast-check";

import { parseSearchResult, searchCommand } from "../../../ui/js/browser/search.js";

const text = fc.oneof(
    fc
        .array(fc.oneof(fc.constantFrom("./", ".//", "./a", "/", "\n", "\r", "..", "./.."), fc.string()), {
            maxLength: 40,
        })
        .map((p) => p.join("")),
    fc.string({ unit: "binary", maxLength: 300 }),
    fc.uint8Array({ maxLength: 300 }).map((b) => new TextDecoder().decode(b)),
);

test("search output gives one named entry per result line and nothing else", () => {
    fc.assert(
        fc.property(text, (output) => {
            const entries = parseSearchResult(output);
            const results = output.split("\n").filter((l) => l.startsWith("./") && l !== "./" && l !== ".//");
            assert.equal(entries.length, results.length);
            entries.forEach((entry, i) => {
                assert.ok(entry.name.length > 0, "an entry without a name");
                assert.ok(!entry.name.includes("\n"));
                assert.equal(entry.kind === "dir", results[i].endsWith("/"));
                assert.equal(`./${entry.name}${entry.kind === "dir" ? "/" : ""}`, results[i]);
            });
        }),
        // Found by this test: a bare "./" gave an entry without a name.
        { numRuns: 3000, examples: [["./"], [".//\n./a"]] },
    );
});

test("the folder and the search text reach the shell as one word each", () => {
    // The command line with `find` replaced by printf: the shell's words are what find would get.
    const word = fc.string({ unit: "binary", minLength: 1, maxLength: 30 }).filter((w) => !w.includes("\0"));
    fc.assert(
        fc.property(word, word, (folder, search) => {
            const line = searchCommand(folder, search, true)
                .replace(/^cd /, "printf '%s\\0' ")
                .replace(/ && find .*$/, "");
            const pattern = searchCommand(folder, search, true).match(/-iname ('(?:[^']|'\\'')*')/);
            assert.ok(pattern);
            const out = execFileSync("/bin/sh", ["-c", `${line}; printf '%s\\0' ${pattern[1]}`]).toString(
                "utf8",
            );
            const norm = (/** @type {string} */ s) => Buffer.from(s, "utf8").toString("utf8");
            assert.deepEqual(out.split("\0"), [norm(folder), norm(`*${search}*`), ""]);
        }),
        { numRuns: 150 },
    );
});
