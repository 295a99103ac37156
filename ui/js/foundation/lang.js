// Interface language and the locale of numbers, dates and collation, fixed at page start.
// Pure: `computeLanguage` takes its inputs as arguments; the module-level values read the
// page's globals once.

import { loadSettings } from "./settings.js";

/**
 * @typedef {{ osLang: string, osIsTurkish: boolean, uiLang: string, uiLocale: string }} Language
 */

/**
 * Whether `tag` is a language tag that the Intl formatters accept.
 * @param {string} tag
 */
function isLocaleTag(tag) {
    try {
        return Intl.getCanonicalLocales(tag).length === 1;
    } catch {
        return false;
    }
}

/**
 * @param {object} input
 * @param {unknown} [input.osLangGlobal] the backend's `__OS_LANG__` (a tag, null or absent)
 * @param {string} [input.navigatorLanguage] the web view's `navigator.language`
 * @param {unknown} [input.storedLang] the `lang` setting: "system", "tr" or "en"
 * @returns {Language}
 */
export function computeLanguage({ osLangGlobal, navigatorLanguage, storedLang }) {
    const osLang = String(osLangGlobal ?? navigatorLanguage ?? "tr");
    const osIsTurkish = /^tr\b/i.test(osLang);
    const uiLang = storedLang === "system" ? (osIsTurkish ? "tr" : "en") : String(storedLang);
    let uiLocale = uiLang === "tr" ? "tr-TR" : osIsTurkish ? "en-US" : osLang;
    // The OS may name its language in a form Intl refuses ("tr_TR", ""); every formatter
    // of the page would throw on it, so such a locale becomes "en-US".
    if (!isLocaleTag(uiLocale)) uiLocale = "en-US";
    return { osLang, osIsTurkish, uiLang, uiLocale };
}

/**
 * @param {string | undefined} platform `navigator.platform`
 */
export function detectIsMac(platform) {
    return String(platform ?? "")
        .toLowerCase()
        .includes("mac");
}

/** @type {{ language?: string, platform?: string } | undefined} */
const nav = globalThis.navigator;
const language = computeLanguage({
    osLangGlobal: globalThis.__OS_LANG__,
    navigatorLanguage: nav?.language,
    storedLang: loadSettings().lang,
});

export const osLang = language.osLang;
export const osIsTurkish = language.osIsTurkish;
export const uiLang = language.uiLang;
export const uiLocale = language.uiLocale;
export const isMac = detectIsMac(nav?.platform);
