// The terminal drawer in the real app against the fixture's sshd: terminal tabs and panes on
// real shells, typing through xterm.js, real key presses for the shortcuts, the divider and
// the window's size reaching the shell, a server that drops, and dispose ending every shell.
// Each test builds a drawer in the page the way a server tab does: a session, a view with a
// divider and a drawer element, and `new TerminalDrawer(...)`.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFileSync, rmSync, statSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchApp, startRelay, waitFor } from "./harness.mjs";

const env = process.env;
const PORT = Number(env.QL_SSHD_PORT);
const HOME = env.QL_TEST_HOME ?? "";

/**
 * @typedef {import("puppeteer-core").Page} Page
 */

/** @type {Awaited<ReturnType<typeof launchApp>>} */
let app;
/** @type {Page} */
let page;
/** @type {string[]} page errors, which no test expects */
const pageErrors = [];

before(async () => {
    app = await launchApp({ env: { LANG: "tr_TR.UTF-8", LANGUAGE: undefined, LC_ALL: undefined } });
    page = await app.page("main");
    page.on("pageerror", (e) => pageErrors.push(String(e)));
    await page.evaluate(() => {
        const home = document.querySelector("#home");
        if (home instanceof HTMLElement) home.hidden = true;
    });
});
after(() => app?.close());

/**
 * Connects the fixture server (through `port`) and builds a drawer in a view of its own,
 * `window.__drawers[name]`, hiding the views of earlier tests.
 * @param {string} name
 * @param {number} [port]
 * @returns {Promise<string>} the session id
 */
async function mount(name, port = PORT) {
    return page.evaluate(
        async (name, port, host, user, password) => {
            const q = window.__QUILLON__;
            const w = /** @type {any} */ (window);
            /** @type {{ id: string }} */
            const saved = await q.invoke("servers_save", {
                server: { id: "", name, host, port, user, auth: "password" },
                password,
            });
            /** @type {string} */
            const sessionId = await q.invoke("ssh_connect", { id: saved.id });
            const url = "./js/workspace/terminal-drawer.js";
            const { TerminalDrawer } = await import(url);
            const views = /** @type {HTMLElement} */ (document.querySelector("#views"));
            for (const v of views.children) /** @type {HTMLElement} */ (v).hidden = true;
            const view = document.createElement("div");
            view.className = "e2e-view";
            view.style.cssText = "display:flex;flex-direction:column;flex:1;min-height:0";
            view.innerHTML = '<div class="e2e-list" style="flex:1"></div><div></div><div></div>';
            views.append(view);
            w.__toggles ??= {};
            w.__toggles[name] = 0;
            w.__drawers ??= {};
            w.__drawers[name] = new TerminalDrawer(sessionId, view.children[2], view.children[1], () => {
                w.__toggles[name]++;
            });
            return sessionId;
        },
        name,
        port,
        env.QL_SSH_HOST ?? "",
        env.QL_TEST_USER ?? "",
        env.QL_TEST_PASSWORD ?? "",
    );
}

/**
 * Runs `fn` in the page with the drawer `name` as its first argument.
 * @template R
 * @template {unknown[]} A
 * @param {string} name
 * @param {(drawer: any, ...args: A) => R} fn
 * @param {A} args
 * @returns {Promise<Awaited<R>>}
 */
async function withDrawer(name, fn, ...args) {
    const drawer = await page.evaluateHandle((n) => /** @type {any} */ (window).__drawers[n], name);
    try {
        const run = /** @type {(d: unknown, ...a: unknown[]) => unknown} */ (fn);
        return /** @type {Awaited<R>} */ (await drawer.evaluate(run, ...args));
    } finally {
        await drawer.dispose();
    }
}

/**
 * The lines of a pane's xterm.js buffer (scrollback included), trailing blanks trimmed.
 * @param {string} name
 * @param {number} [group] index in the drawer's groups; the selected group when omitted
 * @param {number} [pane] index in the group; its last pane when omitted
 */
function screen(name, group, pane) {
    return withDrawer(
        name,
        (d, gi, pi) => {
            const g = gi === null ? d.group : d.groups[gi];
            const p = pi === null ? g.panes[g.panes.length - 1] : g.panes[pi];
            const buffer = p.term.buffer.active;
            /** @type {string[]} */
            const lines = [];
            for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i).translateToString(true));
            return lines;
        },
        group ?? null,
        pane ?? null,
    );
}

/**
 * Whether a buffer line is the output `want`. Input typed before the shell is ready is echoed
 * before its first prompt, so the output may follow a prompt on its line.
 * @param {string} line
 * @param {string} want
 */
const shows = (line, want) => line === want || line.endsWith(`$ ${want}`);

/**
 * Waits until a line of the pane's buffer shows `line`.
 * @param {string} name
 * @param {string} line
 * @param {number} [group]
 * @param {number} [pane]
 */
async function waitForLine(name, line, group, pane) {
    try {
        await waitFor(async () => (await screen(name, group, pane)).some((l) => shows(l, line)), {
            what: `"${line}" in the terminal`,
        });
    } catch (e) {
        const lines = await screen(name, group, pane).catch((/** @type {unknown} */ err) => [String(err)]);
        throw new Error(`${e}; the terminal shows:\n${lines.filter(Boolean).join("\n")}`);
    }
}

/**
 * @typedef {object} DrawerState
 * @property {boolean} visible
 * @property {boolean} dividerVisible
 * @property {{ n: number, panes: number, hidden: boolean }[]} groups
 * @property {number} selected
 * @property {string[]} strip
 * @property {string[]} active
 * @property {boolean} logsSel
 * @property {boolean} currentIsLast
 */

/**
 * The drawer's visible state: groups with their numbers and pane counts, the strip's texts.
 * @param {string} name
 * @returns {Promise<DrawerState>}
 */
function state(name) {
    return withDrawer(name, (d) => ({
        visible: d.visible(),
        dividerVisible: !d.divider.hidden,
        groups: d.groups.map((/** @type {any} */ g) => ({
            n: g.n,
            panes: g.panes.length,
            hidden: g.el.hidden,
        })),
        selected: d.group ? d.groups.indexOf(d.group) : -1,
        strip: [...d.tabsEl.querySelectorAll(".term-tab")].map(
            (/** @type {HTMLElement} */ t) => t.textContent,
        ),
        active: [...d.tabsEl.querySelectorAll(".term-tab.active")].map(
            (/** @type {HTMLElement} */ t) => t.textContent,
        ),
        logsSel: d.logsSel,
        currentIsLast: d.group ? d.pane === d.group.panes[d.group.panes.length - 1] : d.pane === null,
    }));
}

/**
 * Presses a key with Ctrl and Shift held, as a person does.
 * @param {string} code e.g. "KeyW"
 */
async function ctrlShift(code) {
    await page.keyboard.down("Control");
    await page.keyboard.down("Shift");
    await page.keyboard.press(/** @type {import("puppeteer-core").KeyInput} */ (code));
    await page.keyboard.up("Shift");
    await page.keyboard.up("Control");
}

/** Focuses the terminal of a pane, as a click into it does. */
async function focusPane(
    /** @type {string} */ name,
    /** @type {number} */ group,
    /** @type {number} */ pane,
) {
    await withDrawer(name, (d, gi, pi) => d.groups[gi].panes[pi].term.focus(), group, pane);
}

/**
 * The pid of the login shell behind a pane, asked of the shell itself.
 * @param {string} name
 * @param {number} group
 * @param {number} pane
 * @param {string} tag distinguishes this question's answer in the buffer
 */
async function shellPid(name, group, pane, tag) {
    await withDrawer(
        name,
        (d, gi, pi, t) => d.groups[gi].panes[pi].write(`echo ${t}-$$-pid\n`),
        group,
        pane,
        tag,
    );
    const line = await waitFor(
        async () => (await screen(name, group, pane)).find((l) => new RegExp(`^${tag}-\\d+-pid$`).test(l)),
        { what: `the shell's pid (${tag})` },
    );
    return Number(line.split("-")[1]);
}

/** @param {number} pid */
function alive(pid) {
    try {
        process.kill(pid, 0);
        return true;
    } catch {
        return false;
    }
}

const toasts = () => page.$$eval("#toasts .toast > span", (els) => els.map((e) => e.textContent ?? ""));

test("show opens Terminal 1; typed input runs; exit closes it and hides the drawer; the next is Terminal 2", async () => {
    await mount("first");
    assert.deepEqual(await state("first"), {
        visible: false,
        dividerVisible: false,
        groups: [],
        selected: -1,
        strip: [],
        active: [],
        logsSel: false,
        currentIsLast: true,
    });
    await withDrawer("first", (d) => d.show());
    const shown = await state("first");
    assert.equal(shown.visible, true);
    assert.equal(shown.dividerVisible, true);
    assert.deepEqual(shown.strip, ["Terminal 1"]);
    assert.deepEqual(shown.active, ["Terminal 1"]);
    // WebGL is missing under the test display: the default renderer draws.
    assert.equal(await withDrawer("first", (d) => d.pane.renderer), "dom");

    await page.keyboard.type("echo $((6*7))\n");
    await waitForLine("first", "42");
    const drawn = await page.$eval(".e2e-view:not([hidden]) .xterm-rows", (el) => el.textContent ?? "");
    assert.match(drawn, /42/, "the default renderer drew the answer");

    await page.keyboard.type("exit\n");
    await waitFor(async () => !(await state("first")).visible, { what: "the drawer to hide" });
    const closed = await state("first");
    assert.deepEqual(closed.groups, []);
    assert.equal(closed.dividerVisible, false);

    await withDrawer("first", (d) => d.show());
    assert.deepEqual((await state("first")).strip, ["Terminal 2"]);
    await page.keyboard.type("echo again-$((40+2))\n");
    await waitForLine("first", "again-42");
    await withDrawer("first", (d) => d.dispose());
});

test("split panes sit side by side; Ctrl+Shift+D, T and W split, add a tab and close the current pane", async () => {
    await mount("split");
    await withDrawer("split", (d) => d.show());
    await withDrawer("split", (d) => d.split());
    let s = await state("split");
    assert.deepEqual(s.groups, [{ n: 1, panes: 2, hidden: false }]);
    assert.deepEqual(s.strip, ["Terminal 1 (2)"]);
    assert.ok(s.currentIsLast, "the new pane is current");

    const boxes = await withDrawer("split", (d) =>
        d.group.panes.map((/** @type {any} */ p) => {
            const r = p.el.getBoundingClientRect();
            return {
                left: r.left,
                right: r.right,
                top: r.top,
                height: r.height,
                cols: p.term.cols,
                rows: p.term.rows,
            };
        }),
    );
    assert.equal(boxes[0].top, boxes[1].top, "same row");
    assert.equal(boxes[0].height, boxes[1].height);
    assert.ok(Math.abs(boxes[1].left - boxes[0].right) <= 1, "adjacent");
    assert.ok(
        Math.abs(boxes[0].right - boxes[0].left - (boxes[1].right - boxes[1].left)) <= 1,
        "equal widths",
    );
    assert.ok(Math.abs(boxes[0].cols - boxes[1].cols) <= 1 && boxes[0].cols > 20, JSON.stringify(boxes));
    // Both shells answer, each in its own pane.
    await withDrawer("split", (d) => d.group.panes[0].write("echo left-$((1+1))\n"));
    await withDrawer("split", (d) => d.group.panes[1].write("echo right-$((2+2))\n"));
    await waitForLine("split", "left-2", 0, 0);
    await waitForLine("split", "right-4", 0, 1);

    // Ctrl+Shift+D in the focused pane splits once more.
    await focusPane("split", 0, 1);
    await ctrlShift("KeyD");
    await waitFor(async () => (await state("split")).groups[0]?.panes === 3, { what: "a third pane" });
    assert.ok(
        (await screen("split", 0, 2)).every((l) => !/D/.test(l)),
        "the key did not reach the shell",
    );

    // Ctrl+Shift+W in the middle pane (focused, so current) closes that one; the pane now at
    // its place becomes current.
    /** @returns {Promise<string[]>} */
    const shellIds = () => withDrawer("split", (d) => d.group.panes.map((/** @type {any} */ p) => p.shellId));
    await waitFor(async () => (await shellIds()).every(Boolean), { what: "three shells" });
    const [left, middle, right] = await shellIds();
    await focusPane("split", 0, 1);
    await ctrlShift("KeyW");
    await waitFor(async () => (await state("split")).groups[0]?.panes === 2, { what: "the pane to close" });
    assert.deepEqual(await shellIds(), [left, right]);
    assert.equal(await withDrawer("split", (d) => d.pane.shellId), right);
    const gone = await app.invoke(page, "shell_write", { shellId: middle, data: [10] });
    assert.equal(gone.error, "shell not found");

    // Ctrl+Shift+T opens Terminal 2 and selects it; Terminal 1 is hidden but keeps running.
    await ctrlShift("KeyT");
    await waitFor(async () => (await state("split")).groups.length === 2, { what: "a second terminal tab" });
    s = await state("split");
    assert.deepEqual(s.strip, ["Terminal 1 (2)", "Terminal 2"]);
    assert.deepEqual(s.active, ["Terminal 2"]);
    assert.deepEqual(
        s.groups.map((g) => g.hidden),
        [true, false],
    );
    // A click on the strip selects the first tab again.
    await page.click(".e2e-view:not([hidden]) .term-tab[data-g='0']");
    s = await state("split");
    assert.deepEqual(s.active, ["Terminal 1 (2)"]);
    assert.deepEqual(
        s.groups.map((g) => g.hidden),
        [false, true],
    );
    // The hide button hides the drawer; its shells keep running and come back with show.
    await page.click(".e2e-view:not([hidden]) [data-t='hide']");
    assert.equal((await state("split")).visible, false);
    await withDrawer("split", (d) => d.show());
    await withDrawer("split", (d) => d.group.panes[0].write("echo still-$((3*3))\n"));
    await waitForLine("split", "still-9", 0, 0);
    assert.deepEqual(await toasts(), []);
    await withDrawer("split", (d) => d.dispose());
});

test("concurrent show and run calls share one first terminal", async () => {
    await mount("race");
    const result = await withDrawer("race", async (d) => {
        await Promise.all([
            d.show(),
            d.run("echo raced-$((5+5))\n"),
            d.show(),
            d.run("echo second-$((1+2))\n"),
        ]);
        return { groups: d.groups.length, panes: d.groups[0].panes.length, strip: d.tabsEl.textContent };
    });
    assert.deepEqual(result, { groups: 1, panes: 1, strip: "Terminal 1" });
    await waitForLine("race", "raced-10");
    await waitForLine("race", "second-3");
    const lines = await screen("race");
    const at = (/** @type {string} */ want) => lines.findIndex((l) => shows(l, want));
    assert.ok(at("raced-10") < at("second-3"), "in the order they were run");
    await withDrawer("race", (d) => d.dispose());
});

test("multi-byte text and a 1 MB paste reach the server whole", async () => {
    await mount("bytes");
    await withDrawer("bytes", (d) => d.show());
    const small = path.join(HOME, `e2e-term-small-${process.pid}`);
    const big = path.join(HOME, `e2e-term-big-${process.pid}`);
    try {
        // Typed the way an input method delivers characters, one by one.
        const text = "ğüşİçö ✓ 日本 😀";
        await withDrawer("bytes", (d, file) => d.pane.write(`stty -echo; cat > ${file}; stty echo\n`), small);
        // Typed once cat reads the terminal: what comes before would meet the shell's own
        // line editor, which reads the terminal in another mode.
        await waitFor(() => statSync(small, { throwIfNoEntry: false }) !== undefined, {
            what: "cat to start",
        });
        for (const ch of text) await page.keyboard.sendCharacter(ch);
        await page.keyboard.press("Enter");
        await page.keyboard.down("Control");
        await page.keyboard.press("KeyD");
        await page.keyboard.up("Control");
        await waitFor(
            () => statSync(small, { throwIfNoEntry: false })?.size === Buffer.byteLength(`${text}\n`),
            {
                what: "the typed text on the server",
            },
        );
        assert.equal(readFileSync(small, "utf8"), `${text}\n`);

        // One paste of a million bytes: lines of mixed scripts, each shorter than the terminal's
        // line limit, written by the shell's cat as received.
        const line = "0123456789 abcdefghij ğüşİçö ✓ 日本 😀 ";
        const lines = [];
        let size = 0;
        for (let i = 0; size < 1_000_000; i++) {
            const l = `${String(i).padStart(6, "0")} ${line.repeat(2)}\n`;
            lines.push(l);
            size += Buffer.byteLength(l);
        }
        const paste = lines.join("");
        const want = createHash("sha256").update(paste).digest("hex");
        await withDrawer("bytes", (d, file) => d.pane.write(`stty -echo; cat > ${file}; stty echo\n`), big);
        await waitFor(() => statSync(big, { throwIfNoEntry: false }) !== undefined, { what: "cat to start" });
        await withDrawer("bytes", (d, t) => d.pane.term.paste(t), paste);
        await page.keyboard.down("Control");
        await page.keyboard.press("KeyD");
        await page.keyboard.up("Control");
        await waitFor(() => statSync(big).size >= Buffer.byteLength(paste), {
            what: "the whole paste",
            timeout: 60000,
        }).catch((e) => {
            const got = readFileSync(big, "utf8");
            let at = 0;
            while (at < got.length && got[at] === paste[at]) at++;
            const where = `${JSON.stringify(got.slice(at - 20, at + 40))} where the paste has ${JSON.stringify(paste.slice(at - 20, at + 40))}`;
            throw new Error(
                `${e.message}: ${statSync(big).size} of ${Buffer.byteLength(paste)} bytes, ${where}`,
            );
        });
        await withDrawer("bytes", (d) => d.pane.write("echo pasted-$((7*6))\n"));
        await waitForLine("bytes", "pasted-42");
        assert.equal(statSync(big).size, Buffer.byteLength(paste));
        assert.equal(createHash("sha256").update(readFileSync(big)).digest("hex"), want);
        assert.deepEqual(await toasts(), []);
    } finally {
        rmSync(small, { force: true });
        rmSync(big, { force: true });
        await withDrawer("bytes", (d) => d.dispose());
    }
});

test("input typed faster than the server answers arrives in typing order", async () => {
    await mount("order");
    await withDrawer("order", (d) => d.show());
    const file = path.join(HOME, `e2e-term-order-${process.pid}`);
    try {
        await withDrawer("order", (d, f) => d.pane.write(`stty -echo; cat > ${f}; stty echo\n`), file);
        await waitFor(() => statSync(file, { throwIfNoEntry: false }) !== undefined, {
            what: "cat to start",
        });
        // Five hundred pieces of input in one go, some long, as xterm.js hands them on.
        const pieces = Array.from({ length: 500 }, (_, i) => `${i % 5 ? "" : "x".repeat(3000)}line ${i}\r`);
        await withDrawer("order", (d, p) => p.forEach((t) => d.pane.term.input(t, true)), pieces);
        await page.keyboard.down("Control");
        await page.keyboard.press("KeyD");
        await page.keyboard.up("Control");
        const want = pieces.join("").replaceAll("\r", "\n");
        await waitFor(() => statSync(file).size >= Buffer.byteLength(want), { what: "all of the input" });
        const got = readFileSync(file, "utf8");
        const order = got
            .split("\n")
            .filter(Boolean)
            .map((l) => Number(l.replace(/^x*line /, "")));
        assert.deepEqual(order, [...Array(500).keys()]);
        assert.equal(got, want);
    } finally {
        rmSync(file, { force: true });
        await withDrawer("order", (d) => d.dispose());
    }
});

test("dragging the divider and resizing the window resize the shell's terminal", async () => {
    await mount("resize");
    await withDrawer("resize", (d) => d.show());
    /** Asks the shell for its terminal size and compares it with the terminal's own. */
    const sttyMatches = async (/** @type {string} */ tag) => {
        const size = await withDrawer("resize", (d) => ({ rows: d.pane.term.rows, cols: d.pane.term.cols }));
        await withDrawer("resize", (d, t) => d.pane.write(`echo ${t} $(stty size)\n`), tag);
        await waitForLine("resize", `${tag} ${size.rows} ${size.cols}`);
        return size;
    };
    const start = await sttyMatches("size-a");

    // Drag the divider 120 px up with the mouse: more rows, and the height is remembered.
    const bar = await withDrawer("resize", (d) => {
        const r = d.divider.getBoundingClientRect();
        return {
            x: r.left + r.width / 2,
            y: r.top + r.height / 2,
            drawer: d.drawer.getBoundingClientRect().height,
        };
    });
    await page.mouse.move(bar.x, bar.y);
    await page.mouse.down();
    await page.mouse.move(bar.x, bar.y - 60);
    await page.mouse.move(bar.x, bar.y - 120);
    await page.mouse.up();
    const taller = await withDrawer("resize", (d) => ({
        height: d.drawer.getBoundingClientRect().height,
        stored: localStorage.getItem("quillon.termHeight"),
    }));
    assert.equal(taller.height, bar.drawer + 120);
    assert.equal(taller.stored, String(bar.drawer + 120));
    const afterDrag = await waitFor(
        async () => {
            const s = await withDrawer("resize", (d) => ({ rows: d.pane.term.rows, cols: d.pane.term.cols }));
            return s.rows > start.rows && s;
        },
        { what: "more rows" },
    );
    assert.equal(afterDrag.cols, start.cols);
    await sttyMatches("size-b");

    // A narrower window: fewer columns reach the shell.
    const viewport = await page.evaluate(() => ({ width: window.innerWidth, height: window.innerHeight }));
    const cdp = await page.target().createCDPSession();
    try {
        await cdp.send("Emulation.setDeviceMetricsOverride", {
            width: viewport.width - 300,
            height: viewport.height,
            deviceScaleFactor: 0,
            mobile: false,
        });
        await waitFor(async () => (await withDrawer("resize", (d) => d.pane.term.cols)) < afterDrag.cols, {
            what: "fewer columns",
        });
        await sttyMatches("size-c");
    } finally {
        await cdp.send("Emulation.clearDeviceMetricsOverride");
        await cdp.detach();
        await page.evaluate(() => localStorage.removeItem("quillon.termHeight"));
        await withDrawer("resize", (d) => d.dispose());
    }
});

test("the divider never makes the drawer lower than 80 px, even in a short view", async () => {
    await mount("short");
    await withDrawer("short", (d) => d.show());
    const bar = await withDrawer("short", (d) => {
        const view = d.drawer.parentElement;
        view.style.flex = "none";
        view.style.height = "180px";
        const r = d.divider.getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await page.mouse.move(bar.x, bar.y);
    await page.mouse.down();
    await page.mouse.move(bar.x, bar.y + 400);
    await page.mouse.up();
    assert.equal(await withDrawer("short", (d) => d.drawer.getBoundingClientRect().height), 80);
    assert.equal(await page.evaluate(() => localStorage.getItem("quillon.termHeight")), "80");
    await page.evaluate(() => localStorage.removeItem("quillon.termHeight"));
    await withDrawer("short", (d) => d.dispose());
});

test("a font size setting reaches every pane", async () => {
    await mount("font");
    await withDrawer("font", (d) => d.show());
    await withDrawer("font", (d) => d.split());
    /** @type {{ size: number, cols: number }[]} */
    const before = await withDrawer("font", (d) =>
        d.group.panes.map((/** @type {any} */ p) => ({ size: p.term.options.fontSize, cols: p.term.cols })),
    );
    assert.deepEqual(
        before.map((p) => p.size),
        [12, 12],
    );
    await page.evaluate(async () => {
        const url = "./js/foundation/settings.js";
        const { saveSetting } = await import(url);
        saveSetting("termFont", 18);
    });
    /** @type {{ size: number, cols: number }[]} */
    const afterChange = await withDrawer("font", (d) =>
        d.group.panes.map((/** @type {any} */ p) => ({ size: p.term.options.fontSize, cols: p.term.cols })),
    );
    assert.deepEqual(
        afterChange.map((p) => p.size),
        [18, 18],
    );
    assert.ok(
        afterChange.every((p, i) => p.cols < before[i].cols),
        "refitted to fewer columns",
    );
    await page.evaluate(async () => {
        const url = "./js/foundation/settings.js";
        const { saveSetting } = await import(url);
        saveSetting("termFont", 12);
    });
    await withDrawer("font", (d) => d.dispose());
});

test("the log view's slot: its tab, its keys, and a terminal's exit showing it", async () => {
    await mount("logs");
    // No log view kind registered: opening logs does nothing.
    await page.evaluate(async () => {
        const url = "./js/workspace/terminal-drawer.js";
        (await import(url)).setLogViewFactory(null);
    });
    await withDrawer("logs", (d) => d.openLogs());
    assert.equal((await state("logs")).visible, false);

    await page.evaluate(async () => {
        const url = "./js/workspace/terminal-drawer.js";
        const { setLogViewFactory } = await import(url);
        const w = /** @type {any} */ (window);
        w.__logCalls = [];
        setLogViewFactory((/** @type {string} */ sid, /** @type {(e: KeyboardEvent) => boolean} */ onKey) => {
            const el = document.createElement("div");
            el.className = "log-view";
            el.tabIndex = -1;
            el.textContent = "log lines";
            el.addEventListener("keydown", (e) => onKey(e));
            w.__logCalls.push(`new ${typeof sid}`);
            return {
                el,
                open: (/** @type {object} */ o) => w.__logCalls.push(`open ${JSON.stringify(o)}`),
                activate: () => w.__logCalls.push("activate"),
                dispose: () => {
                    w.__logCalls.push("dispose");
                    el.remove();
                },
            };
        });
    });
    try {
        await withDrawer("logs", (d) => d.show());
        await withDrawer("logs", (d) => d.openLogs());
        let s = await state("logs");
        assert.deepEqual(s.strip, ["Terminal 1", "Loglar"]);
        assert.deepEqual(s.active, ["Loglar"]);
        assert.equal(s.logsSel, true);
        assert.deepEqual(
            s.groups.map((g) => g.hidden),
            [true],
        );
        assert.equal(await page.evaluate(() => document.activeElement?.className), "log-view");

        // Ctrl+Shift+D does nothing while the log view is shown.
        await ctrlShift("KeyD");
        s = await state("logs");
        assert.deepEqual(s.groups, [{ n: 1, panes: 1, hidden: true }]);
        // Opening again with options passes them on; without, it only selects.
        await withDrawer("logs", (d) => d.select(d.groups[0]));
        await withDrawer("logs", (d) => d.openLogs({ source: "kernel", oomOnly: true }));
        await withDrawer("logs", (d) => d.select(d.groups[0]));
        await withDrawer("logs", (d) => d.openLogs());
        assert.deepEqual(await page.evaluate(() => /** @type {any} */ (window).__logCalls), [
            "new string",
            "open {}",
            "activate",
            'open {"source":"kernel","oomOnly":true}',
            "activate",
            "activate",
        ]);

        // Ctrl+Shift+W closes the log view and shows the terminal again.
        await ctrlShift("KeyW");
        s = await state("logs");
        assert.deepEqual(s.strip, ["Terminal 1"]);
        assert.equal(s.logsSel, false);
        assert.equal(s.visible, true);

        // With a log view open, the last terminal's exit shows the log view instead of hiding.
        await withDrawer("logs", (d) => d.openLogs());
        await withDrawer("logs", (d) => d.select(d.groups[0]));
        await withDrawer("logs", (d) => d.pane.write("exit\n"));
        await waitFor(async () => (await state("logs")).groups.length === 0, { what: "the terminal to end" });
        s = await state("logs");
        assert.equal(s.visible, true);
        assert.equal(s.logsSel, true);
        assert.deepEqual(s.strip, ["Loglar"]);
        // Closing the log view with no terminal left hides the drawer.
        await page.click(".e2e-view:not([hidden]) [data-t='close']");
        s = await state("logs");
        assert.equal(s.visible, false);
        assert.deepEqual(s.strip, []);
    } finally {
        // The page's own log view again, as the page registers it when it starts.
        await page.evaluate(async () => {
            const url = "./js/workspace/terminal-drawer.js";
            const view = "./js/insight/log-view.js";
            (await import(url)).setLogViewFactory((await import(view)).createLogView);
        });
        await withDrawer("logs", (d) => d.dispose());
    }
});

test("a server that drops ends its terminals, shows the failure, and the page stays responsive", async () => {
    const relay = await startRelay();
    try {
        await mount("dropped", relay.port);
        await withDrawer("dropped", (d) => d.show());
        await withDrawer("dropped", (d) => d.split());
        await withDrawer("dropped", (d) => d.pane.write("echo up-$((2*5))\n"));
        await waitForLine("dropped", "up-10");
        await page.evaluate(() => document.querySelector("#toasts")?.replaceChildren());

        relay.cut();
        await waitFor(async () => !(await state("dropped")).visible, { what: "the terminals to end" });
        assert.deepEqual((await state("dropped")).groups, []);

        // Showing it again tries a new shell on the dead connection: its error is shown.
        const shown = await withDrawer("dropped", (d) =>
            d.show().then(
                () => "shown",
                (/** @type {unknown} */ e) => String(e),
            ),
        );
        assert.notEqual(shown, "shown");
        const messages = await toasts();
        assert.deepEqual(messages, [shown]);
        assert.ok(shown.length > 0);
        const s = await state("dropped");
        assert.equal(s.visible, false);
        assert.deepEqual(s.groups, []);

        // The page still answers and another server's terminal still works.
        await mount("alive");
        await withDrawer("alive", (d) => d.run("echo alive-$((9*9))\n"));
        await waitForLine("alive", "alive-81");
        await withDrawer("alive", (d) => d.dispose());
    } finally {
        relay.close();
        await withDrawer("dropped", (d) => d.dispose());
    }
});

test("output far beyond what xterm.js buffers by itself is drawn whole", async () => {
    await mount("flood");
    await withDrawer("flood", (d) => d.run("stty -echo; PS1=''; echo RE\"\"ADY\n"));
    await waitForLine("flood", "READY");
    // 150 MB of base64 in lines of 76 characters: far more than the 50 MB that xterm.js holds
    // unparsed before it throws output away, arriving faster than it parses.
    const input = 112_500_000;
    const lines = Math.ceil(((input / 3) * 4) / 76);
    await withDrawer(
        "flood",
        (d, n) => {
            const w = /** @type {any} */ (window);
            w.__lineFeeds = 0;
            d.pane.term.onLineFeed(() => w.__lineFeeds++);
            return d.pane.write(`head -c ${n} /dev/zero | base64; echo FLOOD""-DONE\n`);
        },
        input,
    );
    await waitFor(async () => (await screen("flood")).includes("FLOOD-DONE"), {
        what: "the end of the flood",
        timeout: 180000,
        interval: 500,
    });
    // Every line arrived: the flood's lines and the marker's.
    assert.equal(await page.evaluate(() => /** @type {any} */ (window).__lineFeeds), lines + 1);
    await withDrawer("flood", (d) => d.dispose());
});

test("dispose ends every shell of the drawer on the server", async () => {
    await mount("dispose");
    await withDrawer("dispose", (d) => d.show());
    await withDrawer("dispose", (d) => d.split());
    await withDrawer("dispose", (d) => d.addGroup());
    const pids = [
        await shellPid("dispose", 0, 0, "p00"),
        await shellPid("dispose", 0, 1, "p01"),
        await shellPid("dispose", 1, 0, "p10"),
    ];
    assert.equal(new Set(pids).size, 3);
    assert.ok(pids.every(alive));
    const shellIds = await withDrawer("dispose", (d) =>
        d.groups.flatMap((/** @type {any} */ g) => g.panes.map((/** @type {any} */ p) => p.shellId)),
    );
    await withDrawer("dispose", (d) => d.dispose());
    await waitFor(() => pids.every((pid) => !alive(pid)), { what: "the shells to end" });
    for (const shellId of shellIds) {
        const written = await app.invoke(page, "shell_write", { shellId, data: [10] });
        assert.deepEqual(written, { ok: false, error: "shell not found" });
    }
    assert.equal(await page.$$eval(".e2e-view:not([hidden]) .term-pane", (els) => els.length), 0);
});

test("a drawer disposed while its first shell opens closes that shell too", async () => {
    await mount("early");
    const shellId = await withDrawer("early", async (d) => {
        const shown = d.show().catch(() => {});
        // The pane exists once the terminal library has loaded; its shell is still opening.
        while (!d.pane) await new Promise((r) => setTimeout(r, 0));
        const pane = d.pane;
        d.dispose();
        await shown;
        while (!pane.shellId) await new Promise((r) => setTimeout(r, 5));
        return pane.shellId;
    });
    await waitFor(
        async () =>
            (await app.invoke(page, "shell_write", { shellId, data: [10] })).error === "shell not found",
        { what: "the shell to be closed" },
    );
});

test("screenshots: a drawer with two panes, light and dark", async () => {
    await mount("shots");
    await withDrawer("shots", (d) => d.show());
    await withDrawer("shots", (d) => d.split());
    await withDrawer("shots", (d) => d.addGroup());
    await withDrawer("shots", (d) => d.select(d.groups[0]));
    await withDrawer("shots", (d) =>
        d.group.panes[0].write(
            "printf '\\033[1;32mgreen\\033[0m \\033[34mblue\\033[0m ğüş ✓ 日本\\n'; echo left\n",
        ),
    );
    await withDrawer("shots", (d) => d.group.panes[1].write("echo right-$((20+22))\n"));
    await waitForLine("shots", "left", 0, 0);
    await waitForLine("shots", "right-42", 0, 1);
    for (const scheme of ["light", "dark"]) {
        await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
        await app.screenshot(page, `terminal-drawer-${scheme}`);
    }
    await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
    await withDrawer("shots", (d) => d.dispose());
});

test("no page errors", () => {
    assert.deepEqual(pageErrors, []);
});
