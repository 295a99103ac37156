import assert from "node:assert/strict";
import { test } from "node:test";

import { dictionary } from "../../../ui/js/foundation/dictionary.js";
import { tr } from "../../../ui/js/foundation/i18n.js";

/** @typedef {Record<string, unknown> | undefined} Params */

test("tr translates in English only and fills placeholders when given params", () => {
    /** @type {[string, Params, string, string][]} */
    const cases = [
        // text, params, lang → shown
        ["{n} seçili", { n: 3 }, "tr", "3 seçili"],
        ["{n} seçili", { n: 3 }, "en", "3 selected"],
        ["{n} seçili", undefined, "tr", "{n} seçili"],
        ["{n} seçili", undefined, "en", "{n} selected"],
        ["{n} seçili", {}, "tr", "{n} seçili"],
        ["{n} seçili", {}, "en", "{n} selected"],
        ["Kapat", undefined, "en", "Close"],
        ["Kapat", undefined, "tr", "Kapat"],
        ["Kapat", undefined, "de", "Kapat"],
        ["CPU", undefined, "en", "CPU"],
        ["no such text {x}", { x: 1 }, "en", "no such text 1"],
        ["İndiriliyor %{pct}", { pct: 42 }, "en", "Downloading 42%"],
        ["{d} gün {h} sa", { d: 1, h: 2 }, "en", "1d 2h"],
    ];
    for (const [text, params, lang, shown] of cases) {
        assert.equal(tr(text, params, lang), shown, `${text} ${JSON.stringify(params)} ${lang}`);
    }
});

test("placeholder filling is one pass over own keys, values converted plainly", () => {
    /** @type {[string, Params, string][]} */
    const cases = [
        ["{a} and {b}", { a: "x" }, "x and {b}"],
        ["{a}{a}", { a: 1 }, "11"],
        ["{a_1}/{B2}", { a_1: "u", B2: "v" }, "u/v"],
        ["{a-b} {}", { "a-b": 1 }, "{a-b} {}"],
        ["{a}", { a: "{b}", b: "no" }, "{b}"],
        ["{a}", { a: "$& $1 $$" }, "$& $1 $$"],
        ["{n}", { n: 1234.5 }, "1234.5"],
        ["{n}|{f}|{z}", { n: null, f: false, z: 0 }, "null|false|0"],
        ["{toString} {constructor}", {}, "{toString} {constructor}"],
    ];
    for (const [text, params, shown] of cases) {
        assert.equal(tr(text, params, "tr"), shown, text);
    }
});

test("texts that match inherited object keys are not in the dictionary", () => {
    for (const text of ["constructor", "toString", "__proto__"]) {
        assert.equal(tr(text, undefined, "en"), text);
    }
});

test("every dictionary entry keeps its placeholders in English", () => {
    const names = (/** @type {string} */ text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
    for (const [turkish, english] of dictionary) {
        assert.ok(english.length > 0, turkish);
        assert.deepEqual(names(english), names(turkish), turkish);
    }
});

test("double quotes inside dictionary texts belong to them", () => {
    /** @type {[string, Params, string][]} */
    const cases = [
        ['"{name}" sunucusu silinsin mi?', { name: "web-1" }, 'Delete server "web-1"?'],
        [
            'Kopyalamak için önce "Klasöründe göster" seçin.',
            undefined,
            'To copy, first choose "Show in folder".',
        ],
        ["Ad '/' içeremez.", undefined, "A name cannot contain '/'."],
    ];
    for (const [text, params, shown] of cases) assert.equal(tr(text, params, "en"), shown, text);
});
