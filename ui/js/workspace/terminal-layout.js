// The terminal drawer's rules that need no DOM: its stored height and the divider's bounds, the
// drawer's keyboard shortcuts, the markup of its tab strip and which pane or tab becomes
// current after one is closed.

import { escapeHtml } from "../foundation/dom.js";
import { tr } from "../foundation/i18n.js";

export const TERM_HEIGHT_KEY = "quillon.termHeight";
export const DEFAULT_TERM_HEIGHT = 260;
export const MIN_TERM_HEIGHT = 80;
/** Room the divider always leaves above the drawer, within the tab's view. */
export const VIEW_RESERVE = 120;

/**
 * @typedef {Pick<Storage, "getItem" | "setItem">} HeightStorage
 * @typedef {"split" | "new" | "close"} DrawerShortcut
 * @typedef {{ type: string, key: string, ctrlKey: boolean, shiftKey: boolean, metaKey: boolean }} KeyLike
 * @typedef {object} StripGroup what the tab strip shows of a terminal tab
 * @property {number} n its number, "Terminal {n}"
 * @property {number} panes how many panes it holds
 */

/**
 * The drawer height in CSS pixels: the stored number, or 260 when it is missing, zero or not
 * a positive number (storage that throws counts as missing).
 * @param {HeightStorage | null} storage
 * @returns {number}
 */
export function storedTermHeight(storage) {
    let text;
    try {
        text = storage?.getItem(TERM_HEIGHT_KEY);
    } catch {
        return DEFAULT_TERM_HEIGHT;
    }
    const height = Number(text);
    return text != null && Number.isFinite(height) && height > 0 ? height : DEFAULT_TERM_HEIGHT;
}

/**
 * Remembers the drawer height; a storage failure is ignored.
 * @param {HeightStorage | null} storage
 * @param {number} height
 */
export function storeTermHeight(storage, height) {
    try {
        storage?.setItem(TERM_HEIGHT_KEY, String(height));
    } catch {
        // Disabled or full storage: the height lasts until the page reloads.
    }
}

/**
 * The drawer height while the divider is dragged: the height at the press plus the distance
 * moved upwards, at most the view's height less 120, and then at least 80 (so a short view
 * still leaves a usable drawer).
 * @param {number} startHeight the drawer height when the divider was pressed
 * @param {number} startY the pointer's y at the press
 * @param {number} y the pointer's y now
 * @param {number} viewHeight the height of the tab's view
 * @returns {number}
 */
export function dividerHeight(startHeight, startY, y, viewHeight) {
    const wanted = startHeight + (startY - y);
    return Math.max(MIN_TERM_HEIGHT, Math.min(wanted, viewHeight - VIEW_RESERVE));
}

/**
 * The drawer's shortcut a key event asks for, or null. Only a keydown with Ctrl and Shift
 * counts (on a Mac: Command without Ctrl); the letter is the event's key, lower-cased.
 * @param {KeyLike} e
 * @param {boolean} mac
 * @returns {DrawerShortcut | null}
 */
export function drawerShortcut(e, mac) {
    if (e.type !== "keydown") return null;
    const modifier = mac ? e.metaKey && !e.ctrlKey : e.ctrlKey && e.shiftKey;
    if (!modifier) return null;
    switch (e.key.toLowerCase()) {
        case "d":
            return "split";
        case "t":
            return "new";
        case "w":
            return "close";
        default:
            return null;
    }
}

/**
 * What the titles of the drawer's buttons put before the shortcut's letter.
 * @param {boolean} mac
 */
export const shortcutPrefix = (mac) => (mac ? "⌘" : "Ctrl+Shift+");

/**
 * The drawer's tab strip: one button per terminal tab ("Terminal {n}", with the muted pane
 * count when it holds more than one), the selected one active unless the log view is; then,
 * when a log view exists, its "Loglar" button.
 * @param {readonly StripGroup[]} groups
 * @param {number} selected index of the selected group, or -1
 * @param {{ exists: boolean, selected: boolean }} logs
 * @returns {string}
 */
export function stripHtml(groups, selected, logs) {
    const tabs = groups.map((g, i) => {
        const active = i === selected && !logs.selected ? " active" : "";
        const count = g.panes > 1 ? ` <span class="term-count">(${g.panes})</span>` : "";
        return (
            `<button type="button" class="term-tab${active}" data-g="${i}">` +
            `${escapeHtml(tr("Terminal {n}", { n: g.n }))}${count}</button>`
        );
    });
    if (logs.exists) {
        const active = logs.selected ? " active" : "";
        tabs.push(
            `<button type="button" class="term-tab${active}" data-l>${escapeHtml(tr("Loglar"))}</button>`,
        );
    }
    return tabs.join("");
}

/**
 * Which item takes over after the item at `index` was removed from `rest` (the list without
 * it): the one now at that position, else the last, else none.
 * @template T
 * @param {readonly T[]} rest
 * @param {number} index
 * @returns {T | undefined}
 */
export function successor(rest, index) {
    return rest[Math.min(index, rest.length - 1)];
}
