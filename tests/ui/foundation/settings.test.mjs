import assert from "node:assert/strict";
import { test } from "node:test";

import {
    DEFAULT_SETTINGS,
    SETTINGS_EVENT,
    SETTINGS_KEY,
    loadSettings,
    saveSetting,
} from "../../../ui/js/foundation/settings.js";

const DEFAULTS = { lang: "system", metricsSec: 3, autoUpdate: true, termFont: 12, maxTransfers: 4 };

/**
 * Local storage as the page has it: text values under text keys.
 * @param {string} [initial] the stored settings text
 */
function memoryStorage(initial) {
    /** @type {Map<string, string>} */
    const items = new Map(initial === undefined ? [] : [[SETTINGS_KEY, initial]]);
    return {
        items,
        getItem: (/** @type {string} */ key) => items.get(key) ?? null,
        setItem: (/** @type {string} */ key, /** @type {string} */ value) =>
            void items.set(key, String(value)),
    };
}

/** Storage that is disabled: every access throws, as browsers do. */
const brokenStorage = {
    getItem() {
        throw new Error("SecurityError");
    },
    setItem() {
        throw new Error("QuotaExceededError");
    },
};

function countEvents() {
    const target = new EventTarget();
    const seen = { count: 0 };
    target.addEventListener(SETTINGS_EVENT, () => seen.count++);
    return { target, seen };
}

test("loadSettings fills missing keys with defaults and ignores unreadable records", () => {
    /** @type {[string, string | undefined, Record<string, unknown>][]} */
    const cases = [
        ["nothing stored", undefined, DEFAULTS],
        ["only termFont", '{"termFont":14}', { ...DEFAULTS, termFont: 14 }],
        [
            "every key",
            '{"lang":"en","metricsSec":10,"autoUpdate":false,"termFont":16,"maxTransfers":2}',
            { lang: "en", metricsSec: 10, autoUpdate: false, termFont: 16, maxTransfers: 2 },
        ],
        [
            "values are not checked",
            '{"metricsSec":"x","extra":1}',
            { ...DEFAULTS, metricsSec: "x", extra: 1 },
        ],
        ["invalid JSON", "{", DEFAULTS],
        ["JSON null", "null", DEFAULTS],
        ["JSON number", "5", DEFAULTS],
        ["JSON text", '"abc"', DEFAULTS],
        ["JSON array", '["en"]', DEFAULTS],
    ];
    for (const [what, stored, expected] of cases) {
        assert.deepEqual(loadSettings(memoryStorage(stored)), expected, what);
    }
    assert.deepEqual(loadSettings(brokenStorage), DEFAULTS, "throwing storage");
    assert.deepEqual(loadSettings(null), DEFAULTS, "no storage");
});

test("loadSettings returns a fresh object each time", () => {
    const storage = memoryStorage();
    const first = loadSettings(storage);
    first.termFont = 99;
    assert.equal(loadSettings(storage).termFont, 12);
    assert.equal(DEFAULT_SETTINGS.termFont, 12);
});

test("saveSetting rewrites the whole record and announces the change", () => {
    const storage = memoryStorage('{"termFont":14}');
    const { target, seen } = countEvents();
    saveSetting("lang", "en", storage, target);
    assert.deepEqual(JSON.parse(String(storage.items.get(SETTINGS_KEY))), {
        ...DEFAULTS,
        termFont: 14,
        lang: "en",
    });
    assert.equal(seen.count, 1);
    saveSetting("termFont", 16, storage, target);
    assert.deepEqual(loadSettings(storage), { ...DEFAULTS, lang: "en", termFont: 16 });
    assert.equal(seen.count, 2);
});

test("saving over an invalid record replaces it with the defaults plus the change", () => {
    const storage = memoryStorage("{");
    const { target, seen } = countEvents();
    saveSetting("autoUpdate", false, storage, target);
    assert.deepEqual(JSON.parse(String(storage.items.get(SETTINGS_KEY))), { ...DEFAULTS, autoUpdate: false });
    assert.equal(seen.count, 1);
});

test("a storage failure skips the write but still announces the change", () => {
    const { target, seen } = countEvents();
    assert.doesNotThrow(() => saveSetting("termFont", 14, brokenStorage, target));
    assert.equal(seen.count, 1);
});
