// The window's switch for hidden files (names beginning with "."): read once from local
// storage, flipped by `toggleHidden`, which stores it and tells every tab to list again.

import { pageStorage } from "../foundation/settings.js";
import { HIDDEN_EVENT } from "../workspace/tab-events.js";

export const HIDDEN_KEY = "quillon.showHidden";

/**
 * @param {Pick<Storage, "getItem"> | null} storage
 * @returns {boolean} false only for a stored "0"
 */
export function readShowHidden(storage) {
    try {
        return storage?.getItem(HIDDEN_KEY) !== "0";
    } catch {
        return true;
    }
}

/** Whether this window shows hidden files. */
export let showHidden = readShowHidden(pageStorage());

/** Flips the switch, stores it as "1" or "0", and announces it with the page event "ql-hidden". */
export function toggleHidden() {
    showHidden = !showHidden;
    try {
        pageStorage()?.setItem(HIDDEN_KEY, showHidden ? "1" : "0");
    } catch {
        // Storage refused: the switch still holds for this window's life.
    }
    globalThis.dispatchEvent(new Event(HIDDEN_EVENT));
}
