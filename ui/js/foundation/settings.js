// User settings: one JSON record in local storage, shared by every window of the program.
// Pure: storage and the event target are parameters so the module runs outside the page.

export const SETTINGS_KEY = "quillon.settings";
export const SETTINGS_EVENT = "ql-settings";

/**
 * @typedef {{ lang: string, metricsSec: number, autoUpdate: boolean, termFont: number,
 *             maxTransfers: number }} Settings
 * @typedef {Pick<Storage, "getItem" | "setItem">} SettingsStorage
 */

/** @type {Readonly<Settings>} */
export const DEFAULT_SETTINGS = Object.freeze({
    lang: "system",
    metricsSec: 3,
    autoUpdate: true,
    termFont: 12,
    maxTransfers: 4,
});

/**
 * The page's local storage, or null where there is none. Merely reading `localStorage`
 * throws when storage is disabled, hence the function.
 * @returns {SettingsStorage | null}
 */
export function pageStorage() {
    try {
        return globalThis.localStorage ?? null;
    } catch {
        return null;
    }
}

/**
 * A fresh settings object: every default, overwritten by the keys of the stored record.
 * Stored values are taken as they are; a record that is unreadable, not valid JSON or not
 * a JSON object contributes nothing.
 * @param {SettingsStorage | null} [storage]
 * @returns {Settings}
 */
export function loadSettings(storage = pageStorage()) {
    const settings = { ...DEFAULT_SETTINGS };
    let stored;
    try {
        const text = storage?.getItem(SETTINGS_KEY);
        stored = text == null ? null : JSON.parse(text);
    } catch {
        return settings;
    }
    if (stored !== null && typeof stored === "object" && !Array.isArray(stored)) {
        Object.assign(settings, stored);
    }
    return settings;
}

/**
 * Rewrites the whole record with `key` set to `value` (a storage failure is ignored), then
 * always announces the change with the "ql-settings" event so listeners re-read settings.
 * @param {string} key
 * @param {unknown} value
 * @param {SettingsStorage | null} [storage]
 * @param {EventTarget | null} [target]
 */
export function saveSetting(key, value, storage = pageStorage(), target = globalThis) {
    const settings = { ...loadSettings(storage), [key]: value };
    try {
        storage?.setItem(SETTINGS_KEY, JSON.stringify(settings));
    } catch {
        // Disabled or full storage: the change lives only until the page reloads.
    }
    target?.dispatchEvent(new Event(SETTINGS_EVENT));
}
