// Window-wide keyboard shortcuts and the suppression of the browser's own context menu.
// Neither acts inside text fields or terminals, which keep their own keys and menus.

/**
 * @typedef {"new-window" | "toggle-hidden" | "settings"} ShortcutAction
 * @typedef {{ code: string, ctrlKey: boolean, metaKey: boolean, shiftKey: boolean }} KeyLike
 */

const OWN_KEYS = "input, textarea, .xterm";

/**
 * The shortcut a key press asks for, by its physical key; null for every other key.
 * @param {KeyLike} e
 * @param {boolean} mac the platform modifier is Command rather than Ctrl
 * @returns {ShortcutAction | null}
 */
export function shortcutAction(e, mac) {
    if (!(mac ? e.metaKey : e.ctrlKey)) return null;
    if (e.code === "KeyN" && !e.shiftKey) return "new-window";
    if (e.code === "Period" && e.shiftKey) return "toggle-hidden";
    if (e.code === "Comma" && !mac) return "settings";
    return null;
}

/** @param {EventTarget | null} target */
const keepsOwnKeys = (target) => target instanceof Element && target.closest(OWN_KEYS) !== null;

/**
 * @param {boolean} mac
 * @param {Record<ShortcutAction, () => void>} run
 */
export function installShortcuts(mac, run) {
    window.addEventListener("keydown", (e) => {
        if (keepsOwnKeys(e.target)) return;
        const action = shortcutAction(e, mac);
        if (!action) return;
        e.preventDefault();
        run[action]();
    });
    window.addEventListener("contextmenu", (e) => {
        if (!keepsOwnKeys(e.target)) e.preventDefault();
    });
}
