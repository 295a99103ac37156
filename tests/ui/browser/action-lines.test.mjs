// The file actions' command lines: their exact text as tables of cases, and the lines run by a
// real shell in a folder of hostile names, where nothing a name holds may run.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, describe, test } from "node:test";

globalThis.__OS_LANG__ = "tr-TR";
const lines = await import("../../../ui/js/browser/action-lines.js");

/** @param {string} name @param {boolean} [dir] */
const row = (name, dir = false) => ({ name, dir });

describe("command lines", () => {
    test("duplicate copies each selected row beside it under the next free copy name", () => {
        /** @type {[string, { name: string, dir: boolean }[], string[], string | null][]} */
        const cases = [
            // folder, selected, shown, line
            ["/srv", [row("a.txt")], ["a.txt"], "cp -a '/srv/a.txt' '/srv/a kopya.txt'"],
            ["/srv", [row("a.txt")], ["a.txt", "a kopya.txt"], "cp -a '/srv/a.txt' '/srv/a kopya 2.txt'"],
            ["/srv/", [row("site.d", true)], ["site.d"], "cp -a '/srv/site.d' '/srv/site.d kopya'"],
            [
                "/",
                [row("x"), row("x kopya")],
                ["x", "x kopya"],
                // "x kopya" is shown, so the copy of "x" is "x kopya 2".
                "cp -a '/x' '/x kopya 2' && cp -a '/x kopya' '/x kopya kopya'",
            ],
            ["/h", [row("it's")], ["it's"], "cp -a '/h/it'\\''s' '/h/it'\\''s kopya'"],
            ["/h", [row(".env")], [".env"], "cp -a '/h/.env' '/h/.env kopya'"],
            ["/h", [], ["a"], null],
        ];
        for (const [folder, selected, shown, want] of cases)
            assert.equal(lines.duplicateLine(folder, selected, shown), want, JSON.stringify(selected));
    });

    test("two rows whose copy names would collide get different names", () => {
        // Both copy names are taken by shown rows; each copy moves on to the next number.
        const line = lines.duplicateLine("/d", [row("b"), row("b kopya")], ["b", "b kopya", "b kopya kopya"]);
        assert.equal(line, "cp -a '/d/b' '/d/b kopya 2' && cp -a '/d/b kopya' '/d/b kopya kopya 2'");
    });

    test("compress names the archive after the single row or 'Arşiv', the next free name when taken", () => {
        /** @type {[string, { name: string, dir: boolean }[], string[], string | null][]} */
        const cases = [
            ["/w", [row("site", true)], [], "tar -czf '/w/site.tar.gz' -C '/w' -- 'site'"],
            ["/w", [row("site", true)], ["site.tar.gz"], "tar -czf '/w/site.tar kopya.gz' -C '/w' -- 'site'"],
            [
                "/w",
                [row("site", true)],
                ["site.tar.gz", "site.tar kopya.gz"],
                "tar -czf '/w/site.tar kopya 2.gz' -C '/w' -- 'site'",
            ],
            ["/w", [row("a b"), row("c'd")], [], "tar -czf '/w/Arşiv.tar.gz' -C '/w' -- 'a b' 'c'\\''d'"],
            ["/w", [], [], null],
        ];
        for (const [folder, selected, shown, want] of cases)
            assert.equal(
                lines.compressLine(folder, selected, new Set(shown)),
                want,
                JSON.stringify([selected, shown]),
            );
    });

    test("extract never overwrites: unzip -n, tar -k", () => {
        assert.equal(lines.extractLine("/w", "/w/a b.zip", "zip"), "unzip -n -q '/w/a b.zip' -d '/w'");
        assert.equal(lines.extractLine("/w", "/w/a.tar.gz", "tar"), "tar -xkf '/w/a.tar.gz' -C '/w'");
    });

    test("chmod takes the mode as typed only when it is three or four octal digits", () => {
        /** @type {[string, boolean, string[], string | null][]} */
        const cases = [
            ["750", true, ["/w/a", "/w/b c"], "chmod -R 750 '/w/a' '/w/b c'"],
            ["0644", false, ["/w/a"], "chmod 0644 '/w/a'"],
            ["75", false, ["/w/a"], null],
            ["7777", false, ["/w/a"], "chmod 7777 '/w/a'"],
            ["789", false, ["/w/a"], null],
            ["750; touch x", false, ["/w/a"], null],
            ["u+x", false, ["/w/a"], null],
            ["750", false, [], null],
        ];
        for (const [mode, rec, paths, want] of cases)
            assert.equal(lines.chmodLine(mode, rec, paths), want, mode);
    });

    test("terminal texts quote every path and end with a line feed except the typed path", () => {
        const p = "/h/$(touch PWNED)'s";
        const q = "'/h/$(touch PWNED)'\\''s'";
        const cases = [
            [lines.cdText(p), `cd ${q}\n`],
            [lines.catText(p), `cat ${q}\n`],
            [lines.lessText(p), `less ${q}\n`],
            [lines.tailText(p), `tail -n 200 -f ${q}\n`],
            [lines.editorText(p), `\${EDITOR:-nano} ${q}\n`],
            [lines.statText([p, "/a b"]), `stat ${q} '/a b'\n`],
            [lines.duText([p, "/a b"]), `du -sh ${q} '/a b'\n`],
            [lines.pathsText([p, "/a b"]), `${q} '/a b' `],
            [lines.touchLine("/h/yeni.txt"), "touch '/h/yeni.txt'"],
        ];
        for (const [got, want] of cases) assert.equal(got, want);
    });
});

describe("the lines in a real shell", () => {
    const dir = mkdtempSync(path.join(os.tmpdir(), "ql-actions-"));
    after(() => rmSync(dir, { recursive: true, force: true }));
    const hostile = ["a b", "it's", "$(touch PWNED)", "<img src=x onerror=alert(1)>", "`touch PWNED`", "-rf"];

    /** @param {string} line */
    const sh = (line) => execFileSync("sh", ["-c", line], { cwd: dir, encoding: "utf8" });

    /** Every name below the folder, "PWNED" among them if anything ran. */
    const allNames = () => readdirSync(dir, { recursive: true }).map(String);

    test("duplicate, compress, extract, chmod and touch act on the names themselves", () => {
        const work = path.join(dir, "w");
        mkdirSync(work);
        for (const name of hostile) writeFileSync(path.join(work, name), name);
        mkdirSync(path.join(work, "sub $(touch PWNED)"));
        writeFileSync(path.join(work, "sub $(touch PWNED)", "inner"), "x");

        const rows = [...hostile.map((n) => row(n)), row("sub $(touch PWNED)", true)];
        const shown = new Set(readdirSync(work));
        sh(/** @type {string} */ (lines.duplicateLine(work, rows, shown)));
        for (const name of hostile) assert.ok(existsSync(path.join(work, `${name} kopya`)), name);
        assert.ok(existsSync(path.join(work, "sub $(touch PWNED) kopya", "inner")));

        sh(/** @type {string} */ (lines.compressLine(work, rows, new Set(readdirSync(work)))));
        const listing = sh(`tar -tzf ${JSON.stringify(path.join(work, "Arşiv.tar.gz"))}`).split("\n");
        for (const name of hostile) assert.ok(listing.includes(name), name);

        // Extracting next to the originals keeps them: change one, unpack, see it unchanged.
        // tar says so for every kept file and ends with a failure status.
        writeFileSync(path.join(work, "a b"), "changed");
        assert.throws(
            () => sh(lines.extractLine(work, path.join(work, "Arşiv.tar.gz"), "tar")),
            /File exists/,
        );
        assert.equal(execFileSync("cat", [path.join(work, "a b")], { encoding: "utf8" }), "changed");

        sh(/** @type {string} */ (lines.chmodLine("750", true, [path.join(work, "sub $(touch PWNED)")])));
        assert.equal(statSync(path.join(work, "sub $(touch PWNED)", "inner")).mode & 0o777, 0o750);

        sh(lines.touchLine(path.join(work, "<b>new<\\b>")));
        assert.ok(existsSync(path.join(work, "<b>new<\\b>")));

        assert.ok(!allNames().some((n) => path.basename(n) === "PWNED"), allNames().join("\n"));
    });
});
