// Decisions of a transfer's row: the arrows, the redraw limit, the bar's range, the average
// speed and the failure text.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

globalThis.__OS_LANG__ = "tr-TR";
const rules = await import("../../../ui/js/browser/transfer-rules.js");

test("each direction has its arrow", () => {
    /** @type {[import("../../../ui/js/browser/transfer-rules.js").Direction, string][]} */
    const cases = [
        ["up", "↑"],
        ["down", "↓"],
        ["copy", "⇄"],
    ];
    for (const [direction, arrow] of cases) assert.equal(rules.arrowFor(direction), arrow, direction);
});

describe("redraw limit", () => {
    const T0 = 1_700_000_000_000;
    /**
     * Feeds messages (time after the start, done, total) through one limit.
     * @param {[number, number, number][]} messages
     * @returns {(number | null)[]} the drawn `done` of each message, null when skipped
     */
    function feed(messages) {
        const draw = rules.redrawLimit(T0, "tr");
        return messages.map(([at, done, total]) => draw({ done, total }, T0 + at)?.value ?? null);
    }

    test("which messages are drawn", () => {
        /** @type {[string, [number, number, number][], (number | null)[]][]} */
        const cases = [
            ["the first message is drawn at once", [[0, 10, 100]], [10]],
            [
                "messages within 100 ms of the last drawn one are skipped",
                [
                    [0, 10, 100],
                    [50, 20, 100],
                    [99, 30, 100],
                    [100, 40, 100],
                ],
                [10, null, null, 40],
            ],
            [
                "the limit counts from the last drawn message, not the last message",
                [
                    [0, 1, 100],
                    [60, 2, 100],
                    [120, 3, 100],
                    [170, 4, 100],
                    [220, 5, 100],
                ],
                [1, null, 3, null, 5],
            ],
            [
                "all messages within 100 ms still end on the last state",
                [
                    [0, 25, 100],
                    [10, 50, 100],
                    [20, 75, 100],
                    [30, 100, 100],
                ],
                [25, null, null, 100],
            ],
            [
                "a total of 0 makes every message final",
                [
                    [0, 5, 0],
                    [1, 9, 0],
                ],
                [5, 9],
            ],
            [
                "done past an announced total is drawn",
                [
                    [0, 10, 20],
                    [5, 30, 20],
                ],
                [10, 30],
            ],
        ];
        for (const [what, messages, want] of cases) assert.deepEqual(feed(messages), want, what);
    });
});

test("the bar's range", () => {
    /** @type {[number, number, number, number][]} */
    const cases = [
        // done, total, max, value
        [0, 100, 100, 0],
        [40, 100, 100, 40],
        [100, 100, 100, 100],
        [0, 0, 1, 0],
        [7, 0, 1, 7],
    ];
    for (const [done, total, max, value] of cases) {
        const state = rules.rowState({ done, total }, 1000, "tr");
        assert.deepEqual([state.max, state.value], [max, value], `${done}/${total}`);
    }
});

test("the speed is the average since the start, formatted per language", () => {
    /** @type {[number, number, string, string][]} */
    const cases = [
        // done, elapsed ms, language, text
        [1024, 1000, "tr", "1,0 KB/sn"],
        [1024, 1000, "en", "1.0 KB/s"],
        [10 * 1048576, 4000, "tr", "2,5 MB/sn"],
        [500, 2000, "tr", "250 B/sn"],
        // Rounded to a whole number of bytes.
        [1000, 3000, "en", "333 B/s"],
        [0, 5000, "tr", "0 B/sn"],
        // No time elapsed counts as 1 ms, never a division by zero.
        [3, 0, "en", "2.9 KB/s"],
        [3, -5, "en", "2.9 KB/s"],
    ];
    for (const [done, elapsed, lang, text] of cases)
        assert.equal(
            rules.rowState({ done, total: done }, elapsed, lang).speed,
            text,
            `${done} in ${elapsed}`,
        );
});

test("the failure text is the name and the error's text", () => {
    /** @type {[unknown, string][]} */
    const cases = [
        ["scp: No such file or directory", "a.txt: scp: No such file or directory"],
        [new Error("session not found (disconnected?)"), "a.txt: session not found (disconnected?)"],
        // A placeholder inside the error text stays as it is.
        ["bad {name}", "a.txt: bad {name}"],
    ];
    for (const [reason, text] of cases) assert.equal(rules.failureText("a.txt", reason), text);
});

describe("momentary speed", () => {
    test("over the window: the bytes since the newest sample at or before its start", () => {
        /** @type {[string, [number, number][], number, number | null][]} */
        const cases = [
            // samples (at, done), now, bytes per second
            ["no sample", [], 1000, null],
            ["no time since the only sample", [[1000, 0]], 1000, null],
            [
                "a steady 1000 B/s",
                [
                    [0, 0],
                    [1000, 1000],
                    [2000, 2000],
                    [3000, 3000],
                    [4000, 4000],
                ],
                4000,
                1000,
            ],
            [
                "only the last 3 s count: the slow start is forgotten",
                [
                    [0, 0],
                    [1000, 100],
                    [2000, 200],
                    [3000, 3200],
                    [4000, 6200],
                    [5000, 9200],
                ],
                5000,
                3000,
            ],
            [
                "a stall falls towards 0 as time passes without samples",
                [
                    [0, 0],
                    [1000, 3000],
                    [2000, 6000],
                ],
                8000,
                0,
            ],
            [
                "the stall's own window: 6000 B over the 3 s since the sample before it",
                [
                    [0, 0],
                    [1000, 3000],
                    [2000, 6000],
                ],
                3000,
                2000,
            ],
            [
                "a long gap before the first sample in the window spans the gap",
                [
                    [0, 0],
                    [10000, 5000],
                ],
                10000,
                500,
            ],
            [
                "done going back (a restart) counts as nothing moved",
                [
                    [0, 500],
                    [1000, 100],
                ],
                1000,
                0,
            ],
        ];
        for (const [what, samples, now, rate] of cases)
            assert.equal(
                rules.momentaryRate(
                    samples.map(([at, done]) => ({ at, done })),
                    now,
                    3000,
                ),
                rate,
                what,
            );
    });

    test("the meter keeps what its window needs, from 0 bytes at the start", () => {
        const meter = rules.speedMeter(1000, 3000);
        assert.equal(meter.rate(1000), null);
        meter.add(2000, 2000);
        assert.equal(meter.rate(2000), 2000);
        for (let s = 3; s <= 20; s++) meter.add(2000 * (s - 1) + (s > 10 ? 8000 * (s - 10) : 0), s * 1000);
        // From 10 s on, 10000 B a second.
        assert.equal(meter.rate(20000), 10000);
        // Then nothing for 2 s: the 10000 B since the sample at 19 s over the 3 s since it.
        assert.equal(meter.rate(22000), 10000 / 3);
    });

    test("a row shows the momentary speed and the time left at it, until the total is reached", () => {
        const T0 = 1_000_000;
        const meter = rules.rowMeter(T0, "en");
        meter.take({ done: 1000, total: 10000 }, T0 + 1000);
        const state = meter.take({ done: 4000, total: 10000 }, T0 + 2000);
        assert.deepEqual(state && [state.speed, state.now, state.left], [
            "2.0 KB/s",
            "now 2.0 KB/s",
            "3s left",
        ]);
        // Nothing more: the tick lowers the speed and raises the time left, down to no speed
        // and no time once the window holds no progress.
        /** @type {[number, string, string][]} */
        const ticks = [
            [4000, "now 1000 B/s", "6s left"],
            [5000, "now 0 B/s", ""],
        ];
        for (const [at, now, left] of ticks) {
            const stalled = meter.tick(T0 + at);
            assert.deepEqual(stalled && [stalled.now, stalled.left], [now, left], `at ${at}`);
        }
        const final = meter.take({ done: 10000, total: 10000 }, T0 + 6010);
        assert.deepEqual(final && [final.now, final.left], ["", ""]);
        assert.equal(rules.rowMeter(T0, "en").tick(T0 + 500), null, "no tick before a message");
    });
});

test("the time left, rounded up, per language", () => {
    /** @type {[number, number, string, string][]} */
    const cases = [
        // remaining bytes, bytes per second, language, text
        [1000, 1000, "tr", "1 sn kaldı"],
        [1001, 1000, "en", "2s left"],
        [59000, 1000, "tr", "59 sn kaldı"],
        [60000, 1000, "en", "1m 0s left"],
        [125500, 1000, "tr", "2 dk 6 sn kaldı"],
        [3600000, 1000, "en", "1h 0m left"],
        [7_530_000, 1000, "tr", "2 sa 5 dk kaldı"],
        // Nothing left, or nothing moving: no time shown.
        [0, 1000, "en", ""],
        [-5, 1000, "en", ""],
        [1000, 0, "en", ""],
        [1000, NaN, "en", ""],
        [Number.MAX_VALUE, Number.MIN_VALUE, "en", ""],
    ];
    for (const [remaining, rate, lang, text] of cases)
        assert.equal(rules.timeLeft(remaining, rate, lang), text, `${remaining} at ${rate}`);
});

test("a cancel is told by the command's exact text", () => {
    /** @type {[unknown, boolean][]} */
    const cases = [
        ["transfer cancelled", true],
        [new Error("transfer cancelled"), true],
        ["Transfer cancelled", false],
        ["transfer cancelled: by peer", false],
        ["scp: No such file or directory", false],
        [undefined, false],
    ];
    for (const [reason, cancelled] of cases)
        assert.equal(rules.isCancelled(reason), cancelled, String(reason));
});
