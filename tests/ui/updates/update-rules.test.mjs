import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { barData, downloadPercent, notesText, shouldOffer } from "../../../ui/js/updates/update-rules.js";

describe("downloadPercent", () => {
    /** @type {[number, number, number | null][]} received, total, expected */
    const cases = [
        [0, 0, null], // no length announced: indeterminate
        [5000, 0, null],
        [0, 1000, 0],
        [4, 1000, 0], // 0.4 % rounds down
        [5, 1000, 1], // 0.5 % rounds up
        [333, 1000, 33],
        [999, 1000, 100],
        [1000, 1000, 100],
        [1500, 1000, 100], // more than announced is capped
    ];
    for (const [received, total, expected] of cases) {
        test(`${received} of ${total}`, () => assert.equal(downloadPercent(received, total), expected));
    }
});

describe("shouldOffer", () => {
    /** @type {[string, boolean, string | null, boolean][]} version, silent, skipped, offered */
    const cases = [
        ["1.2.0", true, null, true], // automatic, nothing skipped
        ["1.2.0", true, "1.2.0", false], // automatic finds the skipped version
        ["1.3.0", true, "1.2.0", true], // automatic finds a different one
        ["1.2.0", false, "1.2.0", true], // manual offers even the skipped one
        ["1.3.0", false, "1.2.0", true],
        ["1.2.0", false, null, true],
    ];
    for (const [version, silent, skipped, offered] of cases) {
        test(`${silent ? "silent" : "manual"} ${version}, skipped ${skipped}`, () =>
            assert.equal(shouldOffer(version, silent, skipped), offered));
    }
});

describe("barData", () => {
    test("an offer has Update, Notes and Skip, in both languages", () => {
        assert.deepEqual(barData({ kind: "offer", version: "1.2.0" }, "tr"), {
            text: "Quillon 1.2.0 hazır",
            buttons: [
                { act: "install", primary: true, label: "Güncelle" },
                { act: "notes", primary: false, label: "Notlar" },
                { act: "skip", primary: false, label: "Atla" },
            ],
        });
        assert.deepEqual(barData({ kind: "offer", version: "1.2.0" }, "en"), {
            text: "Quillon 1.2.0 is ready",
            buttons: [
                { act: "install", primary: true, label: "Update" },
                { act: "notes", primary: false, label: "Notes" },
                { act: "skip", primary: false, label: "Skip" },
            ],
        });
    });

    test("installed offers only the restart", () => {
        assert.deepEqual(barData({ kind: "installed", version: "1.2.0" }, "tr"), {
            text: "Quillon 1.2.0 kuruldu",
            buttons: [{ act: "restart", primary: true, label: "Yeniden başlat" }],
        });
        assert.equal(barData({ kind: "installed", version: "1.2.0" }, "en").text, "Quillon 1.2.0 installed");
    });

    /** @type {[number, number, string, string, number | null][]} received, total, tr, en, progress */
    const downloads = [
        [0, 0, "İndiriliyor…", "Downloading…", null],
        [700, 0, "İndiriliyor…", "Downloading…", null],
        [0, 1000, "İndiriliyor %0", "Downloading 0%", 0],
        [426, 1000, "İndiriliyor %43", "Downloading 43%", 43],
        [1000, 1000, "İndiriliyor %100", "Downloading 100%", 100],
    ];
    for (const [received, total, trText, enText, progress] of downloads) {
        test(`downloading ${received} of ${total}`, () => {
            const state = /** @type {const} */ ({ kind: "downloading", received, total });
            assert.deepEqual(barData(state, "tr"), { text: trText, buttons: [], progress });
            assert.equal(barData(state, "en").text, enText);
        });
    }

    test("the version is text, filled in once", () => {
        assert.equal(barData({ kind: "offer", version: "{v}<b>" }, "tr").text, "Quillon {v}<b> hazır");
    });
});

describe("notesText", () => {
    /** @type {[string | null | undefined, string, string][]} body, tr, en */
    const cases = [
        ["  Fixes.\nMore fixes.\n\n", "Fixes.\nMore fixes.", "Fixes.\nMore fixes."],
        ["", "Sürüm notu yok.", "No release notes."],
        [" \n\t ", "Sürüm notu yok.", "No release notes."],
        [null, "Sürüm notu yok.", "No release notes."],
        [undefined, "Sürüm notu yok.", "No release notes."],
    ];
    for (const [body, trText, enText] of cases) {
        test(JSON.stringify(body), () => {
            assert.equal(notesText(body, "tr"), trText);
            assert.equal(notesText(body, "en"), enText);
        });
    }
});
