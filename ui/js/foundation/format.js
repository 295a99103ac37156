// Sizes, percentages, durations, dates, permission digits and the sort order of directory
// entries, in the interface language and locale. Pure: the language and the locale default
// to the page's and can be given for other ones.

import { tr } from "./i18n.js";
import { uiLang, uiLocale } from "./lang.js";

/**
 * @typedef {{ name: string, kind: string, size: number, mtime: number,
 *             perms: string, owner: string, group: string }} DirEntry
 */

const SIZE_UNITS = ["KB", "MB", "GB", "TB"];

/**
 * @param {number} bytes a byte count, or a rate in bytes per second
 * @param {string} [lang]
 * @returns {string} such as "512 B", "1.5 KB" or, in Turkish, "1,5 KB"
 */
export function formatSize(bytes, lang = uiLang) {
    if (bytes < 1024) return `${bytes} B`;
    let value = bytes / 1024;
    let unit = 0;
    while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
        value /= 1024;
        unit++;
    }
    const text = value.toFixed(1);
    return `${lang === "tr" ? text.replace(".", ",") : text} ${SIZE_UNITS[unit]}`;
}

/**
 * One formatter per argument set; building Intl formatters is slow and list rendering
 * formats thousands of values.
 * @template {unknown[]} A
 * @template T
 * @param {(...args: A) => T} build
 * @returns {(...args: A) => T}
 */
function cached(build) {
    /** @type {Map<string, T>} */
    const made = new Map();
    return (...args) => {
        const key = JSON.stringify(args);
        let value = made.get(key);
        if (value === undefined) {
            value = build(...args);
            made.set(key, value);
        }
        return value;
    };
}

const percentFormat = cached(
    (/** @type {string} */ locale, /** @type {number} */ digits) =>
        new Intl.NumberFormat(locale, { style: "percent", maximumFractionDigits: digits }),
);

/**
 * @param {number} value percent on a 0–100 scale
 * @param {0 | 1} [digits] at most this many fraction digits
 * @param {string} [locale]
 * @returns {string} "42%" in "en-US", "%42" in "tr-TR"
 */
export function formatPercent(value, digits = 0, locale = uiLocale) {
    return percentFormat(locale, digits).format(value / 100);
}

/**
 * @param {number} seconds
 * @param {string} [lang]
 * @returns {string} days and hours, hours and minutes, or minutes; seconds are dropped
 */
export function formatUptime(seconds, lang = uiLang) {
    const d = Math.floor(seconds / 86400);
    const h = Math.floor((seconds % 86400) / 3600);
    const m = Math.floor((seconds % 3600) / 60);
    if (d !== 0) return tr("{d} gün {h} sa", { d, h }, lang);
    if (h !== 0) return tr("{h} sa {m} dk", { h, m }, lang);
    return tr("{m} dk", { m }, lang);
}

const dateFormat = cached(
    (/** @type {string} */ locale) =>
        new Intl.DateTimeFormat(locale, {
            day: "2-digit",
            month: "2-digit",
            year: "numeric",
            hour: "2-digit",
            minute: "2-digit",
            // "h23", not `hour12: false`, which shows midnight as "24:05" in some locales.
            hourCycle: "h23",
        }),
);

/**
 * @param {number | null | undefined} seconds Unix time
 * @param {string} [locale]
 * @returns {string} local date and time such as "01/31/2024 14:05"; empty for 0 or none
 */
export function formatDate(seconds, locale = uiLocale) {
    if (!seconds) return "";
    return dateFormat(locale)
        .format(seconds * 1000)
        .replace(",", "");
}

/**
 * Three octal digits of a nine-character permission text such as "rwxr-xr-x". Only the
 * lower-case "x", "s" and "t" mean execute; "S" and "T" are the special bit alone.
 * @param {string} perms
 * @returns {string}
 */
export function permsToOctal(perms) {
    let digits = "";
    for (const at of [0, 3, 6]) {
        let digit = 0;
        if (perms[at] === "r") digit += 4;
        if (perms[at + 1] === "w") digit += 2;
        if (/^[xst]$/.test(perms[at + 2] ?? "")) digit += 1;
        digits += digit;
    }
    return digits;
}

/**
 * The collator of names and text columns: numeric ("file2" before "file10"), ignoring case
 * and accents.
 * @param {string} locale
 */
export function makeNameCollator(locale) {
    return new Intl.Collator(locale, { numeric: true, sensitivity: "base" });
}

export const nameCollator = makeNameCollator(uiLocale);

/**
 * Sort order of directory entries by one column. Folders come first in both directions;
 * equal keys fall back to the name, in the same direction.
 * @param {string} key "name", "size", "mtime", or a text column ("perms", "owner", "group"):
 *   any other key compares the entries' values under that key as text
 * @param {boolean} ascending
 * @param {Intl.Collator} [collator]
 * @returns {(a: DirEntry, b: DirEntry) => number}
 */
export function entryComparator(key, ascending, collator = nameCollator) {
    const direction = ascending ? 1 : -1;
    /** @param {DirEntry} e */
    const rank = (e) => (e.kind === "dir" ? 0 : 1);
    return (a, b) => {
        const byRank = rank(a) - rank(b);
        if (byRank !== 0) return byRank;
        let diff = 0;
        if (key === "size") {
            diff = a.size - b.size;
        } else if (key === "mtime") {
            diff = a.mtime - b.mtime;
        } else if (key !== "name") {
            /** @type {Record<string, unknown>} */
            const fieldsA = a;
            /** @type {Record<string, unknown>} */
            const fieldsB = b;
            diff = collator.compare(String(fieldsA[key]), String(fieldsB[key]));
        }
        if (diff === 0) diff = collator.compare(a.name, b.name);
        return direction * diff;
    };
}
