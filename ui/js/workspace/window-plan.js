// What a further application window is made of: its label, page address, size and place, and
// the text shown when it cannot be created. Pure: the clock, the counter and the current
// window's place are arguments.

import { tr } from "../foundation/i18n.js";

export const WINDOW_WIDTH = 1200;
export const WINDOW_HEIGHT = 760;
/** How far right of and below the current window a new one opens, in logical pixels. */
export const WINDOW_OFFSET = 40;

/**
 * @typedef {{ x: number, y: number, scale: number }} Placement the current window's outer
 *   position in physical pixels and its scale factor
 * @typedef {import("../ipc.js").WindowOptions} WindowOptions
 */

/** Where a window whose own place cannot be read is taken to be. */
export const ORIGIN = Object.freeze({ x: 0, y: 0, scale: 1 });

/**
 * The page address of a new window: "index.html", with the query only when a server is named.
 * @param {string} [serverId]
 * @param {string} [path]
 */
export function windowUrl(serverId, path) {
    if (!serverId) return "index.html";
    const query = new URLSearchParams({ server: serverId });
    if (path) query.set("path", path);
    return `index.html?${query}`;
}

/**
 * @param {number} ms the clock in milliseconds
 * @param {number} counter windows this page has opened before
 */
export function windowLabel(ms, counter) {
    return `w-${ms}-${counter}`;
}

/**
 * The options of a new window opened from a window placed at `here`. The position is the
 * current one in logical pixels plus the offset, whole: the window shell takes integers only.
 * @param {string} label
 * @param {Placement} here
 * @param {string} [serverId]
 * @param {string} [path]
 * @returns {WindowOptions}
 */
export function windowOptions(label, here, serverId, path) {
    const scale = here.scale || 1;
    return {
        label,
        url: windowUrl(serverId, path),
        title: "Quillon",
        width: WINDOW_WIDTH,
        height: WINDOW_HEIGHT,
        x: Math.round(here.x / scale) + WINDOW_OFFSET,
        y: Math.round(here.y / scale) + WINDOW_OFFSET,
    };
}

/**
 * @param {unknown} reason what the window shell answered, written as JSON
 */
export function windowErrorText(reason) {
    return tr("Pencere açılamadı: {error}", { error: String(JSON.stringify(reason)) });
}
