import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";

import {
    archiveKind,
    baseName,
    copyName,
    localName,
    groupByParent,
    joinPath,
    parentPath,
    shq,
} from "../../../ui/js/foundation/paths.js";

test("shq makes one single-quoted word", () => {
    const cases = [
        ["it's", "'it'\\''s'"],
        ["", "''"],
        ["a'b'c", "'a'\\''b'\\''c'"],
        ["$HOME and blanks", "'$HOME and blanks'"],
        ["/srv/www", "'/srv/www'"],
    ];
    for (const [text, quoted] of cases) assert.equal(shq(text), quoted, text);
});

test("a real shell reads every shq word back as the original text", () => {
    const texts = [
        "it's",
        "''",
        "",
        "a b  c",
        "$(touch /tmp/x) `id` $HOME ${PATH}",
        "back\\slash \\' \\\\",
        "glob * ? [a-z]",
        "semi; amp & pipe | redirect > < #hash",
        "line\nbreak\ttab",
        "-n",
        "ünïcödé ğüşıöç",
        "\"double\" 'single' '\\''",
    ];
    // Each word comes back NUL-terminated, so the shell's word splitting is checked too.
    const script = `printf '%s\\0' ${texts.map(shq).join(" ")}`;
    const out = execFileSync("/bin/sh", ["-c", script], { encoding: "utf8" });
    assert.deepEqual(out.split("\0").slice(0, -1), texts);
});

test("joinPath adds a slash only when the folder has none at its end", () => {
    const cases = [
        ["/srv", "a.txt", "/srv/a.txt"],
        ["/srv/", "a.txt", "/srv/a.txt"],
        ["/", "etc", "/etc"],
        ["", "x", "/x"],
    ];
    for (const [folder, name, path] of cases) assert.equal(joinPath(folder, name), path, `${folder} ${name}`);
});

test("parentPath drops trailing slashes and the last component", () => {
    const cases = [
        ["/a/b", "/a"],
        ["/a/b/", "/a"],
        ["/a", "/"],
        ["/", "/"],
        ["/a//", "/"],
        ["//", "/"],
        ["", "/"],
        ["name", "name"],
        ["a/b", "a"],
        ["/home/user/dir with space/f", "/home/user/dir with space"],
    ];
    for (const [path, parent] of cases) assert.equal(parentPath(path), parent, path);
});

test("baseName takes the last component of local and remote paths", () => {
    const cases = [
        ["/a/b.txt", "b.txt"],
        ["/a/b/", "b"],
        ["C:\\Users\\me\\file.txt", "file.txt"],
        ["C:\\Users\\me\\dir\\", "dir"],
        ["mixed/sep\\name", "name"],
        ["plain", "plain"],
        ["/", "/"],
        ["", ""],
    ];
    for (const [path, name] of cases) assert.equal(baseName(path), name, path);
});

test("localName makes a server's name one safe component, as the backend names its copies", () => {
    /** @type {[string, string][]} */
    const cases = [
        ["notes.txt", "notes.txt"],
        ["-rf", "-rf"],
        [".bashrc", ".bashrc"],
        ["ünïcödé ✓.txt", "ünïcödé ✓.txt"],
        ["a/b", "a_b"],
        ["../../etc/passwd", ".._.._etc_passwd"],
        ["/", "_"],
        ["..", "__"],
        [".", "_"],
        ["", "_"],
        ["a\0b", "a_b"],
        ["a\\b", "a_b"],
        ["..\\..\\x", ".._.._x"],
        ["line\nfeed\ttab\x7f", "line_feed_tab_"],
        ["c:x", "c_x"],
        ['what?<>|*"', "what______"],
        ["name. .", "name___"],
        ["CON", "_CON"],
        ["con.txt", "_con.txt"],
        ["Com1.log", "_Com1.log"],
        ["COM0", "COM0"],
        ["console", "console"],
        ["aux .txt", "_aux .txt"],
    ];
    for (const [name, local] of cases) assert.equal(localName(name), local, JSON.stringify(name));
});

test("copyName finds the first free copy name, keeping a file's extension", () => {
    /** @type {[string, boolean, string[], string, string][]} */
    const cases = [
        // name, isFolder, taken, lang → copy
        ["report.txt", false, [], "tr", "report kopya.txt"],
        ["report.txt", false, ["report kopya.txt"], "tr", "report kopya 2.txt"],
        ["report.txt", false, ["report kopya.txt", "report kopya 2.txt"], "tr", "report kopya 3.txt"],
        ["report.txt", false, ["report kopya 2.txt"], "tr", "report kopya.txt"],
        ["report.txt", false, ["report copy.txt"], "en", "report copy 2.txt"],
        ["site.d", true, [], "tr", "site.d kopya"],
        ["site.d", true, ["site.d kopya"], "en", "site.d copy"],
        [".env", false, [], "tr", ".env kopya"],
        [".bashrc", false, [".bashrc kopya"], "tr", ".bashrc kopya 2"],
        ["archive", false, [], "en", "archive copy"],
        ["a.tar.gz", false, [], "tr", "a.tar kopya.gz"],
    ];
    for (const [name, isFolder, taken, lang, copy] of cases) {
        assert.equal(copyName(name, isFolder, new Set(taken), lang), copy, `${name} ${taken}`);
    }
});

test("archiveKind recognises tar and zip names in any case", () => {
    /** @type {[string, string | null][]} */
    const cases = [
        ["x.tar", "tar"],
        ["x.tgz", "tar"],
        ["x.tbz", "tar"],
        ["x.tbz2", "tar"],
        ["x.txz", "tar"],
        ["x.tar.gz", "tar"],
        ["x.tar.bz2", "tar"],
        ["x.tar.xz", "tar"],
        ["X.TAR.ZST", "tar"],
        ["Photos.ZIP", "zip"],
        ["x.gz", null],
        ["x.7z", null],
        ["x.zst", null],
        ["tar", null],
        ["x.tar.gz.part", null],
        ["", null],
    ];
    for (const [name, kind] of cases) assert.equal(archiveKind(name), kind, name);
});

test("groupByParent groups local paths by folder in first-seen order", () => {
    /** @type {[string[], string[][]][]} */
    const cases = [
        [[], []],
        [["C:\\a\\1.txt"], [["C:\\a\\1.txt"]]],
        [
            ["C:\\a\\1.txt", "C:\\b\\2.txt", "C:\\a\\3.txt", "C:\\a\\sub\\"],
            [["C:\\a\\1.txt", "C:\\a\\3.txt", "C:\\a\\sub\\"], ["C:\\b\\2.txt"]],
        ],
        [
            ["/home/u/x", "/home/u/y/", "/home/v/x", "/home/u/z"],
            [["/home/u/x", "/home/u/y/", "/home/u/z"], ["/home/v/x"]],
        ],
        [
            ["/srv/a/a", "/srv/a"],
            [["/srv/a/a"], ["/srv/a"]],
        ],
    ];
    for (const [paths, groups] of cases) assert.deepEqual(groupByParent(paths), groups, paths.join(" "));
});
