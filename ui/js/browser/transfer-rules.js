// The decisions of a transfer's row that need no page: its direction arrow, which progress
// messages are drawn (at most one per 100 ms, never skipping the one that reaches the total),
// the bar's range and the average-speed text, and the failure text. Pure.

import { formatSize } from "../foundation/format.js";
import { tr } from "../foundation/i18n.js";

/** @typedef {"up" | "down" | "copy"} Direction */
/** @typedef {import("../foundation/api.js").Progress} Progress */
/** @typedef {{ max: number, value: number, speed: string }} RowState */

/** Least time between two redraws of one row, in milliseconds. */
export const REDRAW_MS = 100;

/** How long the panel stays after the last transfer has ended, in milliseconds. */
export const HIDE_MS = 3000;

/** @type {Readonly<Record<Direction, string>>} */
const ARROWS = { up: "↑", down: "↓", copy: "⇄" };

/**
 * @param {Direction} direction
 * @returns {string}
 */
export function arrowFor(direction) {
    return ARROWS[direction];
}

/**
 * What a row shows for a message: the bar's maximum (1 for an unknown or empty total, so the
 * bar is never undefined) and value, and the average speed since the start.
 * @param {Progress} progress
 * @param {number} elapsedMs time since the transfer started
 * @param {string} [lang] the interface language
 * @returns {RowState}
 */
export function rowState(progress, elapsedMs, lang) {
    const seconds = Math.max(elapsedMs / 1000, 0.001);
    const speed = formatSize(Math.round(progress.done / seconds), lang);
    return {
        max: progress.total === 0 ? 1 : progress.total,
        value: progress.done,
        speed: tr("{speed}/sn", { speed }, lang),
    };
}

/**
 * A row's redraw limit. The returned function takes each message with the time it arrived
 * and gives the row's new state, or null when the message is skipped: it came within
 * `REDRAW_MS` of the last drawn one and the transfer has not yet reached its total.
 * @param {number} startedAt the transfer's start, on the clock the messages' times use
 * @param {string} [lang] the interface language
 * @returns {(progress: Progress, now: number) => RowState | null}
 */
export function redrawLimit(startedAt, lang) {
    /** @type {number | null} */
    let lastDrawn = null;
    return (progress, now) => {
        const final = progress.done >= progress.total;
        if (lastDrawn !== null && now - lastDrawn < REDRAW_MS && !final) return null;
        lastDrawn = now;
        return rowState(progress, now - startedAt, lang);
    };
}

/**
 * The toast of a failed transfer: its name and the error's text (a failed command rejects
 * with its text; anything else thrown is shown by its message or as text).
 * @param {string} name
 * @param {unknown} reason
 * @returns {string}
 */
export function failureText(name, reason) {
    const error = reason instanceof Error ? reason.message : String(reason);
    return tr("{name}: {error}", { name, error });
}
