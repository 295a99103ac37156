import assert from "node:assert/strict";
import { test } from "node:test";

import { computeLanguage, detectIsMac } from "../../../ui/js/foundation/lang.js";

test("interface language and locale follow the OS language and the stored choice", () => {
    /** @type {[string, string | undefined, string, boolean, string, string][]} */
    const cases = [
        // osLangGlobal, navigatorLanguage, storedLang → osIsTurkish, uiLang, uiLocale
        ["tr-TR", "en-US", "system", true, "tr", "tr-TR"],
        ["tr-TR", "en-US", "en", true, "en", "en-US"],
        ["de-DE", "tr-TR", "system", false, "en", "de-DE"],
        ["en-GB", undefined, "tr", false, "tr", "tr-TR"],
        ["de-DE", undefined, "en", false, "en", "de-DE"],
        ["tr", undefined, "system", true, "tr", "tr-TR"],
        ["TR", undefined, "system", true, "tr", "tr-TR"],
        ["en-TR", undefined, "system", false, "en", "en-TR"],
    ];
    for (const [osLangGlobal, navigatorLanguage, storedLang, osIsTurkish, uiLang, uiLocale] of cases) {
        const got = computeLanguage({ osLangGlobal, navigatorLanguage, storedLang });
        assert.deepEqual(
            got,
            { osLang: osLangGlobal, osIsTurkish, uiLang, uiLocale },
            `${osLangGlobal} with lang ${storedLang}`,
        );
    }
});

test("the OS language falls back to the web view's language, then to Turkish", () => {
    /** @type {[string | null | undefined, string | undefined, string, string][]} */
    const cases = [
        [null, "en-US", "en-US", "en"],
        [undefined, "en-US", "en-US", "en"],
        [null, "tr", "tr", "tr"],
        [null, undefined, "tr", "tr"],
        [undefined, undefined, "tr", "tr"],
    ];
    for (const [osLangGlobal, navigatorLanguage, osLang, uiLang] of cases) {
        const got = computeLanguage({ osLangGlobal, navigatorLanguage, storedLang: "system" });
        assert.equal(got.osLang, osLang, `${osLangGlobal} / ${navigatorLanguage}`);
        assert.equal(got.uiLang, uiLang, `${osLangGlobal} / ${navigatorLanguage}`);
    }
});

test("an OS language name that Intl refuses gives the en-US locale, and formatters work", () => {
    for (const osLangGlobal of ["tr_TR", "", "en_US.UTF-8"]) {
        const got = computeLanguage({ osLangGlobal, storedLang: "system" });
        assert.equal(got.osIsTurkish, false, osLangGlobal);
        assert.equal(got.uiLang, "en", osLangGlobal);
        assert.equal(got.uiLocale, "en-US", osLangGlobal);
        assert.doesNotThrow(() => new Intl.NumberFormat(got.uiLocale).format(1.5));
    }
});

test("a stored language other than system is taken as it is", () => {
    assert.equal(computeLanguage({ osLangGlobal: "tr-TR", storedLang: "de" }).uiLang, "de");
    assert.equal(computeLanguage({ osLangGlobal: "tr-TR", storedLang: "de" }).uiLocale, "en-US");
});

test("Mac hosts are recognised by navigator.platform", () => {
    /** @type {[string | undefined, boolean][]} */
    const cases = [
        ["MacIntel", true],
        ["macOS", true],
        ["Win32", false],
        ["Linux x86_64", false],
        ["", false],
        [undefined, false],
    ];
    for (const [platform, isMac] of cases) assert.equal(detectIsMac(platform), isMac, `${platform}`);
});
