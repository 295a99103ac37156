// Decisions of the file actions: inline name editing, the delete question, opening rows and
// what an open result says.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

globalThis.__OS_LANG__ = "tr-TR";
const rules = await import("../../../ui/js/browser/action-rules.js");

describe("inline name editing", () => {
    test("preselects up to the last dot unless the dot is first or missing", () => {
        /** @type {[string, number[]][]} */
        const cases = [
            ["report.txt", [0, 6]],
            ["a.tar.gz", [0, 5]],
            [".bashrc", [0, 7]],
            ["README", [0, 6]],
            ["a.", [0, 1]],
            ["..x", [0, 1]],
            ["", [0, 0]],
        ];
        for (const [text, want] of cases) assert.deepEqual(rules.nameSelection(text), want, text);
    });

    test("how an edit ends", () => {
        const refuse = { kind: "refuse", message: "Ad '/' içeremez." };
        const cancel = { kind: "cancel" };
        /** @type {[string, string, boolean, boolean, object][]} */
        const cases = [
            // typed, initial, accepted, allowUnchanged, outcome
            ["b.txt", "a.txt", true, false, { kind: "commit", name: "b.txt" }],
            ["  b.txt  ", "a.txt", true, false, { kind: "commit", name: "b.txt" }],
            ["a.txt", "a.txt", true, false, cancel],
            [" a.txt ", "a.txt", true, false, cancel],
            ["Yeni klasör", "Yeni klasör", true, true, { kind: "commit", name: "Yeni klasör" }],
            ["b.txt", "a.txt", false, false, cancel],
            ["", "a.txt", true, true, cancel],
            ["   ", "a.txt", true, true, cancel],
            ["x/y", "a.txt", true, false, refuse],
            ["/", "a", true, true, refuse],
            ["x/y", "a.txt", false, false, cancel],
        ];
        for (const [typed, initial, accepted, allow, want] of cases)
            assert.deepEqual(
                rules.editEnd(typed, initial, accepted, allow),
                want,
                JSON.stringify([typed, accepted]),
            );
    });
});

describe("delete question", () => {
    test("names three at most, then '…'", () => {
        /** @type {[string[], string][]} */
        const cases = [
            [["a"], "1 öğe kalıcı olarak silinsin mi? a"],
            [["a", "b", "c"], "3 öğe kalıcı olarak silinsin mi? a, b, c"],
            [["a", "b", "c", "d"], "4 öğe kalıcı olarak silinsin mi? a, b, c…"],
            [["1", "2", "3", "4", "5"], "5 öğe kalıcı olarak silinsin mi? 1, 2, 3…"],
            // Placeholders inside names are not filled again.
            [["{n}", "{names}"], "2 öğe kalıcı olarak silinsin mi? {n}, {names}"],
        ];
        for (const [names, want] of cases) assert.equal(rules.deleteQuestion(names), want);
    });
});

describe("opening", () => {
    test("folders are entered, links tried as folders, the rest opened locally", () => {
        const cases = [
            ["dir", "go"],
            ["link", "link"],
            ["file", "file"],
            ["other", "file"],
        ];
        for (const [kind, want] of cases) assert.equal(rules.openWay(kind), want, kind);
    });

    test("one selected row opens whatever it is; of several only the non-folders", () => {
        const r = (/** @type {string} */ name, /** @type {string} */ kind) => ({ name, e: { kind } });
        /** @type {[{ name: string, e: { kind: string } }[], string[]][]} */
        const cases = [
            [[r("d", "dir")], ["d"]],
            [[r("l", "link")], ["l"]],
            [
                [r("d", "dir"), r("f", "file"), r("l", "link")],
                ["f", "l"],
            ],
            [[r("d", "dir"), r("e", "dir")], []],
            [[], []],
        ];
        for (const [selected, want] of cases)
            assert.deepEqual(
                rules.rowsToOpen(selected).map((x) => x.name),
                want,
            );
    });

    test("the toast after an open result", () => {
        const name = "<b>x</b>";
        const cases = [
            ["app", null],
            ["text", { text: "<b>x</b> için uygulama yok. Metin düzenleyicide açtım.", ok: true }],
            [
                "explorer",
                {
                    text: '<b>x</b> için uygulama yok. Dosya Gezgini\'nde gösterdim. Sağ tıklayıp "Birlikte aç" seçin.',
                    ok: false,
                },
            ],
            [
                "finder",
                {
                    text: '<b>x</b> için uygulama yok. Finder\'da gösterdim. Sağ tıklayıp "Birlikte Aç" seçin.',
                    ok: false,
                },
            ],
            [undefined, null],
        ];
        for (const [result, want] of cases)
            assert.deepEqual(rules.openedText(result, name), want, String(result));
    });

    test("a new name is refused only when a shown row has it", () => {
        assert.equal(rules.nameTaken("a", ["b", "a"]), "a zaten var.");
        assert.equal(rules.nameTaken("A", ["a"]), null);
        assert.equal(rules.nameTaken("a", []), null);
    });
});
