import assert from "node:assert/strict";
import { test } from "node:test";

import {
    entryComparator,
    formatDate,
    formatPercent,
    formatSize,
    formatUptime,
    makeNameCollator,
    permsToOctal,
} from "../../../ui/js/foundation/format.js";

test("formatSize picks the unit before rounding and uses the language's decimal mark", () => {
    /** @type {[number, string, string][]} */
    const cases = [
        // bytes → English, Turkish
        [0, "0 B", "0 B"],
        [512, "512 B", "512 B"],
        [341.5, "341.5 B", "341.5 B"],
        [1023, "1023 B", "1023 B"],
        [1024, "1.0 KB", "1,0 KB"],
        [1536, "1.5 KB", "1,5 KB"],
        [1048575, "1024.0 KB", "1024,0 KB"],
        [1048576, "1.0 MB", "1,0 MB"],
        [1.25 * 1024 ** 3, "1.3 GB", "1,3 GB"],
        [1024 ** 4, "1.0 TB", "1,0 TB"],
        [5 * 1024 ** 5, "5120.0 TB", "5120,0 TB"],
    ];
    for (const [bytes, en, turkish] of cases) {
        assert.equal(formatSize(bytes, "en"), en, `${bytes} en`);
        assert.equal(formatSize(bytes, "tr"), turkish, `${bytes} tr`);
    }
});

test("formatPercent follows the locale, with 0 or 1 fraction digits", () => {
    /** @type {[number, 0 | 1 | undefined, string, string][]} */
    const cases = [
        [42, 0, "en-US", "42%"],
        [42, 0, "tr-TR", "%42"],
        [12.34, 1, "en-US", "12.3%"],
        [12.34, 1, "tr-TR", "%12,3"],
        [12.5, 0, "en-US", "13%"],
        [100, 1, "en-US", "100%"],
        [0, undefined, "en-US", "0%"],
    ];
    for (const [value, digits, locale, text] of cases) {
        assert.equal(formatPercent(value, digits, locale), text, `${value} ${digits} ${locale}`);
    }
});

test("formatUptime shows the two largest units and drops seconds", () => {
    /** @type {[number, string, string][]} */
    const cases = [
        [0, "0 dk", "0m"],
        [59, "0 dk", "0m"],
        [60, "1 dk", "1m"],
        [3599, "59 dk", "59m"],
        [3600, "1 sa 0 dk", "1h 0m"],
        [3661, "1 sa 1 dk", "1h 1m"],
        [86399, "23 sa 59 dk", "23h 59m"],
        [86400, "1 gün 0 sa", "1d 0h"],
        [90061, "1 gün 1 sa", "1d 1h"],
        [400 * 86400 + 5 * 3600 + 7, "400 gün 5 sa", "400d 5h"],
        [123.9, "2 dk", "2m"],
    ];
    for (const [seconds, turkish, en] of cases) {
        assert.equal(formatUptime(seconds, "tr"), turkish, `${seconds} tr`);
        assert.equal(formatUptime(seconds, "en"), en, `${seconds} en`);
    }
});

test("formatDate shows local day, month, year and 24-hour time without a comma", () => {
    /** @param {[number, number, number, number, number, number?]} parts year, month, day, hours, minutes, seconds */
    const at = (...parts) => new Date(...parts).getTime() / 1000;
    /** @type {[number | null | undefined, string, string][]} */
    const cases = [
        [at(2024, 0, 31, 14, 5), "en-US", "01/31/2024 14:05"],
        [at(2024, 0, 31, 14, 5), "tr-TR", "31.01.2024 14:05"],
        [at(2024, 0, 31, 14, 5), "de-DE", "31.01.2024 14:05"],
        [at(2024, 6, 4, 0, 5), "en-US", "07/04/2024 00:05"],
        [at(2024, 6, 4, 0, 5, 59), "tr-TR", "04.07.2024 00:05"],
        [0, "en-US", ""],
        [null, "en-US", ""],
        [undefined, "tr-TR", ""],
    ];
    for (const [seconds, locale, text] of cases) {
        assert.equal(formatDate(seconds, locale), text, `${seconds} ${locale}`);
    }
});

test("permsToOctal counts only lower-case execute letters", () => {
    const cases = [
        ["rwxr-xr-x", "755"],
        ["rw-r--r--", "644"],
        ["rwsr-xr-t", "755"],
        ["rwSr-Sr-T", "644"],
        ["rwxrwsrwx", "777"],
        ["---------", "000"],
        ["r---w---x", "421"],
    ];
    for (const [perms, octal] of cases) assert.equal(permsToOctal(perms), octal, perms);
});

/** @typedef {import("../../../ui/js/foundation/format.js").DirEntry} DirEntry */

/**
 * @param {string} name
 * @returns {DirEntry}
 */
const entry = (name, kind = "file", size = 0, mtime = 0, owner = "", perms = "", group = "") => ({
    name,
    kind,
    size,
    mtime,
    perms,
    owner,
    group,
});

/**
 * Sorted names, for one column and direction.
 * @param {DirEntry[]} entries
 * @param {string} key
 * @param {boolean} ascending
 */
function order(entries, key, ascending, locale = "en-US") {
    return [...entries].sort(entryComparator(key, ascending, makeNameCollator(locale))).map((e) => e.name);
}

test("entryComparator keeps folders first in both directions", () => {
    const entries = [
        entry("b.txt"),
        entry("zdir", "dir"),
        entry("a.txt"),
        entry("adir", "dir"),
        entry("l", "link"),
    ];
    assert.deepEqual(order(entries, "name", true), ["adir", "zdir", "a.txt", "b.txt", "l"]);
    assert.deepEqual(order(entries, "name", false), ["zdir", "adir", "l", "b.txt", "a.txt"]);
    assert.deepEqual(order(entries, "size", false), ["zdir", "adir", "l", "b.txt", "a.txt"]);
});

test("entryComparator orders names numerically, ignoring case and accents", () => {
    const entries = [entry("file10"), entry("file2"), entry("File1"), entry("file1.txt")];
    assert.deepEqual(order(entries, "name", true), ["File1", "file1.txt", "file2", "file10"]);
    const compare = entryComparator("name", true, makeNameCollator("en-US"));
    for (const [a, b] of [
        ["a", "A"],
        ["a", "á"],
        ["Résumé", "resume"],
    ]) {
        assert.equal(compare(entry(a), entry(b)), 0, `${a} ${b}`);
        assert.equal(compare(entry(b), entry(a)), 0, `${b} ${a}`);
    }
});

test("entryComparator sorts by size, date and text columns, ties by name in the same direction", () => {
    const entries = [
        entry("c", "file", 10, 300, "root"),
        entry("a", "file", 10, 100, "www"),
        entry("b", "file", 5, 200, "Root"),
        entry("d", "file", 20, 100, "alice"),
    ];
    /** @type {[string, boolean, string[]][]} */
    const cases = [
        ["size", true, ["b", "a", "c", "d"]],
        ["size", false, ["d", "c", "a", "b"]],
        ["mtime", true, ["a", "d", "b", "c"]],
        ["mtime", false, ["c", "b", "d", "a"]],
        ["owner", true, ["d", "b", "c", "a"]],
        ["owner", false, ["a", "c", "b", "d"]],
        ["unknown", true, ["a", "b", "c", "d"]],
    ];
    for (const [key, ascending, names] of cases) {
        assert.deepEqual(order(entries, key, ascending), names, `${key} ${ascending}`);
    }
});

test("entryComparator collates in the given locale", () => {
    const entries = [entry("zeytin"), entry("çilek"), entry("ceviz"), entry("dut")];
    assert.deepEqual(order(entries, "name", true, "tr-TR"), ["ceviz", "çilek", "dut", "zeytin"]);
    assert.deepEqual(order([entry("ı"), entry("i"), entry("h")], "name", true, "tr-TR"), ["h", "ı", "i"]);
});
