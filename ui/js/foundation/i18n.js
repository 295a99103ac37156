// Translation of the page's Turkish texts and "{name}" placeholder filling.

import { dictionary } from "./dictionary.js";
import { uiLang } from "./lang.js";

const PLACEHOLDER = /\{(\w+)\}/g;

/**
 * The text in the interface language, with its placeholders filled from `params`.
 * Filling is one left-to-right pass: a value put in is never scanned again, and a
 * placeholder whose name is not an own key of `params` stays as it is.
 * @param {string} text a Turkish key of the dictionary (or any text, shown unchanged)
 * @param {Record<string, unknown>} [params]
 * @param {string} [lang] the interface language
 * @returns {string}
 */
export function tr(text, params, lang = uiLang) {
    const shown = lang === "en" ? (dictionary.get(text) ?? text) : text;
    if (params == null) return shown;
    return shown.replace(PLACEHOLDER, (whole, name) =>
        Object.hasOwn(params, name) ? String(params[name]) : whole,
    );
}
