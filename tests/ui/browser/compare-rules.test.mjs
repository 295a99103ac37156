// What a folder comparison's preview offers and runs: the action of each row in either
// direction, which rows delete, which ticks count, and the exclusion setting's text.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

globalThis.__OS_LANG__ = "tr-TR";
const rules = await import("../../../ui/js/browser/compare-rules.js");

/** @typedef {import("../../../ui/js/foundation/api.js").CompareRow} CompareRow */

const file = { kind: /** @type {const} */ ("file"), size: 1, mtime: 1 };
const dir = { kind: /** @type {const} */ ("dir"), size: 0, mtime: 0 };

/** @type {CompareRow[]} */
const rows = [
    { path: "a", diff: "only-here", here: file, there: null },
    { path: "b", diff: "only-there", here: null, there: file },
    { path: "c", diff: "newer-there", here: file, there: file },
    { path: "d", diff: "kind", here: file, there: dir },
    { path: "e", diff: "unreadable", here: dir, there: { kind: "unreadable", size: 0, mtime: 0 } },
];

describe("compare rules", () => {
    test("each row's action in both directions", () => {
        const forward = rows.map((r) => rules.syncAction(r, "here-to-there"));
        const back = rows.map((r) => rules.syncAction(r, "there-to-here"));
        assert.deepEqual(forward, ["copy", "delete", "replace", "replace", "none"]);
        assert.deepEqual(back, ["delete", "copy", "replace", "replace", "none"]);
        assert.deepEqual(
            rows.map((r) => rules.removes(r, "here-to-there")),
            [false, true, false, true, false],
        );
    });

    test("rows that remove can be ticked only with deleting chosen", () => {
        const off = rules.previewRows(rows, "here-to-there", false).map((p) => p.enabled);
        const on = rules.previewRows(rows, "here-to-there", true).map((p) => p.enabled);
        assert.deepEqual(off, [true, false, true, false, false]);
        assert.deepEqual(on, [true, true, true, true, false]);
    });

    test("only enabled ticks run, and the removals among them are counted", () => {
        const ticked = [4, 3, 1, 0, 0, 9];
        assert.deepEqual(rules.chosenRows(rows, ticked, "here-to-there", false), {
            indices: [0],
            deletions: 0,
        });
        assert.deepEqual(rules.chosenRows(rows, ticked, "here-to-there", true), {
            indices: [0, 1, 3],
            deletions: 2,
        });
        assert.deepEqual(rules.chosenRows(rows, [0, 1, 2], "there-to-here", true), {
            indices: [0, 1, 2],
            deletions: 1,
        });
    });

    test("counts follow the list's order of differences", () => {
        assert.deepEqual(rules.diffCounts([...rows, rows[0]]), [
            ["only-here", 2],
            ["only-there", 1],
            ["newer-there", 1],
            ["kind", 1],
            ["unreadable", 1],
        ]);
    });

    test("exclusions split on blanks and commas", () => {
        assert.deepEqual(rules.parseExcludes(" .git, node_modules  *.tmp,,"), [
            ".git",
            "node_modules",
            "*.tmp",
        ]);
        assert.deepEqual(rules.parseExcludes(""), []);
    });

    test("the transfers panel's arrow", () => {
        assert.equal(rules.transferDirection(false, true, "here-to-there"), "down");
        assert.equal(rules.transferDirection(false, true, "there-to-here"), "up");
        assert.equal(rules.transferDirection(false, false, "here-to-there"), "copy");
    });
});
