import assert from "node:assert/strict";
import { test } from "node:test";

import { entryComparator, formatDate, makeNameCollator } from "../../../ui/js/foundation/format.js";
import {
    OVERSCAN,
    ROW_HEIGHT,
    childToPoint,
    cursorTarget,
    keyCommand,
    makeRow,
    matchRows,
    pageSize,
    placeholderRow,
    pressAction,
    revealTop,
    rowCells,
    rowTexts,
    rowClass,
    sortRows,
    statusText,
    typeAheadIndex,
    visibleRange,
} from "../../../ui/js/browser/list-model.js";

/**
 * @param {string} name
 * @param {string} [kind]
 * @param {Partial<import("../../../ui/js/foundation/format.js").DirEntry>} [more]
 */
const entry = (name, kind = "file", more = {}) => ({
    name,
    kind,
    size: 0,
    mtime: 0,
    perms: "rw-r--r--",
    owner: "1000",
    group: "1000",
    ...more,
});

test("visibleRange draws the rows in sight and ten more on each side, within the list", () => {
    assert.equal(ROW_HEIGHT, 24);
    assert.equal(OVERSCAN, 10);
    /** @type {[number, number, number, [number, number]][]} scrollTop, height, count → range */
    const cases = [
        [0, 240, 10000, [0, 20]],
        [0, 250, 10000, [0, 21]],
        [0, 240, 5, [0, 5]],
        [0, 240, 0, [0, 0]],
        [24 * 100, 240, 10000, [90, 120]],
        [24 * 100 + 12, 240, 10000, [90, 121]],
        [24 * 9995, 240, 10000, [9985, 10000]],
        [0, 0, 10000, [0, 10]],
    ];
    for (const [top, height, count, want] of cases)
        assert.deepEqual(visibleRange(top, height, count), want, `${top} ${height} ${count}`);
    // However far it is scrolled, a window never holds more than the visible rows + 20.
    for (let top = 0; top < 24 * 10000; top += 997) {
        const [first, end] = visibleRange(top, 600, 10000);
        assert.ok(end - first <= Math.ceil(600 / 24) + 1 + 20, `${top}: ${end - first}`);
    }
});

test("pageSize is the whole rows in view less one, at least one; revealTop scrolls the least", () => {
    /** @type {[number, number][]} */
    const pages = [
        [240, 9],
        [250, 9],
        [24, 1],
        [0, 1],
        [48, 1],
        [72, 2],
    ];
    for (const [height, want] of pages) assert.equal(pageSize(height), want, `${height}`);
    /** @type {[number, number, number, number][]} index, scrollTop, height → scrollTop */
    const reveals = [
        [0, 0, 240, 0],
        [9, 0, 240, 0],
        [10, 0, 240, 24],
        [50, 0, 240, 50 * 24 + 24 - 240],
        [3, 240, 240, 72],
        [12, 240, 240, 240],
        [0, 0, 10, 14],
    ];
    for (const [index, top, height, want] of reveals)
        assert.equal(revealTop(index, top, height), Math.max(0, want), `${index} ${top} ${height}`);
});

test("cursorTarget: from no cursor, down is the first row, up the last, page down the page size less one", () => {
    /** @type {[Parameters<typeof cursorTarget>[0], number, number][]} cmd, cursor → target (count 50, page 9) */
    const cases = [
        ["next", -1, 0],
        ["prev", -1, 49],
        ["pageDown", -1, 8],
        ["pageUp", -1, -10],
        ["first", -1, 0],
        ["last", -1, 49],
        ["next", 4, 5],
        ["prev", 4, 3],
        ["pageDown", 4, 13],
        ["pageUp", 20, 11],
        ["first", 20, 0],
        ["last", 20, 49],
    ];
    for (const [cmd, cursor, want] of cases)
        assert.equal(cursorTarget(cmd, cursor, 50, 9), want, `${cmd} ${cursor}`);
});

/**
 * @param {string} key
 * @param {string} [mods] any of "c" (Ctrl), "m" (Meta), "a" (Alt), "s" (Shift)
 */
const press = (key, mods = "") => ({
    key,
    ctrlKey: mods.includes("c"),
    metaKey: mods.includes("m"),
    altKey: mods.includes("a"),
    shiftKey: mods.includes("s"),
});

test("keyCommand follows the key table in order, Ctrl as Mod off a Mac and Command on one", () => {
    /** @type {[string, string, boolean, unknown][]} key, modifiers, mac → decision */
    const cases = [
        ["ArrowUp", "c", false, { cmd: "parent" }],
        ["ArrowUp", "a", false, { cmd: "parent" }],
        ["ArrowUp", "m", true, { cmd: "parent" }],
        ["ArrowDown", "c", false, { cmd: "open" }],
        ["o", "c", false, { cmd: "open" }],
        ["o", "m", true, { cmd: "open" }],
        ["ArrowDown", "", false, { cmd: "next", extend: false }],
        ["ArrowDown", "s", false, { cmd: "next", extend: true }],
        ["ArrowUp", "s", false, { cmd: "prev", extend: true }],
        ["PageDown", "", false, { cmd: "pageDown", extend: false }],
        ["PageUp", "s", false, { cmd: "pageUp", extend: true }],
        ["Home", "", false, { cmd: "first", extend: false }],
        ["End", "s", false, { cmd: "last", extend: true }],
        ["Enter", "", false, { cmd: "open" }],
        ["Enter", "", true, { cmd: "rename" }],
        ["F2", "", false, { cmd: "rename" }],
        ["Delete", "", false, { cmd: "delete" }],
        ["Backspace", "c", false, { cmd: "delete" }],
        ["Backspace", "m", true, { cmd: "delete" }],
        ["Backspace", "", false, { cmd: "parent" }],
        ["Backspace", "m", false, { cmd: "parent" }],
        ["N", "cs", false, { cmd: "newFolder" }],
        ["n", "ms", true, { cmd: "newFolder" }],
        ["c", "c", false, { cmd: "copy" }],
        ["C", "cs", false, { cmd: "copy" }],
        ["x", "c", false, { cmd: "cut" }],
        ["v", "m", true, { cmd: "paste" }],
        ["d", "c", false, { cmd: "duplicate" }],
        ["a", "c", false, { cmd: "selectAll" }],
        ["a", "m", true, { cmd: "selectAll" }],
        ["l", "c", false, { cmd: "editPath" }],
        ["G", "cs", false, { cmd: "editPath" }],
        ["g", "c", false, null],
        ["[", "c", false, { cmd: "back" }],
        ["ArrowLeft", "a", false, { cmd: "back" }],
        ["]", "m", true, { cmd: "forward" }],
        ["ArrowRight", "a", false, { cmd: "forward" }],
        ["f", "c", false, { cmd: "search" }],
        ["F", "m", true, { cmd: "search" }],
        ["Escape", "", false, { cmd: "escape" }],
        ["q", "", false, { cmd: "type", char: "q" }],
        ["Q", "s", false, { cmd: "type", char: "Q" }],
        ["ş", "", false, { cmd: "type", char: "ş" }],
        ["😀", "", false, { cmd: "type", char: "😀" }],
        ["q", "a", false, null],
        ["q", "c", false, null],
        // Ctrl on a Mac host is not Mod: Ctrl+A is no select-all there, only a typed letter.
        ["a", "c", true, { cmd: "type", char: "a" }],
        ["ArrowLeft", "", false, null],
        ["Tab", "", false, null],
        ["Shift", "s", false, null],
        ["n", "c", false, null],
    ];
    for (const [key, mods, mac, want] of cases)
        assert.deepEqual(keyCommand(press(key, mods), mac), want, `${mods}+${key} mac=${mac}`);
});

test("pressAction follows the mouse rules", () => {
    const base = {
        button: 0,
        mod: false,
        shift: false,
        ctrl: false,
        onRow: true,
        fake: false,
        selected: false,
    };
    /** @type {[Partial<typeof base>, boolean, string, boolean][]} press, mac → act, drag */
    const cases = [
        [{ onRow: false }, false, "clear", false],
        [{ onRow: false, mod: true }, false, "none", false],
        [{ onRow: false, shift: true }, false, "none", false],
        [{ onRow: false, button: 2 }, false, "none", false],
        [{ fake: true }, false, "none", false],
        [{ button: 2 }, false, "selectOnly", false],
        [{ button: 2, selected: true }, false, "none", false],
        [{ button: 1 }, false, "selectOnly", false],
        [{ ctrl: true }, true, "none", false],
        [{ shift: true }, false, "range", false],
        [{ mod: true }, false, "toggle", false],
        [{ mod: true, selected: true }, false, "toggle", false],
        [{}, false, "selectOnly", true],
        [{ selected: true }, false, "selectOnRelease", true],
    ];
    for (const [p, mac, act, drag] of cases)
        assert.deepEqual(pressAction({ ...base, ...p }, mac), { act, drag }, JSON.stringify(p));
});

test("childToPoint names the component below the new folder of the folder left", () => {
    /** @type {[string, string, string][]} prev, path → child */
    const cases = [
        ["/a/b/c", "/a/b", "c"],
        ["/a/b/c", "/a", "b"],
        ["/a/b/c", "/", "a"],
        ["/a", "/a", ""],
        ["/ab", "/a", ""],
        ["", "/a", ""],
        ["/x/y", "/a", ""],
        ["/a/b/", "/a/b", ""],
        ["/a/it's here/x", "/a", "it's here"],
    ];
    for (const [prev, path, want] of cases) assert.equal(childToPoint(prev, path), want, `${prev} ${path}`);
});

test("rowCells escapes every server text and picks the icon and size by kind", () => {
    const evil = rowCells(
        entry(`<img src=x onerror=alert(1)>"'&`, "file", { size: 2048, owner: "<b>me</b>", perms: "rw-<i>" }),
        "en",
        "en-US",
    );
    assert.ok(!/<img|<b>|<i>/.test(evil), evil);
    assert.match(evil, /&lt;img src=x onerror=alert\(1\)&gt;&quot;&#39;&amp;/);
    assert.match(evil, /class="ico-page"/);
    assert.match(evil, /<span class="c-size">2.0 KB<\/span>/);
    assert.match(rowCells(entry("d", "dir", { size: 4096 }), "en", "en-US"), /ico-folder.*c-size">—</s);
    assert.match(rowCells(entry("l", "link"), "en", "en-US"), /ico-link/);
    // Search results have no permissions: no size, no date.
    assert.match(
        rowCells(entry("r", "file", { perms: "", size: 9 }), "en", "en-US"),
        /c-size">—<.*c-date"><\/span>/s,
    );
    assert.match(
        rowCells(entry("t", "file", { mtime: 1706709900 }), "en", "en-US"),
        /c-date">\d\d\/\d\d\/2024 \d\d:\d\d</,
    );
    const holder = placeholderRow("dir");
    assert.equal(holder.fake, true);
    assert.equal(holder.name, "\0new");
    assert.match(holder.cells, /ico-folder/);
});

test("rowTexts gives each time and locale its own date text, asked for again and again", () => {
    const times = [1706709900, 1706709960, 1706709900 + 86400 * 40, 0];
    for (let round = 0; round < 2; round++) {
        for (const locale of ["en-US", "tr-TR"]) {
            for (const mtime of times) {
                const texts = rowTexts(entry("f", "file", { mtime, size: 2048 }), "en", locale);
                assert.equal(texts.date, formatDate(mtime, locale), `${locale} ${mtime} round ${round}`);
                assert.equal(texts.icon, "file");
                assert.equal(texts.size, "2.0 KB");
            }
        }
    }
    assert.notEqual(formatDate(times[0], "en-US"), formatDate(times[0], "tr-TR"));
    assert.notEqual(formatDate(times[0], "en-US"), formatDate(times[1], "en-US"));
    const dir = rowTexts(entry("d", "dir", { size: 4096, perms: "rwxr-xr-x", owner: "u" }), "en", "en-US");
    assert.deepEqual([dir.icon, dir.size, dir.perm, dir.owner], ["folder", "—", "rwxr-xr-x", "u"]);
});

test("rowClass marks odd, selected, cursor, drop target and hidden rows", () => {
    const rows = [makeRow(entry("a")), makeRow(entry(".b")), makeRow(entry("c", "dir"))];
    const state = { sel: new Set(["c", ".b"]), cursor: 2, dropDir: "c" };
    assert.deepEqual(
        rows.map((r, i) => rowClass(i, r, state)),
        ["row", "row odd sel hidden-file", "row sel cur drop-row"],
    );
    assert.equal(rowClass(2, rows[2], { sel: new Set(), cursor: -1, dropDir: "" }), "row");
});

test("statusText counts items and selection and says what the rows are", () => {
    const s = { count: 5, selected: 0, found: false, query: "", backend: "sftp" };
    /** @type {[Partial<typeof s>, string, string][]} */
    const cases = [
        [{}, "5 öğe", "5 items"],
        [{ count: 1 }, "1 öğe", "1 item"],
        [{ count: 0, query: "zz" }, "0 öğe · süzülmüş", "0 items · filtered"],
        [{ selected: 2 }, "5 öğe, 2 seçili", "5 items, 2 selected"],
        [
            { found: true, query: "x", selected: 1 },
            "5 öğe, 1 seçili · alt klasörlerde arama sonucu",
            "5 items, 1 selected · subfolder search results",
        ],
        [{ backend: "shell" }, "5 öğe · SFTP yok, kabuk modu", "5 items · No SFTP, shell mode"],
        [
            { query: "a", backend: "shell" },
            "5 öğe · süzülmüş · SFTP yok, kabuk modu",
            "5 items · filtered · No SFTP, shell mode",
        ],
    ];
    for (const [over, turkish, english] of cases) {
        assert.equal(statusText({ ...s, ...over }, "tr"), turkish);
        assert.equal(statusText({ ...s, ...over }, "en"), english);
    }
});

test("matchRows and typeAheadIndex ignore case in the locale", () => {
    const rows = ["Alpha.txt", "beta", "İstanbul", "ISPARTA", "gamma"].map((n) => makeRow(entry(n)));
    const names = (/** @type {typeof rows} */ r) => r.map((x) => x.name);
    assert.deepEqual(names(matchRows(rows, "", "en-US")), names(rows));
    assert.deepEqual(names(matchRows(rows, "ALP", "en-US")), ["Alpha.txt"]);
    assert.deepEqual(names(matchRows(rows, "zz", "en-US")), []);
    assert.deepEqual(names(matchRows(rows, "ist", "tr-TR")), ["İstanbul"]);
    assert.deepEqual(names(matchRows(rows, "ısp", "tr-TR")), ["ISPARTA"]);
    assert.equal(typeAheadIndex(rows, "be", "en-US"), 1);
    assert.equal(typeAheadIndex(rows, "g", "en-US"), 4);
    assert.equal(typeAheadIndex(rows, "q", "en-US"), -1);
    assert.equal(typeAheadIndex([placeholderRow("dir"), ...rows], "", "en-US"), 1);
});

test("sortRows orders rows as entryComparator orders their entries", () => {
    const names = [
        "b10",
        "B2",
        "a",
        ".hidden",
        "Ä",
        "z",
        "file 1",
        "file10",
        "file2",
        "_x",
        "-y",
        "10",
        "9",
        "çilek",
        "ceviz",
    ];
    const entries = names.flatMap((n, i) => [
        entry(n, i % 3 === 0 ? "dir" : "file", {
            size: (i * 7) % 5,
            mtime: (i * 13) % 4,
            owner: String(i % 2),
        }),
    ]);
    for (const locale of ["en-US", "tr-TR"]) {
        const collator = makeNameCollator(locale);
        for (const key of ["name", "size", "mtime", "perms", "owner"]) {
            for (const asc of [true, false]) {
                const rows = entries.map(makeRow);
                sortRows(rows, key, asc, collator);
                const compare = entryComparator(key, asc, collator);
                for (let i = 1; i < rows.length; i++)
                    assert.ok(compare(rows[i - 1].e, rows[i].e) <= 0, `${locale} ${key} ${asc} at ${i}`);
            }
        }
    }
});

test("sortRows by keys agrees with the collator on printable ASCII names, digits and case", () => {
    const alphabet = " !\"#$%&'()*+,-./0123456789:;<=>?@ABCIZaibcz[\\]^_`{|}~";
    let seed = 7;
    const random = (/** @type {number} */ n) => {
        seed = (seed * 1103515245 + 12345) % 2147483648;
        return seed % n;
    };
    /** @type {string[]} */
    const names = [
        "file-1",
        "file-01",
        "file-001x",
        "File-2",
        "file-10",
        "I",
        "ı",
        "i",
        "a0",
        "a00",
        "a 1",
        "a-1",
        "a_1",
        "a.1",
    ];
    for (let i = 0; i < 600; i++) {
        let name = "";
        const length = 1 + random(8);
        for (let j = 0; j < length; j++)
            name += random(3) === 0 ? String(random(1000)) : alphabet[random(alphabet.length)];
        names.push(name);
    }
    for (const locale of ["en-US", "tr-TR"]) {
        const collator = makeNameCollator(locale);
        for (const asc of [true, false]) {
            for (const mixed of [false, true]) {
                // All ASCII: the keyed sort; with one other name in the list: the compared one.
                const list = mixed ? [...names, "çilek"] : names;
                const rows = list.map((n, i) => makeRow(entry(n, i % 5 === 0 ? "dir" : "file")));
                sortRows(rows, "name", asc, collator);
                const compare = entryComparator("name", asc, collator);
                for (let i = 1; i < rows.length; i++)
                    assert.ok(
                        compare(rows[i - 1].e, rows[i].e) <= 0,
                        `${locale} asc=${asc} mixed=${mixed}: ${JSON.stringify(rows[i - 1].name)} before ${JSON.stringify(rows[i].name)}`,
                    );
                assert.equal(rows.length, list.length);
            }
        }
    }
});

test("sortRows by keys orders long shared beginnings, prefixes and case twins as a stable sort by entryComparator", () => {
    // Many names alike for their first dozen characters: the order is decided far into the
    // name, and names equal but for case (equal to the collator) keep their listing order.
    let seed = 11;
    const random = (/** @type {number} */ n) => {
        seed = (seed * 1103515245 + 12345) % 2147483648;
        return seed % n;
    };
    const tails = ["", "a", "A", "b", "~", " ", "0", "007", "7", "10", "z9", "Z9", "-", "_"];
    /** @type {string[]} */
    const names = [];
    for (let i = 0; i < 3000; i++) {
        let name = "backup-2024-report-";
        const parts = 1 + random(3);
        for (let j = 0; j < parts; j++) name += tails[random(tails.length)];
        names.push(name);
    }
    names.push("backup-2024-report", "backup-2024-repor", "BACKUP-2024-REPORT-A", "b");
    for (const locale of ["en-US", "tr-TR"]) {
        const collator = makeNameCollator(locale);
        for (const asc of [true, false]) {
            const rows = names.map((n, i) => makeRow(entry(n, i % 7 === 0 ? "dir" : "file")));
            const compare = entryComparator("name", asc, collator);
            const expected = rows.map((r) => r.e).sort(compare);
            sortRows(rows, "name", asc, collator);
            assert.equal(new Set(rows).size, names.length, `${locale} asc=${asc}: every row once`);
            for (let i = 1; i < rows.length; i++)
                assert.ok(
                    compare(rows[i - 1].e, rows[i].e) <= 0,
                    `${locale} asc=${asc}: ${JSON.stringify(rows[i - 1].name)} before ${JSON.stringify(rows[i].name)}`,
                );
            if (asc)
                assert.deepEqual(
                    rows.map((r) => r.e),
                    expected,
                );
        }
    }
});
