// Decisions of moving remote items: the stored clipboard, paste and drop plans, the texts, the
// replacing `mv -f` line, the drop target and where drag-out copies land.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";

globalThis.__OS_LANG__ = "tr-TR";
const rules = await import("../../../ui/js/browser/move-rules.js");

/** @param {string} dir */
const src = (dir, names = ["a"], serverId = "s1", sessionId = "t1") => ({
    sessionId,
    serverId,
    dir,
    items: names.map((name) => ({ name, kind: "dir" })),
});

test("the clipboard reads only a well-formed entry", () => {
    const good = {
        sessionId: "t",
        serverId: "s",
        dir: "/d",
        items: [{ name: "x", kind: "file" }],
        cut: true,
    };
    /** @type {[string | null, unknown][]} */
    const cases = [
        [JSON.stringify(good), good],
        [JSON.stringify({ ...good, cut: false, extra: 1 }), { ...good, cut: false }],
        [null, null],
        ["", null],
        ["{not json", null],
        ["null", null],
        ["42", null],
        ['"text"', null],
        [JSON.stringify({ ...good, cut: "yes" }), null],
        [JSON.stringify({ ...good, items: [] }), null],
        [JSON.stringify({ ...good, items: [{ name: "", kind: "file" }] }), null],
        [JSON.stringify({ ...good, items: [{ name: "x" }] }), null],
        [JSON.stringify({ ...good, items: "x" }), null],
        [JSON.stringify({ ...good, dir: undefined }), null],
        [JSON.stringify({ ...good, sessionId: 3 }), null],
    ];
    for (const [text, entry] of cases) assert.deepEqual(rules.readClip(text), entry, String(text));
    assert.equal(rules.CLIP_KEY, "quillon.clip");
});

test("copy and cut toasts, with Ctrl+ or ⌘, in both languages", () => {
    /** @type {[number, boolean, boolean, string, string][]} */
    const cases = [
        [1, false, false, "tr", "1 öğe kopyalandı. Yapıştırmak için Ctrl+V."],
        [3, true, false, "tr", "3 öğe kesildi. Yapıştırmak için Ctrl+V."],
        [2, true, true, "tr", "2 öğe kesildi. Yapıştırmak için ⌘V."],
        [2, false, false, "en", "2 item(s) copied. Press Ctrl+V to paste."],
        [1, true, true, "en", "1 item(s) cut. Press ⌘V to paste."],
    ];
    for (const [n, cut, mac, lang, text] of cases) assert.equal(rules.clipText(n, cut, mac, lang), text);
});

test("receiving: the same folder does nothing, a folder into itself is refused", () => {
    /** @type {[ReturnType<typeof src>, string, string, unknown][]} */
    const cases = [
        [src("/srv"), "s1", "/srv", { kind: "same" }],
        [src("/srv"), "s1", "/srv/a", { kind: "inside" }],
        [src("/srv"), "s1", "/srv/a/b/c", { kind: "inside" }],
        [src("/srv", ["x", "a"]), "s1", "/srv/a/b", { kind: "inside" }],
        [src("/"), "s1", "/a", { kind: "inside" }],
        // A sibling whose name starts with the folder's is not inside it.
        [src("/srv"), "s1", "/srv/ab", { kind: "go", sameServer: true, names: ["a"], paths: ["/srv/a"] }],
        [src("/srv"), "s1", "/other", { kind: "go", sameServer: true, names: ["a"], paths: ["/srv/a"] }],
        [src("/"), "s1", "/b", { kind: "go", sameServer: true, names: ["a"], paths: ["/a"] }],
        // Another server: its paths are not this server's, nothing is refused.
        [src("/srv"), "s2", "/srv", { kind: "go", sameServer: false, names: ["a"], paths: ["/srv/a"] }],
        [src("/srv"), "s2", "/srv/a", { kind: "go", sameServer: false, names: ["a"], paths: ["/srv/a"] }],
        [
            src("/d", ["b 1", "c"]),
            "s1",
            "/e",
            { kind: "go", sameServer: true, names: ["b 1", "c"], paths: ["/d/b 1", "/d/c"] },
        ],
    ];
    for (const [from, server, target, plan] of cases)
        assert.deepEqual(rules.receivePlan(from, server, target), plan, `${from.dir} ${server} ${target}`);
});

test("the replace question names the first three clashes", () => {
    /** @type {[string[], string, string][]} */
    const cases = [
        [["a"], "tr", "1 öğe hedefte zaten var: a. Üzerine yazılsın mı?"],
        [["a", "b", "c"], "tr", "3 öğe hedefte zaten var: a, b, c. Üzerine yazılsın mı?"],
        [["a", "b", "c", "d"], "tr", "4 öğe hedefte zaten var: a, b, c…. Üzerine yazılsın mı?"],
        [["x y", "z"], "en", "2 item(s) already exist in the destination: x y, z. Replace them?"],
    ];
    for (const [names, lang, text] of cases) assert.equal(rules.clashQuestion(names, lang), text);
});

test("the replacing move line runs as one mv of every quoted path", () => {
    assert.equal(rules.moveOverLine(["/a/x", "/a/it's"], "/b c"), "mv -f '/a/x' '/a/it'\\''s' '/b c'/");
    // Run by a real shell over names that must not run: the files move, nothing else happens.
    const dir = mkdtempSync(path.join(os.tmpdir(), "ql-mv-"));
    try {
        const names = ["$(touch PWNED)", "it's", "a b"];
        mkdirSync(path.join(dir, "from"));
        mkdirSync(path.join(dir, "to dir"));
        for (const name of names) {
            writeFileSync(path.join(dir, "from", name), "new");
            writeFileSync(path.join(dir, "to dir", name), "old");
        }
        const line = rules.moveOverLine(
            names.map((n) => path.join(dir, "from", n)),
            path.join(dir, "to dir"),
        );
        execFileSync("sh", ["-c", line], { cwd: dir });
        assert.deepEqual(readdirSync(path.join(dir, "from")), []);
        assert.deepEqual(readdirSync(path.join(dir, "to dir")).sort(), [...names].sort());
        assert.deepEqual(readdirSync(dir).sort(), ["from", "to dir"]);
    } finally {
        rmSync(dir, { recursive: true, force: true });
    }
});

test("transfer names: the single item or the count", () => {
    assert.equal(rules.itemsLabel(["a.txt"], "tr"), "a.txt");
    assert.equal(rules.itemsLabel(["a", "b"], "tr"), "2 öğe");
    assert.equal(rules.itemsLabel(["a", "b", "c"], "en"), "3 items");
    assert.equal(rules.foldersLabel(["site"], "tr"), "site");
    assert.equal(rules.foldersLabel(["a", "b"], "tr"), "2 klasör");
    assert.equal(rules.foldersLabel(["a", "b"], "en"), "2 folders");
});

test("dragging out downloads first for a folder or a file above 20 MiB", () => {
    const file = (/** @type {number} */ size) => ({ name: "f", e: { kind: "file", size } });
    /** @type {[{ name: string, e: { kind: string, size: number } }[], boolean][]} */
    const cases = [
        [[file(10 * 1048576)], false],
        [[file(20971520)], false],
        [[file(20971521)], true],
        [[file(30 * 1048576)], true],
        [[file(1), { name: "d", e: { kind: "dir", size: 4096 } }], true],
        [[{ name: "l", e: { kind: "link", size: 10 } }], false],
        [[], false],
    ];
    for (const [rows, first] of cases) assert.equal(rules.downloadsFirst(rows), first, JSON.stringify(rows));
    assert.equal(rules.DRAG_WARN_BYTES, 20971520);
});

test("drag-out copies: a folder under its own name, a file under a safe last part of its name", () => {
    /** @type {[{ name: string, e: { kind: string } }, string][]} */
    const cases = [
        [{ name: "a.txt", e: { kind: "file" } }, "a.txt"],
        [{ name: "site", e: { kind: "dir" } }, "site"],
        [{ name: "l", e: { kind: "link" } }, "l"],
        // A search result: its path, named by the last part, as its download is.
        [{ name: "p/q/hit.txt", e: { kind: "file" } }, "hit.txt"],
        [{ name: "p/hitdir", e: { kind: "dir" } }, "hitdir"],
        // A server's "\\" is no separator: a folder keeps it, as its tree download does.
        [{ name: "odd\\name?.txt", e: { kind: "file" } }, "odd_name_.txt"],
        [{ name: "odd\\dir", e: { kind: "dir" } }, "odd\\dir"],
        [{ name: "-rf", e: { kind: "file" } }, "-rf"],
    ];
    for (const [row, name] of cases) assert.equal(rules.dragOutName(row), name, row.name);
});

test("the drop target: a real folder row that is not dragged, else the tab's folder", () => {
    const row = (/** @type {string} */ name, kind = "dir", fake = false) => ({ name, fake, e: { kind } });
    const here = src("/w", ["sub"], "s1", "t1");
    /** @type {[ReturnType<typeof row> | null, ReturnType<typeof src> | undefined, string][]} */
    const cases = [
        [null, undefined, ""],
        [row("f.txt", "file"), undefined, ""],
        [row("ln", "link"), undefined, ""],
        [row("new", "dir", true), undefined, ""],
        [row("docs"), undefined, "docs"],
        [row("docs"), here, "docs"],
        // One of the dragged folders of this very tab and folder.
        [row("sub"), here, ""],
        // The same name dragged from another tab, or from another folder, is a target.
        [row("sub"), src("/w", ["sub"], "s1", "t2"), "sub"],
        [row("sub"), src("/v", ["sub"], "s1", "t1"), "sub"],
    ];
    for (const [r, from, target] of cases)
        assert.equal(rules.dropTargetOf(r, from, "t1", "/w"), target, `${r?.name} ${from?.sessionId}`);
    assert.equal(rules.dropFolder("/w", ""), "/w");
    assert.equal(rules.dropFolder("/w", "docs"), "/w/docs");
    assert.equal(rules.dropFolder("/", "docs"), "/docs");
});
