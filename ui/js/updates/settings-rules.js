// The settings dialog's choices and which one each select shows, without the page.

import { tr } from "../foundation/i18n.js";
import { uiLang } from "../foundation/lang.js";

/**
 * @typedef {{ value: string | number, label: string }} Choice
 * @typedef {{ name: "lang" | "metricsSec" | "termFont" | "maxTransfers", label: string, choices: Choice[] }} SelectField
 */

/**
 * The dialog's four selects, in order, with their labels in the interface language.
 * @param {string} [lang]
 * @returns {SelectField[]}
 */
export function selectFields(lang = uiLang) {
    return [
        {
            name: "lang",
            label: tr("Dil", undefined, lang),
            choices: [
                { value: "system", label: tr("Sistem", undefined, lang) },
                { value: "tr", label: "Türkçe" },
                { value: "en", label: "English" },
            ],
        },
        {
            name: "metricsSec",
            label: tr("Metrik yenileme aralığı", undefined, lang),
            choices: [2, 3, 5, 10].map((n) => ({ value: n, label: tr("{n} sn", { n }, lang) })),
        },
        {
            name: "termFont",
            label: tr("Terminal yazı boyutu", undefined, lang),
            choices: [10, 11, 12, 13, 14, 16, 18].map((n) => ({ value: n, label: String(n) })),
        },
        {
            name: "maxTransfers",
            label: tr("Sunucu başına aynı anda aktarım", undefined, lang),
            choices: [1, 2, 3, 4, 5, 6, 7, 8].map((n) => ({ value: n, label: String(n) })),
        },
    ];
}

/**
 * Which choice a select shows for a stored value: the one equal in type and value, else the
 * first (a stored value that is not offered, such as a font size of 15).
 * @param {Choice[]} choices
 * @param {unknown} stored
 * @returns {number} the index of the selected choice
 */
export function selectedIndex(choices, stored) {
    const at = choices.findIndex((c) => c.value === stored);
    return at < 0 ? 0 : at;
}

/**
 * The value a changed select stores: numbers for the interval, the font size and the transfer limit, text for
 * the language.
 * @param {string} name
 * @param {string} value the select's value as the form gives it
 * @returns {string | number}
 */
export function storedValue(name, value) {
    return name === "lang" ? value : Number(value);
}
