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
