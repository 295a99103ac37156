// The metrics poll registry: one entry per server with an open tab, polled together by one
// shared timer. Pure: running the command, the clock, the page's visibility and the
// announcement of a reading are parameters, so the registry runs outside the page.

import { shq } from "../foundation/paths.js";
import { DEFAULT_SETTINGS } from "../foundation/settings.js";
import { HISTORY_LENGTH, METRICS_SCRIPT, computeRates, parseMetrics } from "./metrics-probe.js";

/**
 * @typedef {import("./metrics-panel.js").MetricsState} MetricsState
 * @typedef {{ sessionId: string, state: MetricsState, busy: boolean }} MetricsEntry
 * @typedef {{ setInterval: (fn: () => void, ms: number) => number, clearInterval: (id: number) => void,
 *             setTimeout: (fn: () => void, ms: number) => number, clearTimeout: (id: number) => void }} Timers
 *   the page's timers, whose handles are numbers
 * @typedef {object} RegistryDeps
 * @property {(sessionId: string, cmd: string) => Promise<string>} exec runs a command line on the session
 * @property {() => number} intervalMs the poll interval, read each time the timer starts; kept
 *     within bounds by `pollPeriodMs`
 * @property {() => boolean} isHidden whether the page is hidden (polls are skipped then)
 * @property {(serverId: string) => void} announce told after every poll of a registered server
 * @property {Timers} [timers]
 * @property {number} [timeoutMs]
 */

export const METRICS_COMMAND = `sh -c ${shq(METRICS_SCRIPT)}`;
export const ANSWER_TIMEOUT_MS = 10000;
export const MIN_PERIOD_MS = 1000;
export const MAX_PERIOD_MS = 24 * 60 * 60 * 1000;

/**
 * The timer's period for a poll interval taken from the settings, which are stored as they
 * come: a value that is not a positive number (a stored 0, a negative number, text, NaN) gives
 * the default, so a bad setting never makes the polls run back to back; others are kept
 * between 1 s and a day (longer periods overflow the timers).
 * @param {unknown} ms
 * @returns {number}
 */
export function pollPeriodMs(ms) {
    if (typeof ms !== "number" || !Number.isFinite(ms) || ms <= 0) return DEFAULT_SETTINGS.metricsSec * 1000;
    return Math.min(Math.max(ms, MIN_PERIOD_MS), MAX_PERIOD_MS);
}

/**
 * @param {unknown} reason
 * @returns {string}
 */
function errorText(reason) {
    if (typeof reason === "string") return reason;
    if (reason instanceof Error) return reason.message;
    return String(reason);
}

/**
 * Folds a new reading into the state: rates from the previous sample (when both allow it),
 * the history trimmed to its length, the error cleared.
 * @param {MetricsState} state
 * @param {import("./metrics-probe.js").MetricsSample} sample
 */
export function applySample(state, sample) {
    const rates = state.sample ? computeRates(state.sample, sample) : null;
    state.rates = rates;
    if (rates) {
        state.hist.push(rates);
        if (state.hist.length > HISTORY_LENGTH) state.hist.splice(0, state.hist.length - HISTORY_LENGTH);
    }
    state.sample = sample;
    state.error = null;
}

/** @returns {MetricsState} */
const emptyState = () => ({ sample: null, rates: null, hist: [], error: null });

/** @param {RegistryDeps} deps */
export function createMetricsRegistry(deps) {
    const timers = deps.timers ?? globalThis;
    const timeoutMs = deps.timeoutMs ?? ANSWER_TIMEOUT_MS;
    /** @type {Map<string, MetricsEntry>} */
    const entries = new Map();
    /** @type {number | null} */
    let timer = null;

    function startTimer() {
        timer = timers.setInterval(() => {
            for (const id of [...entries.keys()]) void poll(id);
        }, pollPeriodMs(deps.intervalMs()));
    }

    function stopTimer() {
        if (timer !== null) timers.clearInterval(timer);
        timer = null;
    }

    /**
     * Waits for the command's answer or the time-out, whichever comes first. The busy mark
     * stays until the command itself settles, so a slow server is not asked again meanwhile.
     * @param {MetricsEntry} entry
     * @returns {Promise<string>}
     */
    function ask(entry) {
        entry.busy = true;
        /** @type {Promise<string>} */
        let call;
        try {
            call = Promise.resolve(deps.exec(entry.sessionId, METRICS_COMMAND));
        } catch (reason) {
            call = Promise.reject(reason);
        }
        const done = () => {
            entry.busy = false;
        };
        call.then(done, done);
        /** @type {(reason: string) => void} */
        let expire = () => {};
        /** @type {Promise<never>} */
        const timeout = new Promise((_, reject) => {
            expire = reject;
        });
        const limit = timers.setTimeout(() => expire("timeout"), timeoutMs);
        return Promise.race([call, timeout]).finally(() => timers.clearTimeout(limit));
    }

    /** @param {string} serverId */
    async function poll(serverId) {
        const entry = entries.get(serverId);
        if (!entry || entry.busy || deps.isHidden()) return;
        try {
            applySample(entry.state, parseMetrics(await ask(entry)));
        } catch (reason) {
            entry.state.error = errorText(reason);
        }
        // A poll that outlived its entry (tab closed or reopened) updates only the old state.
        if (entries.get(serverId) === entry) deps.announce(serverId);
    }

    return {
        /**
         * Registers a server with an empty state (replacing an earlier entry), starts the
         * shared timer when none runs, and polls the server at once.
         * @param {string} serverId
         * @param {string} sessionId
         */
        start(serverId, sessionId) {
            entries.set(serverId, { sessionId, state: emptyState(), busy: false });
            if (timer === null) startTimer();
            void poll(serverId);
        },
        /** @param {string} serverId */
        stop(serverId) {
            entries.delete(serverId);
            if (entries.size === 0) stopTimer();
        },
        /**
         * @param {string} serverId
         * @returns {MetricsState | undefined}
         */
        state(serverId) {
            return entries.get(serverId)?.state;
        },
        /** Starts the running timer again with the current interval; states are kept. */
        restartTimer() {
            if (timer === null) return;
            stopTimer();
            startTimer();
        },
        poll,
        /** @returns {boolean} whether the shared timer runs */
        ticking: () => timer !== null,
    };
}
