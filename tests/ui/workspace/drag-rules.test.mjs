// The rules of a drag across windows: the window under the pointer, what each pointer move and
// the release send and show, the ghost's text, and the tab that springs open.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

globalThis.__OS_LANG__ = "tr-TR";
const rules = await import("../../../ui/js/workspace/drag-rules.js");

/**
 * @typedef {import("../../../ui/js/ipc.js").WindowInfo} WindowInfo
 * @typedef {import("../../../ui/js/workspace/drag-rules.js").Hit} Hit
 */

/**
 * A window with a frame of 4 px and a 20 px title bar around its page.
 * @param {string} label
 * @param {number} x inner position, physical pixels
 * @param {number} y
 * @param {number} width inner size, physical pixels
 * @param {number} height
 * @param {number} [scaleFactor]
 * @returns {WindowInfo}
 */
const win = (label, x, y, width, height, scaleFactor = 1) => ({
    label,
    title: label,
    focused: false,
    scaleFactor,
    innerPosition: { x, y },
    innerSize: { width, height },
    outerPosition: { x: x - 4, y: y - 24 },
    outerSize: { width: width + 8, height: height + 28 },
});

// "main" shows its 800×600 page at (100, 100); "w2" lies right of it at (1000, 100).
const one = [win("main", 100, 100, 800, 600), win("w2", 1000, 100, 600, 400)];
// The same at scale factor 2 for both: "main" has an 800×600 CSS viewport of 1600×1200 pixels.
const two = [win("main", 100, 100, 1600, 1200, 2), win("w2", 1800, 100, 1200, 800, 2)];
// "main" at scale 1, "w2" at scale 2.
const mixed = [win("main", 100, 100, 800, 600), win("w2", 1000, 100, 1200, 800, 2)];
const viewport = { width: 800, height: 600 };

describe("hitTest", () => {
    /** @type {[string, {x: number, y: number}, WindowInfo[] | null, Hit][]} */
    const cases = [
        [
            "inside the viewport, geometry unknown",
            { x: 10, y: 20 },
            null,
            { kind: "window", label: "main", x: 10, y: 20 },
        ],
        [
            "inside the viewport, geometry known",
            { x: 799, y: 599 },
            one,
            { kind: "window", label: "main", x: 799, y: 599 },
        ],
        ["outside the viewport, geometry unknown", { x: 900, y: 20 }, null, { kind: "pending" }],
        ["geometry without this window", { x: 900, y: 20 }, [one[1]], { kind: "outside" }],
        ["failed geometry request", { x: 900, y: 20 }, [], { kind: "outside" }],
        [
            "over the other window, scale 1",
            { x: 950, y: 30 },
            one,
            { kind: "window", label: "w2", x: 50, y: 30 },
        ],
        [
            "over the other window, scale 2",
            { x: 900, y: 30 },
            two,
            { kind: "window", label: "w2", x: 50, y: 30 },
        ],
        ["from scale 1 to scale 2", { x: 1000, y: 50 }, mixed, { kind: "window", label: "w2", x: 50, y: 25 }],
        ["the other window's title bar", { x: 950, y: -10 }, one, { kind: "frame" }],
        ["this window's own title bar", { x: 10, y: -10 }, one, { kind: "frame" }],
        ["the other window's title bar, scale 2", { x: 900, y: -5 }, two, { kind: "frame" }],
        [
            "between the windows",
            { x: 850, y: 30 },
            [one[0], win("w2", 1100, 100, 600, 400)],
            { kind: "outside" },
        ],
        ["below every window", { x: 100, y: 900 }, one, { kind: "outside" }],
        ["left of the screen's windows", { x: -200, y: 30 }, one, { kind: "outside" }],
        ["the other window's right border", { x: 1500, y: 30 }, one, { kind: "frame" }],
        ["just past the right border", { x: 1504, y: 30 }, one, { kind: "outside" }],
    ];
    for (const [name, client, geometry, want] of cases) {
        test(name, () => assert.deepEqual(rules.hitTest(client, viewport, "main", geometry), want));
    }

    test("the first other window holding the point wins", () => {
        const stacked = [one[0], win("w2", 1000, 100, 600, 400), win("w3", 1000, 100, 600, 400)];
        assert.deepEqual(rules.hitTest({ x: 950, y: 30 }, viewport, "main", stacked), {
            kind: "window",
            label: "w2",
            x: 50,
            y: 30,
        });
    });
});

describe("moveStep", () => {
    const idle = { target: null, timer: false };
    const overW2 = { target: "w2", timer: false };
    const here = { x: 10, y: 20 };
    /** @type {[string, import("../../../ui/js/workspace/drag-rules.js").SessionState, Hit, boolean, object][]} */
    const cases = [
        [
            "no answer yet: nothing",
            overW2,
            { kind: "pending" },
            false,
            { state: overW2, sends: [], ghost: null, timer: "keep" },
        ],
        [
            "over this window: over, ghost 12 px off the pointer",
            idle,
            { kind: "window", label: "main", x: 10, y: 20 },
            false,
            {
                state: { target: "main", timer: false },
                sends: [{ t: "over", to: "main", x: 10, y: 20, copy: false }],
                ghost: { x: 22, y: 32 },
                timer: "cancel",
            },
        ],
        [
            "from this window to another: leave first, no ghost, Alt copies",
            { target: "main", timer: false },
            { kind: "window", label: "w2", x: 5, y: 6 },
            true,
            {
                state: overW2,
                sends: [
                    { t: "leave", to: "main", x: 0, y: 0, copy: false },
                    { t: "over", to: "w2", x: 5, y: 6, copy: true },
                ],
                ghost: null,
                timer: "cancel",
            },
        ],
        [
            "back from outside: the timer stops, no second leave",
            { target: "w2", timer: true },
            { kind: "window", label: "w2", x: 7, y: 8 },
            false,
            {
                state: overW2,
                sends: [{ t: "over", to: "w2", x: 7, y: 8, copy: false }],
                ghost: null,
                timer: "cancel",
            },
        ],
        [
            "outside: the ghost hides and the timer starts; the target stays",
            overW2,
            { kind: "outside" },
            false,
            { state: { target: "w2", timer: true }, sends: [], ghost: null, timer: "start" },
        ],
        [
            "still outside: the running timer is kept",
            { target: "w2", timer: true },
            { kind: "outside" },
            false,
            { state: { target: "w2", timer: true }, sends: [], ghost: null, timer: "keep" },
        ],
        [
            "over a frame: leave and forget",
            { target: "w2", timer: true },
            { kind: "frame" },
            false,
            {
                state: idle,
                sends: [{ t: "leave", to: "w2", x: 0, y: 0, copy: false }],
                ghost: null,
                timer: "cancel",
            },
        ],
        [
            "over a frame with no target: nothing to leave",
            idle,
            { kind: "frame" },
            false,
            { state: idle, sends: [], ghost: null, timer: "cancel" },
        ],
    ];
    for (const [name, state, hit, alt, want] of cases) {
        test(name, () => assert.deepEqual(rules.moveStep(state, hit, here, alt, "main"), want));
    }
});

describe("releaseSends", () => {
    /** @type {[string, string | null, Hit, boolean, object[]][]} */
    const cases = [
        [
            "over the hovered window: drop",
            "w2",
            { kind: "window", label: "w2", x: 3, y: 4 },
            false,
            [{ t: "drop", to: "w2", x: 3, y: 4, copy: false }],
        ],
        [
            "with Alt: a copying drop",
            "main",
            { kind: "window", label: "main", x: 3, y: 4 },
            true,
            [{ t: "drop", to: "main", x: 3, y: 4, copy: true }],
        ],
        [
            "over another window than the hovered one: leave, then drop",
            "main",
            { kind: "window", label: "w2", x: 3, y: 4 },
            false,
            [
                { t: "leave", to: "main", x: 0, y: 0, copy: false },
                { t: "drop", to: "w2", x: 3, y: 4, copy: false },
            ],
        ],
        [
            "over a frame: leave, no drop",
            "w2",
            { kind: "frame" },
            false,
            [{ t: "leave", to: "w2", x: 0, y: 0, copy: false }],
        ],
        [
            "outside: leave",
            "w2",
            { kind: "outside" },
            true,
            [{ t: "leave", to: "w2", x: 0, y: 0, copy: false }],
        ],
        ["no answer yet and nothing hovered: nothing", null, { kind: "pending" }, false, []],
    ];
    for (const [name, target, hit, alt, want] of cases) {
        test(name, () => assert.deepEqual(rules.releaseSends({ target, timer: false }, hit, alt), want));
    }
});

test("the ghost names the single item, or counts several", () => {
    const src = (/** @type {string[]} */ ...names) => ({
        sessionId: "s",
        serverId: "a",
        dir: "/",
        items: names.map((name) => ({ name, kind: "file" })),
    });
    assert.equal(rules.ghostText(src("notes.txt")), "notes.txt");
    assert.equal(rules.ghostText(src("a", "b", "c")), "3 öğe");
});

describe("springStep", () => {
    /** @type {[string, number, number, number, { change: boolean, spring: number }][]} */
    const cases = [
        ["onto another tab: it springs", -1, 1, 0, { change: true, spring: 1 }],
        [
            "still on the same tab: nothing changes (its timer runs on)",
            1,
            1,
            0,
            { change: false, spring: -1 },
        ],
        ["onto the active tab: no spring", 1, 0, 0, { change: true, spring: -1 }],
        ["away from the tabs: the timer stops", 1, -1, 0, { change: true, spring: -1 }],
        ["onto a tab with the home view shown", -1, 0, -1, { change: true, spring: 0 }],
        ["nowhere to nowhere", -1, -1, 0, { change: false, spring: -1 }],
    ];
    for (const [name, remembered, hovered, active, want] of cases) {
        test(name, () => assert.deepEqual(rules.springStep(remembered, hovered, active), want));
    }
});
