// The rules of folder comparison shown to the user: the names of the differences, what a
// synchronisation does to each row in either direction, which rows a preview offers and
// which of them delete, and the exclusion setting's text. Pure: no DOM.

/**
 * @typedef {import("../foundation/api.js").CompareRow} CompareRow
 * @typedef {import("../foundation/api.js").CompareEntry} CompareEntry
 * @typedef {"here-to-there" | "there-to-here"} SyncDirection
 * @typedef {"none" | "copy" | "replace" | "delete"} SyncAction
 */

/** The differences in the order the list groups them, with their texts (translated at use). */
export const DIFF_TEXTS = Object.freeze({
    "only-here": "Yalnızca burada",
    "only-there": "Yalnızca orada",
    "newer-here": "Burada daha yeni",
    "newer-there": "Orada daha yeni",
    size: "Boyut farklı",
    content: "İçerik farklı",
    kind: "Tür farklı",
    link: "Bağlantı hedefi farklı",
    unreadable: "Okunamadı",
});

/** The exclusions a new user starts with. */
export const DEFAULT_EXCLUDES = ".git node_modules";

/**
 * The patterns of the exclusion setting: separated by blanks or commas, empty ones dropped.
 * @param {string} text
 * @returns {string[]}
 */
export function parseExcludes(text) {
    return text
        .split(/[\s,]+/)
        .map((p) => p.trim())
        .filter((p) => p !== "");
}

/**
 * What synchronising the row in this direction does to its target; mirrors the backend.
 * @param {CompareRow} row
 * @param {SyncDirection} direction
 * @returns {SyncAction}
 */
export function syncAction(row, direction) {
    if (row.diff === "same" || row.diff === "unreadable") return "none";
    const source = direction === "here-to-there" ? row.here : row.there;
    const target = direction === "here-to-there" ? row.there : row.here;
    if (source && !target) return "copy";
    if (!source && target) return "delete";
    if (source && target) return "replace";
    return "none";
}

/**
 * Whether the row's action removes something from the target: a deletion, or an entry replaced
 * by one of another kind.
 * @param {CompareRow} row
 * @param {SyncDirection} direction
 */
export function removes(row, direction) {
    const action = syncAction(row, direction);
    return action === "delete" || (action === "replace" && row.diff === "kind");
}

/**
 * The rows a preview offers, with whether each starts ticked: everything that copies or
 * replaces; what removes only when deleting was chosen (and otherwise it cannot be ticked).
 * @param {readonly CompareRow[]} rows
 * @param {SyncDirection} direction
 * @param {boolean} deletions
 * @returns {{ index: number, action: SyncAction, removes: boolean, enabled: boolean }[]}
 */
export function previewRows(rows, direction, deletions) {
    return rows.map((row, index) => {
        const action = syncAction(row, direction);
        const removing = removes(row, direction);
        return { index, action, removes: removing, enabled: action !== "none" && (!removing || deletions) };
    });
}

/**
 * The row numbers a synchronisation runs, from the ticked ones: only rows the preview enables.
 * @param {readonly CompareRow[]} rows
 * @param {Iterable<number>} ticked
 * @param {SyncDirection} direction
 * @param {boolean} deletions
 * @returns {{ indices: number[], deletions: number }} and how many of them remove something
 */
export function chosenRows(rows, ticked, direction, deletions) {
    const preview = previewRows(rows, direction, deletions);
    const indices = [...new Set(ticked)].filter((i) => preview[i]?.enabled).sort((a, b) => a - b);
    return { indices, deletions: indices.filter((i) => preview[i].removes).length };
}

/**
 * Counts of the rows by difference, in the order of `DIFF_TEXTS`; differences without rows
 * are left out.
 * @param {readonly CompareRow[]} rows
 * @returns {[string, number][]}
 */
export function diffCounts(rows) {
    /** @type {Map<string, number>} */
    const counts = new Map();
    for (const row of rows) counts.set(row.diff, (counts.get(row.diff) ?? 0) + 1);
    return Object.keys(DIFF_TEXTS)
        .filter((d) => counts.has(d))
        .map((d) => [d, /** @type {number} */ (counts.get(d))]);
}

/**
 * The transfers panel's arrow for a direction between the two sides: "up" to a server from
 * this machine, "down" to this machine, "copy" between servers.
 * @param {boolean} hereLocal
 * @param {boolean} thereLocal
 * @param {SyncDirection} direction
 * @returns {"up" | "down" | "copy"}
 */
export function transferDirection(hereLocal, thereLocal, direction) {
    const sourceLocal = direction === "here-to-there" ? hereLocal : thereLocal;
    const targetLocal = direction === "here-to-there" ? thereLocal : hereLocal;
    if (sourceLocal && !targetLocal) return "up";
    if (!sourceLocal && targetLocal) return "down";
    return "copy";
}
