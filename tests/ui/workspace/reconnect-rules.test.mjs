// When a lost tab tries again: the pauses, the window's visibility, the user's button and a
// changed host key.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

const { Reconnector, retryPauseMs, stopsRetrying } =
    await import("../../../ui/js/workspace/reconnect-rules.js");

/** A clock and timers that move only when told. */
function fakeTime() {
    let now = 0;
    /** @type {{ at: number, fn: () => void, id: number }[]} */
    let timers = [];
    let next = 1;
    return {
        now: () => now,
        setTimer: (/** @type {() => void} */ fn, /** @type {number} */ ms) => {
            const id = next++;
            timers.push({ at: now + ms, fn, id });
            return id;
        },
        clearTimer: (/** @type {unknown} */ id) => {
            timers = timers.filter((t) => t.id !== id);
        },
        /** Moves the clock on by `ms`, running the timers due on the way. */
        async advance(/** @type {number} */ ms) {
            const end = now + ms;
            for (;;) {
                timers.sort((a, b) => a.at - b.at);
                const first = timers[0];
                if (!first || first.at > end) break;
                timers.shift();
                now = first.at;
                first.fn();
                await settle();
            }
            now = end;
        },
        pending: () => timers.length,
    };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

/**
 * A reconnector whose connects answer from `answers` in turn (a string connects, an Error fails).
 * @param {(string | Error)[]} answers
 */
function make(answers, hidden = false) {
    const time = fakeTime();
    const log = {
        /** @type {number[]} when each connect was made */
        tries: /** @type {number[]} */ ([]),
        /** @type {string[]} */
        connected: /** @type {string[]} */ ([]),
        /** @type {unknown[]} */
        stopped: /** @type {unknown[]} */ ([]),
        hidden,
    };
    const r = new Reconnector({
        connect: async () => {
            log.tries.push(time.now());
            const answer = answers.shift() ?? new Error("refused");
            if (answer instanceof Error) throw answer.message;
            return answer;
        },
        isHidden: () => log.hidden,
        connected: (id) => log.connected.push(id),
        stopped: (e) => log.stopped.push(e),
        changed: () => {},
        now: time.now,
        setTimer: time.setTimer,
        clearTimer: time.clearTimer,
    });
    return { r, time, log };
}

describe("reconnect schedule", () => {
    test("pauses grow 1, 2, 4, 8, 16 s and then stay at 30 s", () => {
        assert.deepEqual(
            Array.from({ length: 9 }, (_, i) => retryPauseMs(i)),
            [1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000, 30000],
        );
    });

    test("only a changed host key ends the retries", () => {
        const cases = [
            ["HOST KEY CHANGED for 127.0.0.1:22 …", true],
            ["Connection refused", false],
            ["connection to h:22 timed out", false],
            ["authentication failed", false],
            ["the HOST KEY CHANGED", false],
        ];
        for (const [text, stops] of cases) assert.equal(stopsRetrying(text), stops, String(text));
    });

    test("attempts follow the pauses until one connects", async () => {
        const { r, time, log } = make([
            new Error("refused"),
            new Error("refused"),
            new Error("refused"),
            "s-new",
        ]);
        await time.advance(60_000);
        assert.deepEqual(log.tries, [1000, 3000, 7000, 15000]);
        assert.deepEqual(log.connected, ["s-new"]);
        assert.equal(r.state, "connected");
        assert.equal(time.pending(), 0, "no timer is left after connecting");
    });

    test("a hidden window makes no attempt until it is visible again", async () => {
        const { r, time, log } = make(["s-new"], true);
        await time.advance(120_000);
        assert.deepEqual(log.tries, []);
        assert.equal(r.state, "paused");
        log.hidden = false;
        r.visibilityChanged();
        await settle();
        assert.deepEqual(log.tries, [120_000]);
        assert.deepEqual(log.connected, ["s-new"]);
    });

    test("a visibility change during a pause does not cut it short", async () => {
        const { r, time, log } = make(["s-new"]);
        await time.advance(500);
        r.visibilityChanged();
        await settle();
        assert.deepEqual(log.tries, []);
        await time.advance(500);
        assert.deepEqual(log.tries, [1000]);
    });

    test("a changed host key stops the retries; the button still tries once more", async () => {
        const { r, time, log } = make([
            new Error("refused"),
            new Error("HOST KEY CHANGED for h:22"),
            "s-new",
        ]);
        await time.advance(600_000);
        assert.deepEqual(log.tries, [1000, 3000]);
        assert.equal(r.state, "stopped");
        assert.deepEqual(log.stopped, ["HOST KEY CHANGED for h:22"]);
        assert.equal(time.pending(), 0);
        r.retryNow();
        await settle();
        assert.deepEqual(log.connected, ["s-new"]);
    });

    test("the button tries at once and keeps the growing pauses after it", async () => {
        const { r, time, log } = make([new Error("refused"), new Error("refused"), "s-new"]);
        await time.advance(200);
        r.retryNow();
        await settle();
        assert.deepEqual(log.tries, [200]);
        assert.equal(time.pending(), 1, "the pause before the next attempt, and only it");
        await time.advance(60_000);
        assert.deepEqual(log.tries, [200, 2200, 6200]);
        assert.deepEqual(log.connected, ["s-new"]);
    });

    test("after dispose nothing runs and a late success is ignored", async () => {
        const slow = fakeTime();
        /** @type {(id: string) => void} */
        let answer = () => {};
        const connected = /** @type {string[]} */ ([]);
        const r = new Reconnector({
            connect: () => new Promise((resolve) => (answer = resolve)),
            isHidden: () => false,
            connected: (id) => connected.push(id),
            stopped: () => {},
            changed: () => {},
            now: slow.now,
            setTimer: slow.setTimer,
            clearTimer: slow.clearTimer,
        });
        await slow.advance(1000);
        assert.equal(r.state, "trying");
        r.dispose();
        answer("late");
        await settle();
        assert.deepEqual(connected, []);
        assert.equal(r.state, "disposed");
        assert.equal(slow.pending(), 0);
    });
});
