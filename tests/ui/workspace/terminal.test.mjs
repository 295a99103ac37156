// The terminal drawer's rules without a page: stored height, divider bounds, shortcuts, the tab
// strip, who takes over after a close, and the pane's output and input streams.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

globalThis.__OS_LANG__ = "tr-TR";
const layout = await import("../../../ui/js/workspace/terminal-layout.js");
const { InputQueue, OutputFlow } = await import("../../../ui/js/workspace/terminal-io.js");

/**
 * @typedef {import("../../../ui/js/workspace/terminal-layout.js").KeyLike} KeyLike
 * @typedef {import("../../../ui/js/workspace/terminal-layout.js").DrawerShortcut} DrawerShortcut
 */

/** @param {Record<string, string>} [values] */
function memoryStorage(values = {}) {
    const data = new Map(Object.entries(values));
    return {
        data,
        /** @param {string} key */
        getItem: (key) => data.get(key) ?? null,
        /** @param {string} key @param {string} value */
        setItem: (key, value) => void data.set(key, value),
    };
}

const throwing = {
    getItem() {
        throw new Error("storage disabled");
    },
    setItem() {
        throw new Error("storage full");
    },
};

describe("drawer height", () => {
    test("the stored number, or 260 when it is missing, zero or unreadable", () => {
        /** @type {[string | undefined, number][]} */
        const cases = [
            [undefined, 260],
            ["0", 260],
            ["", 260],
            ["abc", 260],
            ["-40", 260],
            ["Infinity", 260],
            ["300", 300],
            ["123.5", 123.5],
        ];
        for (const [stored, want] of cases) {
            const storage = memoryStorage(stored === undefined ? {} : { "quillon.termHeight": stored });
            assert.equal(layout.storedTermHeight(storage), want, `stored ${stored}`);
        }
        assert.equal(layout.storedTermHeight(null), 260);
        assert.equal(layout.storedTermHeight(throwing), 260);
    });

    test("is stored as a number under quillon.termHeight; a failing storage is ignored", () => {
        const storage = memoryStorage();
        layout.storeTermHeight(storage, 412);
        assert.equal(storage.data.get("quillon.termHeight"), "412");
        assert.equal(layout.storedTermHeight(storage), 412);
        assert.doesNotThrow(() => layout.storeTermHeight(throwing, 300));
    });

    test("the divider adds the upward distance, up to the view less 120 and never below 80", () => {
        /** @type {[number, number, number, number, number][]} start height, start y, y, view, want */
        const cases = [
            [260, 500, 400, 800, 360],
            [260, 500, 600, 800, 160],
            [260, 500, 0, 800, 680],
            [260, 500, 790, 800, 80],
            [260, 500, 400, 150, 80],
            [100, 300, 100, 190, 80],
        ];
        for (const [start, startY, y, view, want] of cases) {
            assert.equal(
                layout.dividerHeight(start, startY, y, view),
                want,
                `${start} ${startY}→${y} in ${view}`,
            );
        }
    });
});

describe("drawer shortcuts", () => {
    /**
     * @param {string} key
     * @param {Partial<KeyLike>} [over]
     * @returns {KeyLike}
     */
    const ev = (key, over = {}) => ({
        type: "keydown",
        key,
        ctrlKey: false,
        shiftKey: false,
        metaKey: false,
        ...over,
    });
    const ctrlShift = { ctrlKey: true, shiftKey: true };

    test("Ctrl+Shift with D, T or W; nothing else", () => {
        /** @type {[KeyLike, DrawerShortcut | null][]} */
        const cases = [
            [ev("D", ctrlShift), "split"],
            [ev("d", ctrlShift), "split"],
            [ev("T", ctrlShift), "new"],
            [ev("W", ctrlShift), "close"],
            [ev("X", ctrlShift), null],
            [ev("W", { ...ctrlShift, type: "keyup" }), null],
            [ev("W", { ...ctrlShift, type: "keypress" }), null],
            [ev("w", { ctrlKey: true }), null],
            [ev("W", { shiftKey: true }), null],
            [ev("w", { metaKey: true }), null],
        ];
        for (const [e, want] of cases) assert.equal(layout.drawerShortcut(e, false), want, JSON.stringify(e));
    });

    test("on a Mac, Command without Ctrl", () => {
        /** @type {[KeyLike, DrawerShortcut | null][]} */
        const cases = [
            [ev("d", { metaKey: true }), "split"],
            [ev("t", { metaKey: true }), "new"],
            [ev("w", { metaKey: true, shiftKey: true }), "close"],
            [ev("w", { metaKey: true, ctrlKey: true }), null],
            [ev("w", ctrlShift), null],
        ];
        for (const [e, want] of cases) assert.equal(layout.drawerShortcut(e, true), want, JSON.stringify(e));
    });

    test("button titles name the modifier", () => {
        assert.equal(layout.shortcutPrefix(false), "Ctrl+Shift+");
        assert.equal(layout.shortcutPrefix(true), "⌘");
    });
});

describe("drawer tab strip", () => {
    const groups = [
        { n: 2, panes: 1 },
        { n: 5, panes: 3 },
    ];

    test("one tab per terminal tab with its number, the pane count when above one", () => {
        assert.equal(
            layout.stripHtml(groups, 1, { exists: false, selected: false }),
            '<button type="button" class="term-tab" data-g="0">Terminal 2</button>' +
                '<button type="button" class="term-tab active" data-g="1">Terminal 5 ' +
                '<span class="term-count">(3)</span></button>',
        );
    });

    test("the log tab comes last; while it is selected no terminal tab is active", () => {
        const open = layout.stripHtml(groups, 0, { exists: true, selected: false });
        assert.match(open, /class="term-tab active" data-g="0"/);
        assert.match(open, /<button type="button" class="term-tab" data-l>Loglar<\/button>$/);
        const selected = layout.stripHtml(groups, 0, { exists: true, selected: true });
        assert.doesNotMatch(selected, /active" data-g/);
        assert.match(selected, /<button type="button" class="term-tab active" data-l>Loglar<\/button>$/);
        assert.equal(
            layout.stripHtml([], -1, { exists: true, selected: true }),
            '<button type="button" class="term-tab active" data-l>Loglar</button>',
        );
    });

    test("in English", async () => {
        const { tr } = await import("../../../ui/js/foundation/i18n.js");
        assert.equal(tr("Terminal {n}", { n: 7 }, "en"), "Terminal 7");
        assert.equal(tr("Loglar", undefined, "en"), "Logs");
        assert.equal(tr("Yeni terminal ({k}T)", { k: "Ctrl+Shift+" }, "en"), "New terminal (Ctrl+Shift+T)");
    });
});

describe("successor after a close", () => {
    test("the item now at the closed one's place, else the last, else none", () => {
        /** @type {[string[], number, string | undefined][]} */
        const cases = [
            [["a", "c"], 1, "c"],
            [["a", "b"], 0, "a"],
            [["a", "b"], 2, "b"],
            [[], 0, undefined],
        ];
        for (const [rest, at, want] of cases) assert.equal(layout.successor(rest, at), want);
    });
});

/** @param {number} n @param {number} size */
const chunk = (n, size) => new Uint8Array(size).fill(n);

describe("output into the terminal", () => {
    test("chunks reach the sink in order, and no more than the high-water mark is outstanding", () => {
        /** @type {{ chunk: Uint8Array, done: () => void }[]} */
        const taken = [];
        const flow = new OutputFlow((c, done) => taken.push({ chunk: c, done }), 100, 40);
        for (let i = 0; i < 10; i++) flow.push(chunk(i, 40));
        // 40 + 40 + 40 passes 100: the third chunk is the last one handed over.
        assert.deepEqual(
            taken.map((t) => t.chunk[0]),
            [0, 1, 2],
        );
        assert.equal(flow.held, 7 * 40);
        taken[0].done();
        assert.deepEqual(
            taken.map((t) => t.chunk[0]),
            [0, 1, 2, 3],
        );
        let next = 1;
        while (next < taken.length) taken[next++].done();
        assert.deepEqual(
            taken.map((t) => t.chunk[0]),
            [0, 1, 2, 3, 4, 5, 6, 7, 8, 9],
        );
        assert.equal(flow.held, 0);
    });

    test("waiting chunks are handed over joined, up to the join size, bytes in order", () => {
        /** @type {{ chunk: Uint8Array, done: () => void }[]} */
        const taken = [];
        const flow = new OutputFlow((c, done) => taken.push({ chunk: c, done }), 10, 100);
        for (let i = 0; i < 8; i++) flow.push(chunk(i, 30));
        flow.push(chunk(8, 150));
        flow.push(chunk(9, 5));
        // The first chunk found the sink idle and went straight through.
        assert.deepEqual(
            taken.map((t) => t.chunk.length),
            [30],
        );
        for (let next = 0; next < taken.length; next++) taken[next].done();
        assert.deepEqual(
            taken.map((t) => t.chunk.length),
            [30, 90, 90, 30, 150, 5],
        );
        const all = taken.flatMap((t) => [...t.chunk]);
        const want = [...Array(8).keys()]
            .flatMap((i) => Array(30).fill(i))
            .concat(Array(150).fill(8), Array(5).fill(9));
        assert.deepEqual(all, want);
        assert.equal(flow.held, 0);
    });

    test("a sink that finishes at once takes a long stream without deep recursion", () => {
        let bytes = 0;
        let last = -1;
        let ordered = true;
        const flow = new OutputFlow((c, done) => {
            bytes += c.length;
            ordered &&= c[0] === (last + 1) % 256;
            last = c[0];
            done();
        }, 10);
        for (let i = 0; i < 100000; i++) flow.push(chunk(i % 256, 3));
        assert.equal(bytes, 300000);
        assert.ok(ordered);
    });

    test("a sink that throws does not stop later output", () => {
        /** @type {number[]} */
        const taken = [];
        let fail = true;
        const flow = new OutputFlow((c, done) => {
            if (fail) {
                fail = false;
                throw new Error("refused");
            }
            taken.push(c[0]);
            done();
        }, 100);
        assert.throws(() => flow.push(chunk(1, 10)), /refused/);
        flow.push(chunk(2, 10));
        assert.deepEqual(taken, [2]);
    });

    test("after stop nothing more reaches the sink", () => {
        /** @type {(() => void)[]} */
        const dones = [];
        let handed = 0;
        const flow = new OutputFlow((_c, done) => {
            handed++;
            dones.push(done);
        }, 10);
        flow.push(chunk(1, 20));
        flow.push(chunk(2, 20));
        flow.stop();
        dones[0]();
        flow.push(chunk(3, 20));
        assert.equal(handed, 1);
    });
});

describe("input to the shell", () => {
    /** A send whose calls the test settles by hand. */
    function manualSend() {
        /** @type {{ bytes: number[], resolve: (v?: unknown) => void, reject: (e: unknown) => void }[]} */
        const calls = [];
        /** @param {Uint8Array} bytes */
        const send = (bytes) =>
            new Promise((resolve, reject) => calls.push({ bytes: [...bytes], resolve, reject }));
        return { calls, send };
    }
    const tick = () => new Promise((resolve) => setImmediate(resolve));
    const bytes = (/** @type {string} */ s) => new TextEncoder().encode(s);

    test("nothing is sent before start; then one send at a time, later pushes joined, in order", async () => {
        const { calls, send } = manualSend();
        const q = new InputQueue(send, () => assert.fail("no failure expected"), 1000);
        const first = q.push(bytes("ab"));
        await tick();
        assert.equal(calls.length, 0);
        q.start();
        assert.deepEqual(calls[0].bytes, [...bytes("ab")]);
        const second = q.push(bytes("c"));
        const third = q.push(bytes("ğ"));
        await tick();
        assert.equal(calls.length, 1, "the next send waits for the running one");
        calls[0].resolve(null);
        await first;
        await tick();
        assert.equal(calls.length, 2);
        assert.deepEqual(calls[1].bytes, [...bytes("cğ")]);
        calls[1].resolve(null);
        await Promise.all([second, third]);
    });

    test("big input goes out in sends of at most the batch size", async () => {
        /** @type {number[][]} */
        const sent = [];
        const q = new InputQueue(
            async (b) => void sent.push([...b]),
            () => {},
            4,
        );
        q.start();
        await Promise.all([q.push(bytes("0123456789")), q.push(bytes("ab")), q.push(bytes("cd"))]);
        assert.deepEqual(
            sent.map((b) => String.fromCharCode(...b)),
            ["0123", "4567", "89", "abcd"],
        );
    });

    test("a failed send is reported once and rejects the pushes it carried; later input still goes", async () => {
        const { calls, send } = manualSend();
        /** @type {unknown[]} */
        const failures = [];
        const q = new InputQueue(send, (e) => failures.push(e), 1000);
        q.start();
        const a = q.push(bytes("a"));
        const b = q.push(bytes("b"));
        const c = q.push(bytes("c"));
        calls[0].resolve(null);
        await a;
        await tick();
        calls[1].reject("shell not found");
        await assert.rejects(b, (e) => e === "shell not found");
        await assert.rejects(c, (e) => e === "shell not found");
        assert.deepEqual(failures, ["shell not found"]);
        const d = q.push(bytes("d"));
        await tick();
        assert.deepEqual(calls[2].bytes, [...bytes("d")]);
        calls[2].resolve(null);
        await d;
    });

    test("empty input sends nothing; after stop, waiting input settles unsent", async () => {
        const { calls, send } = manualSend();
        const q = new InputQueue(send, () => {}, 1000);
        q.start();
        await q.push(new Uint8Array());
        assert.equal(calls.length, 0);
        const a = q.push(bytes("a"));
        const b = q.push(bytes("b"));
        q.stop();
        await b;
        calls[0].resolve(null);
        await a;
        await q.push(bytes("c"));
        assert.equal(calls.length, 1);
    });
});
