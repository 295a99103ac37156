// When a lost tab tries to connect again: a growing pause between attempts (1, 2, 4, 8, 16 s,
// then every 30 s), only while its window is visible, and never again after a host-key change.
// Pure: connecting, the clock and the page's visibility are parameters.

/** The pauses before the first, second, … attempt, in seconds; the last one repeats. */
export const RETRY_PAUSES_S = [1, 2, 4, 8, 16, 30];

/**
 * The pause before an attempt.
 * @param {number} attempt 0 for the first attempt after the loss
 * @returns {number} milliseconds
 */
export function retryPauseMs(attempt) {
    const at = Math.min(Math.max(0, Math.floor(attempt)), RETRY_PAUSES_S.length - 1);
    return RETRY_PAUSES_S[at] * 1000;
}

/**
 * Whether a failed connect ends the retries: the server's host key changed, which needs the
 * user's decision, not another attempt.
 * @param {unknown} error the connect's error text
 */
export function stopsRetrying(error) {
    return String(error).startsWith("HOST KEY CHANGED");
}

/**
 * @typedef {"waiting" | "paused" | "trying" | "connected" | "stopped" | "disposed"} ReconnectState
 *   waiting: a pause runs; paused: the pause ended while the window was hidden; trying: a
 *   connect is under way; connected and stopped: done; disposed: given up by its owner
 * @typedef {object} ReconnectDeps
 * @property {() => Promise<string>} connect connects again; resolves with the new session id
 * @property {() => boolean} isHidden whether the window is hidden now
 * @property {(sessionId: string) => void} connected the new session, once
 * @property {(error: unknown) => void} stopped a connect failed in a way that ends the retries
 * @property {() => void} changed the state, the next attempt's time or the last error changed
 * @property {() => number} [now] the clock, in milliseconds
 * @property {(fn: () => void, ms: number) => unknown} [setTimer]
 * @property {(timer: unknown) => void} [clearTimer]
 */

/** Tries to connect again after a loss, by the schedule, until it succeeds or must stop. */
export class Reconnector {
    /** @param {ReconnectDeps} deps */
    constructor(deps) {
        this.deps = deps;
        this.now = deps.now ?? (() => Date.now());
        this.setTimer = deps.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
        this.clearTimer = deps.clearTimer ?? ((timer) => clearTimeout(/** @type {any} */ (timer)));
        /** @type {ReconnectState} */
        this.state = "waiting";
        /** attempts made so far */
        this.attempts = 0;
        /** @type {number | null} when the next attempt is due (clock milliseconds), while waiting */
        this.dueAt = null;
        /** @type {unknown} the last attempt's error, if it failed */
        this.lastError = null;
        /** @type {unknown} */
        this.timer = null;
        this.wait();
    }

    /** Starts the pause before the next attempt. */
    wait() {
        const pause = retryPauseMs(this.attempts);
        this.state = "waiting";
        this.dueAt = this.now() + pause;
        this.timer = this.setTimer(() => {
            this.timer = null;
            this.due();
        }, pause);
        this.deps.changed();
    }

    /** The pause is over: try now, or once the window is visible again. */
    due() {
        if (this.state !== "waiting") return;
        if (this.deps.isHidden()) {
            this.state = "paused";
            this.dueAt = null;
            this.deps.changed();
            return;
        }
        void this.attempt();
    }

    /** The window's visibility changed: a pause that ended while it was hidden ends now. */
    visibilityChanged() {
        if (this.state === "paused" && !this.deps.isHidden()) void this.attempt();
    }

    /** The user asked to connect now: the pause (or the wait for visibility) is cut short. */
    retryNow() {
        if (this.state !== "waiting" && this.state !== "paused" && this.state !== "stopped") return;
        if (this.timer !== null) this.clearTimer(this.timer);
        this.timer = null;
        void this.attempt();
    }

    async attempt() {
        this.state = "trying";
        this.dueAt = null;
        this.attempts++;
        this.deps.changed();
        /** @type {string} */
        let sessionId;
        try {
            sessionId = await this.deps.connect();
        } catch (error) {
            if (this.state !== "trying") return;
            this.lastError = error;
            if (stopsRetrying(error)) {
                this.state = "stopped";
                this.deps.changed();
                this.deps.stopped(error);
                return;
            }
            this.wait();
            return;
        }
        if (this.state !== "trying") return;
        this.state = "connected";
        this.lastError = null;
        this.deps.changed();
        this.deps.connected(sessionId);
    }

    /**
     * Gives up: no further attempt, and the outcome of a connect still under way is ignored
     * (its owner's `connect` ends a session that comes too late).
     */
    dispose() {
        if (this.timer !== null) this.clearTimer(this.timer);
        this.timer = null;
        this.state = "disposed";
    }
}
