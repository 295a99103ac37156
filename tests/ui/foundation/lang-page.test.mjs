// The module-level language values as the page sees them: read once from the backend's
// global, the stored settings and the web view's navigator.
import assert from "node:assert/strict";
import { test } from "node:test";

test("page globals decide the module-level language state", async () => {
    const store = new Map([["quillon.settings", JSON.stringify({ lang: "en", termFont: 14 })]]);
    globalThis.__OS_LANG__ = "tr-TR";
    Object.defineProperty(globalThis, "navigator", {
        configurable: true,
        value: { language: "de-DE", platform: "MacIntel" },
    });
    Object.defineProperty(globalThis, "localStorage", {
        configurable: true,
        value: {
            getItem: (/** @type {string} */ k) => store.get(k) ?? null,
            setItem: (/** @type {string} */ k, /** @type {string} */ v) => store.set(k, v),
        },
    });

    const lang = await import("../../../ui/js/foundation/lang.js");
    assert.deepEqual(
        {
            osLang: lang.osLang,
            osIsTurkish: lang.osIsTurkish,
            uiLang: lang.uiLang,
            uiLocale: lang.uiLocale,
            isMac: lang.isMac,
        },
        { osLang: "tr-TR", osIsTurkish: true, uiLang: "en", uiLocale: "en-US", isMac: true },
    );

    // Everything that formats follows them without being told.
    const { tr } = await import("../../../ui/js/foundation/i18n.js");
    const { formatSize, formatPercent } = await import("../../../ui/js/foundation/format.js");
    assert.equal(tr("{n} seçili", { n: 2 }), "2 selected");
    assert.equal(formatSize(1536), "1.5 KB");
    assert.equal(formatPercent(42), "42%");
});
