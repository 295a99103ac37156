// The decisions of a transfer's row that need no page: its direction arrow, which progress
// messages are drawn (at most one per 100 ms, never skipping the one that reaches the total),
// the bar's range, the average and momentary speed and the time left, the failure text and
// whether a failure was a cancel. Pure.

import { formatSize } from "../foundation/format.js";
import { tr } from "../foundation/i18n.js";

/** @typedef {"up" | "down" | "copy"} Direction */
/** @typedef {import("../foundation/api.js").Progress} Progress */
/**
 * @typedef {{ max: number, value: number, speed: string, now: string, left: string }} RowState
 * `speed` is the average since the start; `now` the momentary speed and `left` the time left
 * at that speed, both "" while unknown.
 * @typedef {{ at: number, done: number }} Sample
 */

/** Least time between two redraws of one row, in milliseconds. */
export const REDRAW_MS = 100;

/** The span of the momentary speed, in milliseconds. */
export const SPEED_WINDOW_MS = 3000;

/** The failure text of a cancelled transfer command. */
export const CANCELLED = "transfer cancelled";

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
 * bar is never undefined) and value, the average speed since the start and, given the
 * momentary rate, that speed and the time left at it.
 * @param {Progress} progress
 * @param {number} elapsedMs time since the transfer started
 * @param {string} [lang] the interface language
 * @param {number | null} [rate] the momentary speed in bytes per second; null while unknown
 * @returns {RowState}
 */
export function rowState(progress, elapsedMs, lang, rate = null) {
    const seconds = Math.max(elapsedMs / 1000, 0.001);
    const speed = formatSize(Math.round(progress.done / seconds), lang);
    return {
        max: progress.total === 0 ? 1 : progress.total,
        value: progress.done,
        speed: tr("{speed}/sn", { speed }, lang),
        now: rate === null ? "" : tr("anlık {speed}/sn", { speed: formatSize(Math.round(rate), lang) }, lang),
        left: rate === null ? "" : timeLeft(progress.total - progress.done, rate, lang),
    };
}

/**
 * The time left for the bytes still to move at a rate: whole seconds rounded up, then
 * minutes and seconds, then hours and minutes; "" when nothing is left or nothing moves.
 * @param {number} remaining bytes
 * @param {number} rate bytes per second
 * @param {string} [lang]
 * @returns {string}
 */
export function timeLeft(remaining, rate, lang) {
    if (!(remaining > 0) || !(rate > 0)) return "";
    const total = Math.ceil(remaining / rate);
    if (!Number.isFinite(total)) return "";
    const h = Math.floor(total / 3600);
    const m = Math.floor((total % 3600) / 60);
    const s = total % 60;
    if (h > 0) return tr("{h} sa {m} dk kaldı", { h, m }, lang);
    if (m > 0) return tr("{m} dk {s} sn kaldı", { m, s }, lang);
    return tr("{s} sn kaldı", { s }, lang);
}

/**
 * The momentary speed over a sliding window: the bytes moved since the newest sample at or
 * before the window's start (else the oldest sample) divided by the time since it. A
 * transfer that stalls thus falls towards 0 as time passes without samples.
 * @param {readonly Sample[]} samples oldest first
 * @param {number} now
 * @param {number} [windowMs]
 * @returns {number | null} bytes per second; null with no sample or no time since the base
 */
export function momentaryRate(samples, now, windowMs = SPEED_WINDOW_MS) {
    if (samples.length === 0) return null;
    let base = 0;
    while (base + 1 < samples.length && samples[base + 1].at <= now - windowMs) base++;
    const span = now - samples[base].at;
    if (span <= 0) return null;
    const moved = samples[samples.length - 1].done - samples[base].done;
    return Math.max(moved, 0) / (span / 1000);
}

/**
 * A row's speed meter: keeps the samples the window needs, from the start at 0 bytes on.
 * @param {number} startedAt
 * @param {number} [windowMs]
 */
export function speedMeter(startedAt, windowMs = SPEED_WINDOW_MS) {
    /** @type {Sample[]} */
    const samples = [{ at: startedAt, done: 0 }];
    /** @param {number} now */
    const trim = (now) => {
        while (samples.length > 1 && samples[1].at <= now - windowMs) samples.shift();
    };
    return {
        /**
         * @param {number} done
         * @param {number} now
         */
        add(done, now) {
            samples.push({ at: now, done });
            trim(now);
        },
        /** @param {number} now @returns {number | null} */
        rate(now) {
            trim(now);
            return momentaryRate(samples, now, windowMs);
        },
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
    return rowMeter(startedAt, lang).take;
}

/**
 * A row's redraw limit (`take`, as `redrawLimit`) and its redraw without a message (`tick`),
 * so a stalled transfer's momentary speed falls and its time left grows.
 * @param {number} startedAt
 * @param {string} [lang]
 */
export function rowMeter(startedAt, lang) {
    /** @type {number | null} */
    let lastDrawn = null;
    /** @type {Progress | null} */
    let last = null;
    const meter = speedMeter(startedAt);
    /**
     * @param {Progress} progress
     * @param {number} now
     */
    const state = (progress, now) => {
        lastDrawn = now;
        const final = progress.done >= progress.total;
        return rowState(progress, now - startedAt, lang, final ? null : meter.rate(now));
    };
    return {
        /**
         * @param {Progress} progress
         * @param {number} now
         * @returns {RowState | null}
         */
        take(progress, now) {
            meter.add(progress.done, now);
            last = progress;
            const final = progress.done >= progress.total;
            if (lastDrawn !== null && now - lastDrawn < REDRAW_MS && !final) return null;
            return state(progress, now);
        },
        /**
         * The state at a moment without a new message; null before the first one.
         * @param {number} now
         * @returns {RowState | null}
         */
        tick(now) {
            return last === null ? null : state(last, now);
        },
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

/**
 * Whether a transfer's failure is its cancel: the command's text for it, as it rejects.
 * @param {unknown} reason
 * @returns {boolean}
 */
export function isCancelled(reason) {
    const error = reason instanceof Error ? reason.message : String(reason);
    return error === CANCELLED;
}
