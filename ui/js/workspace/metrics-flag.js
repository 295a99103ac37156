// The metrics-panel switch of a window: whether every server tab shows its metrics panel.
// Read once from local storage when the page starts, written back on every change, and
// announced with the page event "ql-metrics-panel". Pure: storage and the event target are
// parameters of `createMetricsFlag`.

import { pageStorage } from "../foundation/settings.js";

export const METRICS_FLAG_KEY = "quillon.metrics";
export const METRICS_PANEL_EVENT = "ql-metrics-panel";

/**
 * @typedef {Pick<Storage, "getItem" | "setItem">} FlagStorage
 * @typedef {{ on: () => boolean, set: (on: boolean) => void }} MetricsFlag
 */

/**
 * @param {unknown} stored the stored text, or null when there is none
 * @returns {boolean} on only for "1"
 */
export function parseMetricsFlag(stored) {
    return stored === "1";
}

/**
 * @param {FlagStorage | null} storage
 * @param {EventTarget | null} target receives "ql-metrics-panel" after every change
 * @returns {MetricsFlag}
 */
export function createMetricsFlag(storage, target) {
    let on = false;
    try {
        on = parseMetricsFlag(storage?.getItem(METRICS_FLAG_KEY) ?? null);
    } catch {
        // Unreadable storage: off.
    }
    return {
        on: () => on,
        set(value) {
            on = value;
            try {
                storage?.setItem(METRICS_FLAG_KEY, value ? "1" : "0");
            } catch {
                // Disabled or full storage: the switch holds for this page only.
            }
            target?.dispatchEvent(new Event(METRICS_PANEL_EVENT));
        },
    };
}

/** The page's own switch; no event target outside a page. */
const flag = createMetricsFlag(
    pageStorage(),
    typeof globalThis.dispatchEvent === "function" ? /** @type {EventTarget} */ (globalThis) : null,
);

/** @returns {boolean} whether the tabs show their metrics panels */
export function metricsPanelOn() {
    return flag.on();
}

/**
 * Shows or hides the metrics panel of every tab of this window, and remembers the choice.
 * @param {boolean} on
 */
export function setMetricsPanel(on) {
    flag.set(on);
}
