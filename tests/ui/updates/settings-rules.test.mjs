import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { selectFields, selectedIndex, storedValue } from "../../../ui/js/updates/settings-rules.js";

describe("selectFields", () => {
    test("the four selects with their choices, in Turkish and English", () => {
        const view = (/** @type {string} */ lang) =>
            selectFields(lang).map((f) => [f.name, f.label, f.choices.map((c) => [c.value, c.label])]);
        assert.deepEqual(view("tr"), [
            [
                "lang",
                "Dil",
                [
                    ["system", "Sistem"],
                    ["tr", "Türkçe"],
                    ["en", "English"],
                ],
            ],
            [
                "metricsSec",
                "Metrik yenileme aralığı",
                [
                    [2, "2 sn"],
                    [3, "3 sn"],
                    [5, "5 sn"],
                    [10, "10 sn"],
                ],
            ],
            ["termFont", "Terminal yazı boyutu", [10, 11, 12, 13, 14, 16, 18].map((n) => [n, String(n)])],
            [
                "maxTransfers",
                "Sunucu başına aynı anda aktarım",
                [1, 2, 3, 4, 5, 6, 7, 8].map((n) => [n, String(n)]),
            ],
        ]);
        assert.deepEqual(view("en"), [
            [
                "lang",
                "Language",
                [
                    ["system", "System"],
                    ["tr", "Türkçe"],
                    ["en", "English"],
                ],
            ],
            [
                "metricsSec",
                "Metrics refresh interval",
                [
                    [2, "2 s"],
                    [3, "3 s"],
                    [5, "5 s"],
                    [10, "10 s"],
                ],
            ],
            ["termFont", "Terminal font size", [10, 11, 12, 13, 14, 16, 18].map((n) => [n, String(n)])],
            [
                "maxTransfers",
                "Simultaneous transfers per server",
                [1, 2, 3, 4, 5, 6, 7, 8].map((n) => [n, String(n)]),
            ],
        ]);
    });
});

describe("selectedIndex", () => {
    const [lang, metrics, font, transfers] = selectFields("tr");
    /** @type {[string, import("../../../ui/js/updates/settings-rules.js").Choice[], unknown, number][]} */
    const cases = [
        ["font 12", font.choices, 12, 2],
        ["font 18", font.choices, 18, 6],
        ["font 15 is not offered: the first", font.choices, 15, 0],
        ["font '12' as text is another type: the first", font.choices, "12", 0],
        ["interval 10", metrics.choices, 10, 3],
        ["interval 3", metrics.choices, 3, 1],
        ["interval missing", metrics.choices, undefined, 0],
        ["language en", lang.choices, "en", 2],
        ["language de", lang.choices, "de", 0],
        ["transfers 4", transfers.choices, 4, 3],
        ["transfers 8", transfers.choices, 8, 7],
    ];
    for (const [name, choices, stored, index] of cases) {
        test(name, () => assert.equal(selectedIndex(choices, stored), index));
    }
});

describe("storedValue", () => {
    /** @type {[string, string, string | number][]} */
    const cases = [
        ["lang", "tr", "tr"],
        ["lang", "system", "system"],
        ["metricsSec", "10", 10],
        ["termFont", "16", 16],
        ["maxTransfers", "2", 2],
    ];
    for (const [name, value, stored] of cases) {
        test(`${name} ${value}`, () => assert.strictEqual(storedValue(name, value), stored));
    }
});
