// The order in which transfers start: per queue at most the limit at once, the rest in order.
import assert from "node:assert/strict";
import { test } from "node:test";

import { queueLimit, TransferQueue } from "../../../ui/js/browser/transfer-queue.js";

/**
 * Runs steps on one queue and gives what each started.
 * @typedef {["add", string, number, number] | ["end", number, number] | ["refill", number]} Step
 * @param {Step[]} steps
 * @returns {number[][]}
 */
function play(steps) {
    const queue = new TransferQueue();
    return steps.map((step) => {
        if (step[0] === "add") return queue.add(step[1], step[2], step[3]);
        if (step[0] === "end") return queue.end(step[1], step[2]);
        return queue.refill(step[1]);
    });
}

test("which transfers start, and when", () => {
    /** @type {[string, Step[], number[][]][]} */
    const cases = [
        [
            "five with a limit of 2: two start, three wait",
            [
                ["add", "s", 1, 2],
                ["add", "s", 2, 2],
                ["add", "s", 3, 2],
                ["add", "s", 4, 2],
                ["add", "s", 5, 2],
            ],
            [[1], [2], [], [], []],
        ],
        [
            "an ended one gives its place to the first waiting one, in order",
            [
                ["add", "s", 1, 2],
                ["add", "s", 2, 2],
                ["add", "s", 3, 2],
                ["add", "s", 4, 2],
                ["end", 2, 2],
                ["end", 1, 2],
                ["end", 3, 2],
            ],
            [[1], [2], [], [], [3], [4], []],
        ],
        [
            "a waiting one that ends never starts and frees no place",
            [
                ["add", "s", 1, 1],
                ["add", "s", 2, 1],
                ["add", "s", 3, 1],
                ["end", 2, 1],
                ["end", 1, 1],
            ],
            [[1], [], [], [], [3]],
        ],
        [
            "each session has its own places",
            [
                ["add", "a", 1, 1],
                ["add", "a", 2, 1],
                ["add", "b", 3, 1],
                ["end", 3, 1],
                ["end", 1, 1],
            ],
            [[1], [], [3], [], [2]],
        ],
        [
            "a higher limit starts waiting ones of every session",
            [
                ["add", "a", 1, 1],
                ["add", "a", 2, 1],
                ["add", "a", 3, 1],
                ["add", "b", 4, 1],
                ["add", "b", 5, 1],
                ["refill", 2],
            ],
            [[1], [], [], [4], [], [2, 5]],
        ],
        [
            "a lower limit stops nothing: the next starts once the running are below it",
            [
                ["add", "s", 1, 3],
                ["add", "s", 2, 3],
                ["add", "s", 3, 3],
                ["add", "s", 4, 1],
                ["end", 1, 1],
                ["end", 2, 1],
                ["end", 3, 1],
            ],
            [[1], [2], [3], [], [], [], [4]],
        ],
        [
            "an unknown or already ended id changes nothing",
            [
                ["add", "s", 1, 1],
                ["add", "s", 2, 1],
                ["end", 9, 1],
                ["end", 1, 1],
                ["end", 1, 1],
            ],
            [[1], [], [], [2], []],
        ],
        [
            "a session emptied and used again starts afresh",
            [
                ["add", "s", 1, 1],
                ["end", 1, 1],
                ["add", "s", 2, 1],
            ],
            [[1], [], [2]],
        ],
    ];
    for (const [what, steps, want] of cases) assert.deepEqual(play(steps), want, what);
});

test("waiting tells a queued transfer from a running or ended one", () => {
    const queue = new TransferQueue();
    queue.add("s", 1, 1);
    queue.add("s", 2, 1);
    assert.deepEqual([queue.waiting(1), queue.waiting(2), queue.waiting(3)], [false, true, false]);
    queue.end(1, 1);
    assert.deepEqual([queue.waiting(1), queue.waiting(2)], [false, false]);
});

test("the limit is the stored whole number from 1 to 8, else 4", () => {
    /** @type {[unknown, number][]} */
    const cases = [
        [1, 1],
        [2, 2],
        [8, 8],
        [4, 4],
        [0, 4],
        [9, 4],
        [-1, 4],
        [2.5, 4],
        ["2", 4],
        [null, 4],
        [undefined, 4],
        [NaN, 4],
        [Infinity, 4],
    ];
    for (const [stored, limit] of cases) assert.equal(queueLimit(stored), limit, String(stored));
});
