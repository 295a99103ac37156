// Drags across windows in the real app against the fixture's sshd: items dragged out of one
// window's list with pointer events over DevTools reach the window under the pointer (as the
// window service places it), a tab the pointer rests on springs open, Escape and a release over
// a window frame drop nothing; files dropped from the desktop through X11 (an XDND peer) reach
// the active tab; a native drag out carries the file's URL to an X11 drop target.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import {
    chownSync,
    existsSync,
    mkdirSync,
    mkdtempSync,
    readFileSync,
    readdirSync,
    rmSync,
    statSync,
    writeFileSync,
} from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";
import { launchApp, saveKeyServers, waitFor } from "./harness.mjs";

const env = process.env;
const TR = { LANG: "tr_TR.UTF-8", LANGUAGE: undefined, LC_ALL: undefined, LC_MESSAGES: undefined };
const XDND = path.join(path.dirname(fileURLToPath(import.meta.url)), "xdnd.py");
/** Where the second window lies on the screen, in pixels (the first fills 1200×760 at 0, 0). */
const W2 = { x: 1250, y: 0, width: 640, height: 600 };
/** The border and title bar the test's frame puts around the second window. */
const FRAME = { border: 6, title: 28 };

/**
 * @typedef {import("puppeteer-core").Page} Page
 * @typedef {import("../../ui/js/foundation/api.js").Server} Server
 * @typedef {import("../../ui/js/browser/item-source.js").DragMessage} DragMessage
 * @typedef {Awaited<ReturnType<typeof launchApp>>} App
 */

/**
 * Connects a page to a server in a folder and waits for the tab's first listing.
 * @param {Page} page
 * @param {string} serverId
 * @param {string} dir
 */
async function openTab(page, serverId, dir) {
    await page.evaluate(
        async (id, where) => {
            const { connectServer, serverList } = await import(
                new URL("js/workspace/sidebar.js", location.href).href
            );
            await connectServer(
                serverList().find((/** @type {Server} */ s) => s.id === id),
                where,
            );
        },
        serverId,
        dir,
    );
    await waitFor(
        () =>
            page.evaluate(
                async (id, where) => {
                    const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                    return findTab(id)?.cwd === where;
                },
                serverId,
                dir,
            ),
        { what: `the tab of ${serverId} in ${dir}`, timeout: 30000 },
    );
}

/**
 * The centre of the shown list's row of that name, in the page's CSS pixels.
 * @param {Page} page
 * @param {string} name
 */
const rowCentre = (page, name) =>
    waitFor(
        () =>
            page.evaluate((n) => {
                for (const row of document.querySelectorAll(".view:not([hidden]) .rows .row")) {
                    if (row.querySelector(".c-name")?.textContent !== n) continue;
                    const r = row.getBoundingClientRect();
                    return { x: Math.round(r.left + 60), y: Math.round(r.top + r.height / 2) };
                }
                return null;
            }, name),
        { what: `the row ${name}` },
    );

/**
 * The centre of a tab of the strip.
 * @param {Page} page
 * @param {number} index
 */
const tabCentre = (page, index) =>
    page.$eval(`#tabs .tab[data-i="${index}"]`, (el) => {
        const r = el.getBoundingClientRect();
        return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    });

/** @param {Page} page */
const activeIndex = (page) =>
    page.evaluate(() =>
        [...document.querySelectorAll("#tabs .tab")].findIndex((t) => t.classList.contains("active")),
    );

/** @param {Page} page */
const springTabs = (page) =>
    page.evaluate(() =>
        [...document.querySelectorAll("#tabs .tab.spring")].map((t) => Number(t.getAttribute("data-i"))),
    );

/**
 * The drop marks of the shown list: the whole list outlined, and the rows marked as target.
 * @param {Page} page
 */
const dropMarks = (page) =>
    page.evaluate(() => ({
        list: document.querySelector(".view:not([hidden]) .list")?.classList.contains("drop") ?? false,
        rows: [...document.querySelectorAll(".view:not([hidden]) .row.drop-row .c-name")].map(
            (r) => r.textContent,
        ),
    }));

/**
 * Screenshots of a page, light and dark.
 * @param {App} app
 * @param {Page} page
 * @param {string} name
 */
async function shoot(app, page, name) {
    for (const scheme of ["light", "dark"]) {
        await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
        await app.screenshot(page, `${name}-${scheme}`);
    }
    await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
}

/**
 * Records the "xdrag" messages a window receives.
 * @param {Page} page
 */
const recordXdrag = (page) =>
    page.evaluate(() => {
        /** @type {any} */ (window).__xdrag = [];
        window.__QUILLON__.listen("xdrag", (m) => /** @type {any} */ (window).__xdrag.push(m));
    });
/**
 * The "xdrag" messages recorded so far, and forgets them.
 * @param {Page} page
 * @returns {Promise<DragMessage[]>}
 */
const takeXdrag = (page) =>
    page.evaluate(() => {
        const got = /** @type {any} */ (window).__xdrag;
        /** @type {any} */ (window).__xdrag = [];
        return got;
    });

/**
 * Waits for the window to have received a message of that kind, and answers all of them.
 * @param {Page} page
 * @param {string} kind
 */
const waitXdrag = (page, kind) =>
    waitFor(
        () =>
            page.evaluate(
                (k) => /** @type {any} */ (window).__xdrag.some((/** @type {DragMessage} */ m) => m.t === k),
                kind,
            ),
        {
            what: `an "${kind}" message`,
        },
    ).then(() => takeXdrag(page));

/**
 * Presses the left button on a row (selecting it) and moves far enough to start dragging it.
 * @param {Page} page
 * @param {string} name
 */
async function pickUp(page, name) {
    const at = await rowCentre(page, name);
    // A test that failed mid-drag may have left the button down.
    await page.mouse.up().catch(() => {});
    await page.mouse.click(at.x, at.y);
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    await page.mouse.move(at.x + 4, at.y + 4);
    await page.mouse.move(at.x + 12, at.y + 8);
    return at;
}

/**
 * A point of the second window's page as the first window's client position.
 * @param {{x: number, y: number}} p
 */
const inW2 = (p) => ({ x: W2.x + FRAME.border + p.x, y: W2.y + FRAME.title + p.y });

describe("drags across windows", () => {
    /** @type {App} */
    let app;
    /** @type {Page} */
    let main;
    /** @type {Page} */
    let second;
    /** @type {import("node:child_process").ChildProcess} */
    let framer;
    /** @type {Record<string, Server>} */
    const servers = {};
    const remoteDir = path.join(env.QL_TEST_HOME ?? "", `e2e-xdrag-${process.pid}`);
    const dirA = path.join(remoteDir, "a");
    const dirB = path.join(remoteDir, "b");
    const local = mkdtempSync(path.join(os.tmpdir(), "ql-e2e-xdrag-"));

    before(async () => {
        const owner = statSync(env.QL_TEST_HOME ?? "");
        for (const dir of [remoteDir, dirA, dirB, path.join(dirA, "sub"), path.join(dirB, "inbox")]) {
            mkdirSync(dir, { recursive: true });
            chownSync(dir, owner.uid, owner.gid);
        }
        for (const name of ["one.txt", "two.txt"]) {
            writeFileSync(path.join(dirA, name), `${name}\n`);
            chownSync(path.join(dirA, name), owner.uid, owner.gid);
        }

        app = await launchApp({ env: TR });
        const first = await app.page("main");
        Object.assign(
            servers,
            await saveKeyServers(app, first, [
                ["alpha", env.QL_SSHD_PORT],
                ["beta", env.QL_SSHD_NOSFTP_PORT],
            ]),
        );
        await first.reload();
        main = await app.page("main");
        await openTab(main, servers.alpha.id, dirA);

        await main.evaluate(
            (w, url) => window.__QUILLON__.createWindow({ label: "w2", url, title: "xdrag-w2", ...w }),
            W2,
            `index.html?${new URLSearchParams({ server: servers.alpha.id, path: dirB })}`,
        );
        second = await app.page("w2");
        await waitFor(
            () =>
                second.evaluate(async () => {
                    const { activeTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                    return activeTab()?.cwd !== "" && activeTab() !== undefined;
                }),
            { what: "the second window's tab", timeout: 30000 },
        );
        // Its second tab is the active one; the first (alpha, in dirB) springs open later.
        await openTab(second, servers.beta.id, remoteDir);
        assert.equal(await activeIndex(second), 1);

        // Where the page of the second window lies before its frame: below its menu bar.
        const unframed = await waitFor(async () =>
            (await main.evaluate(() => window.__QUILLON__.listWindows())).find((x) => x.label === "w2"),
        );
        // A frame with a title bar around the second window, as a window manager gives one.
        const id = execFileSync("xdotool", ["search", "--name", "^xdrag-w2$"], { encoding: "utf8" }).trim();
        framer = spawn(
            "/usr/bin/python3",
            [XDND, "frame", "--window", id, "--border", String(FRAME.border), "--title", String(FRAME.title)],
            { stdio: ["ignore", "pipe", "inherit"] },
        );
        await new Promise((resolve) => framer.stdout?.once("data", resolve));
        await waitFor(
            async () => {
                const list = await main.evaluate(() => window.__QUILLON__.listWindows());
                const w = list.find((x) => x.label === "w2");
                return (
                    w &&
                    w.innerPosition.x === unframed.innerPosition.x + FRAME.border &&
                    w.innerPosition.y === unframed.innerPosition.y + FRAME.title &&
                    w.outerPosition.y === W2.y
                );
            },
            { what: "the framed window's geometry" },
        );
        await recordXdrag(second);
        await recordXdrag(main);
    });
    after(async () => {
        if (main)
            for (const s of Object.values(servers)) await app.invoke(main, "servers_delete", { id: s.id });
        framer?.kill();
        await app?.close();
        rmSync(remoteDir, { recursive: true, force: true });
        rmSync(local, { recursive: true, force: true });
    });

    test("the window under the pointer receives over, then drop in its active tab's coordinates", async () => {
        await pickUp(main, "one.txt");
        // Within the first window the ghost follows; the window is its own target.
        assert.equal(
            await main.$eval(".drag-ghost", (g) => /** @type {HTMLElement} */ (g).hidden || g.textContent),
            "one.txt",
        );
        await shoot(app, main, "xdrag-ghost");
        const target = inW2({ x: 200, y: 150 });
        await main.mouse.move(target.x, target.y);
        const over = await waitXdrag(second, "over");
        assert.deepEqual(
            over.map((m) => [m.t, m.x, m.y, m.copy, m.to, m.src.dir, m.src.items]),
            [["over", 200, 150, false, "w2", dirA, [{ name: "one.txt", kind: "file" }]]],
        );
        // Over another window the ghost is hidden; the first window was left.
        assert.equal(await main.$eval(".drag-ghost", (g) => /** @type {HTMLElement} */ (g).hidden), true);

        await main.mouse.move(target.x + 10, target.y + 5);
        await main.mouse.up();
        const last = await waitXdrag(second, "drop");
        assert.deepEqual(
            last.map((m) => [m.t, m.x, m.y]),
            [
                ["over", 210, 155],
                ["drop", 210, 155],
            ],
        );
        assert.equal(await main.$(".drag-ghost"), null, "the session's ghost is gone");
        // The active tab (the other server's, below its rows) took the drop into its folder.
        await waitFor(() => existsSync(path.join(remoteDir, "one.txt")), { what: "the dropped copy" });
    });

    test("a tab the pointer rests on springs open after 500 ms; one left earlier does not", async () => {
        await pickUp(main, "two.txt");
        const tab0 = await tabCentre(second, 0);
        const tab1 = await tabCentre(second, 1);
        // Onto the inactive tab and straight back to the active one: marked, then not, no switch.
        await main.mouse.move(inW2(tab0).x, inW2(tab0).y);
        await waitFor(async () => (await springTabs(second)).includes(0), { what: "the spring mark" });
        await main.mouse.move(inW2(tab1).x, inW2(tab1).y);
        await waitFor(async () => (await springTabs(second)).length === 0, { what: "the mark to go" });
        const leftAt = Date.now();
        await waitFor(() => Date.now() - leftAt > 700, { what: "the spring time to pass" });
        assert.equal(await activeIndex(second), 1);

        // The mark, light and dark: each shot while the pointer rests, then away before the switch.
        for (const scheme of ["light", "dark"]) {
            await second.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
            await main.mouse.move(inW2(tab0).x, inW2(tab0).y);
            await waitFor(async () => (await springTabs(second)).includes(0), { what: "the spring mark" });
            await app.screenshot(second, `xdrag-spring-${scheme}`);
            await main.mouse.move(inW2(tab1).x, inW2(tab1).y);
            await waitFor(async () => (await springTabs(second)).length === 0, { what: "the mark to go" });
        }
        await second.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
        assert.equal(await activeIndex(second), 1, "the shots were taken before the switch");

        // Resting on it switches to it, timed by the window's own clock: from the mark to the switch.
        await second.evaluate(() => {
            const times = { marked: 0, shown: 0 };
            /** @type {any} */ (window).__spring = times;
            new MutationObserver(() => {
                const now = performance.now();
                if (!times.marked && document.querySelector("#tabs .tab.spring")) times.marked = now;
                if (!times.shown && document.querySelector('#tabs .tab.active[data-i="0"]'))
                    times.shown = now;
            }).observe(document.querySelector("#tabs") ?? document.body, {
                subtree: true,
                childList: true,
                attributes: true,
            });
        });
        await main.mouse.move(inW2(tab0).x, inW2(tab0).y);
        await waitFor(async () => (await activeIndex(second)) === 0, { what: "the spring-loaded switch" });
        const spring = await second.evaluate(() => /** @type {any} */ (window).__spring);
        assert.ok(spring.marked > 0, "the tab was marked first");
        assert.ok(
            spring.shown - spring.marked >= 490,
            `shown ${spring.shown - spring.marked} ms after the mark`,
        );
        assert.deepEqual(await springTabs(second), []);

        // Escape ends the drag: the hovered window is sent leave, and nothing is dropped.
        await takeXdrag(second);
        await main.keyboard.press("Escape");
        const end = await waitXdrag(second, "leave");
        assert.deepEqual(
            end.map((m) => m.t),
            ["leave"],
        );
        await main.mouse.up();
        await main.mouse.move(inW2({ x: 100, y: 100 }).x, 100);
        assert.equal(await main.$(".drag-ghost"), null);
        assert.deepEqual(await takeXdrag(second), []);
    });

    test("a release over a window's title bar drops nothing: the hovered window was left", async () => {
        await pickUp(main, "one.txt");
        const over = inW2({ x: 200, y: 150 });
        await main.mouse.move(over.x, over.y);
        await waitXdrag(second, "over");
        // The title bar lies above the page.
        await main.mouse.move(over.x, W2.y + 10);
        const left = await waitXdrag(second, "leave");
        assert.deepEqual(
            left.map((m) => m.t),
            ["leave"],
        );
        await main.mouse.up();
        await main.mouse.move(over.x, over.y);
        // The release sends nothing more: a message after it would come before this probe's.
        await main.evaluate(() => window.__QUILLON__.emit("xdrag", { t: "probe", to: "w2" }, "w2"));
        await waitFor(() => second.evaluate(() => /** @type {any} */ (window).__xdrag.length > 0));
        assert.deepEqual(
            (await takeXdrag(second)).map((m) => m.t),
            ["probe"],
        );
    });

    test("a pointer that leaves every window briefly and comes back goes on dragging", async () => {
        await pickUp(main, "one.txt");
        const over = inW2({ x: 300, y: 200 });
        await main.mouse.move(over.x, over.y);
        await waitXdrag(second, "over");
        // Below both windows, then straight back: no leave, the drag goes on.
        await main.mouse.move(1220, 900);
        await main.mouse.move(over.x + 4, over.y);
        await main.mouse.up();
        const rest = await waitXdrag(second, "drop");
        assert.deepEqual(
            rest.map((m) => [m.t, m.x, m.y]),
            [
                ["over", 304, 200],
                ["drop", 304, 200],
            ],
        );
        await waitFor(() => existsSync(path.join(dirB, "one.txt")), { what: "the dropped copy" });
    });

    test("a native drag out offers the file's URL to an X11 drop target", async () => {
        const file = path.join(local, "drag me.txt");
        writeFileSync(file, "out\n");
        const out = path.join(local, "dropped.json");
        const target = spawn(
            "/usr/bin/python3",
            [XDND, "target", "--geometry", "1500,700,300,300", "--out", out],
            {
                stdio: ["ignore", "pipe", "inherit"],
            },
        );
        const exited = new Promise((resolve) => target.once("exit", resolve));
        await new Promise((resolve) => target.stdout?.once("data", resolve));
        // The real pointer: pressed in the window, moved onto the target and released there.
        execFileSync("xdotool", ["mousemove", "300", "300", "mousedown", "1"]);
        await main.evaluate(
            (item) =>
                window.__QUILLON__.startDrag({ item: [item], icon: "" }, (m) => {
                    /** @type {any} */ (window).__dragResult = m;
                }),
            file,
        );
        let heard = "";
        target.stdout?.on("data", (d) => (heard += d));
        // Until the target has answered the drag over it: the drag starts after the reply.
        let step = 0;
        await waitFor(
            () => {
                execFileSync("xdotool", ["mousemove", String(1600 + (step++ % 2)), "800"]);
                return heard.includes("position");
            },
            { what: "the drag over the drop target" },
        );
        execFileSync("xdotool", ["mouseup", "1"]);
        await exited;
        const got = JSON.parse(readFileSync(out, "utf8"));
        assert.ok(got.types.includes("text/uri-list"), got.types.join(" "));
        assert.equal(got.uriList, `file://${encodeURI(file)}\r\n`);
        assert.equal(got.action, "XdndActionCopy");
        assert.deepEqual(await waitFor(() => main.evaluate(() => /** @type {any} */ (window).__dragResult)), {
            result: "Dropped",
        });
    });

    test("files dropped from the desktop upload into the folder under the pointer of the active tab", async () => {
        await second.click('#tabs .tab[data-i="0"] .tab-name');
        assert.equal(await activeIndex(second), 0);
        const file = path.join(local, "from desktop.txt");
        writeFileSync(file, "desktop bytes\n");
        const row = await rowCentre(second, "inbox");
        // Page pixels are screen pixels here (scale 1); the page lies inside the frame, below
        // the window's menu bar, where the window's inner rectangle says.
        const w2 = (await second.evaluate(() => window.__QUILLON__.listWindows())).find(
            (w) => w.label === "w2",
        );
        assert.ok(w2);
        const at = `${w2.innerPosition.x + row.x},${w2.innerPosition.y + row.y}`;
        const before = second.url();

        // Over the folder, which is marked as the target, and away again: nothing is uploaded.
        const leaving = spawn("/usr/bin/python3", [XDND, "drop", "--at", at, "--hold", "--leave", file], {
            stdio: ["pipe", "pipe", "inherit"],
        });
        let said = "";
        leaving.stdout?.on("data", (d) => (said += d));
        const gone = new Promise((resolve) => leaving.once("exit", resolve));
        await waitFor(() => said.includes("held"), { what: "the desktop drag over the window" });
        await waitFor(async () => (await dropMarks(second)).rows.includes("inbox"), {
            what: "the target row",
        });
        assert.deepEqual(await dropMarks(second), { list: false, rows: ["inbox"] });
        leaving.stdin?.end("\n");
        assert.equal(await gone, 0);
        assert.deepEqual(JSON.parse(said.slice(said.indexOf("{"))).positions, [
            { accept: true, action: "XdndActionCopy" },
        ]);
        await waitFor(async () => (await dropMarks(second)).rows.length === 0, { what: "the marks to go" });
        assert.equal(existsSync(path.join(dirB, "inbox", "from desktop.txt")), false);

        const dropped = JSON.parse(
            execFileSync("/usr/bin/python3", [XDND, "drop", "--at", at, "--at", at, file], {
                encoding: "utf8",
            }),
        );
        assert.deepEqual(dropped.drop, { accepted: true, action: "XdndActionCopy" });
        const landed = path.join(dirB, "inbox", "from desktop.txt");
        await waitFor(
            () => {
                try {
                    return readFileSync(landed, "utf8") === "desktop bytes\n";
                } catch {
                    return false;
                }
            },
            { what: "the upload into the folder under the pointer" },
        );
        assert.equal(existsSync(path.join(dirB, "from desktop.txt")), false, "not into the tab's folder");
        await waitFor(async () => (await dropMarks(second)).rows.length === 0, { what: "the marks to go" });
        // The web view never took the file: the page is where it was.
        assert.equal(second.url(), before);
    });

    test("a file dragged from one window onto a folder row of another is copied there", async () => {
        assert.equal(await activeIndex(second), 0);
        await pickUp(main, "two.txt");
        const row = await rowCentre(second, "inbox");
        await main.mouse.move(inW2(row).x, inW2(row).y);
        await waitXdrag(second, "over");
        // The row under the pointer is the target, not the whole list.
        await waitFor(async () => (await dropMarks(second)).rows.includes("inbox"), {
            what: "the target row",
        });
        assert.deepEqual(await dropMarks(second), { list: false, rows: ["inbox"] });
        await main.mouse.move(inW2(row).x + 3, inW2(row).y);
        await main.mouse.up();
        await waitXdrag(second, "drop");
        await waitFor(() => existsSync(path.join(dirB, "inbox", "two.txt")), {
            what: "the copy in the folder",
        });
        await waitFor(() => readFileSync(path.join(dirB, "inbox", "two.txt"), "utf8") === "two.txt\n", {
            what: "the copy's bytes",
        });
        assert.equal(readFileSync(path.join(dirA, "two.txt"), "utf8"), "two.txt\n", "copied, not moved");
        assert.deepEqual(await dropMarks(second), { list: false, rows: [] });
    });

    test("a 30 MiB file dragged out of every window downloads first, then drags its local copy out", async () => {
        const big = path.join(dirA, "big.bin");
        const bytes = Buffer.alloc(30 * 1024 * 1024);
        for (let i = 0; i < bytes.length; i += 4096) bytes.writeUInt32LE(i, i);
        writeFileSync(big, bytes);
        const owner = statSync(env.QL_TEST_HOME ?? "");
        chownSync(big, owner.uid, owner.gid);
        await main.evaluate(async () => {
            const { activeTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
            await activeTab().refresh();
        });
        // Every toast shown from now on, however briefly.
        await main.evaluate(() => {
            const seen = /** @type {string[]} */ ([]);
            /** @type {any} */ (window).__toasts = seen;
            new MutationObserver(() => {
                for (const el of document.querySelectorAll("#toasts .toast > span"))
                    if (!seen.includes(el.textContent ?? "")) seen.push(el.textContent ?? "");
            }).observe(document.body, { childList: true, subtree: true });
        });
        const out = path.join(local, "dragged-out.json");
        const target = spawn(
            "/usr/bin/python3",
            [XDND, "target", "--geometry", "1500,700,300,300", "--out", out],
            {
                stdio: ["ignore", "pipe", "inherit"],
            },
        );
        const exited = new Promise((resolve) => target.once("exit", resolve));
        let heard = "";
        target.stdout?.on("data", (d) => (heard += d));
        await waitFor(() => heard.includes("ready"), { what: "the drop target" });

        const drags = path.join(app.home, "runtime", "quillon", "drag");
        const dragFolders = () => (existsSync(drags) ? readdirSync(drags) : []);
        const before = dragFolders();
        await pickUp(main, "big.bin");
        // Below and between the windows, until the drag goes to the desktop.
        await main.mouse.move(1220, 900);
        await waitFor(
            () => main.evaluate(() => /** @type {any} */ (window).__toasts.includes("Önce indiriliyor…")),
            {
                what: "the download-first toast",
            },
        );
        let step = 0;
        await waitFor(
            () => {
                execFileSync("xdotool", ["mousemove", String(1600 + (step++ % 2)), "800"]);
                return heard.includes("position");
            },
            { what: "the native drag over the drop target", timeout: 30000 },
        );
        execFileSync("xdotool", ["click", "1"]);
        await exited;
        await main.mouse.up();
        // The copy lies in a fresh folder of the drag's own in the private folder for copies.
        const got = JSON.parse(readFileSync(out, "utf8"));
        const fresh = dragFolders().filter((folder) => !before.includes(folder));
        assert.equal(fresh.length, 1, fresh.join(" "));
        const copy = path.join(drags, fresh[0], "big.bin");
        assert.equal(got.uriList, `file://${encodeURI(copy)}\r\n`);
        assert.ok(readFileSync(copy).equals(bytes), "the dragged copy is the remote file");
        assert.equal(await main.$(".drag-ghost"), null);
    });

    test("within one tab a drop onto a subfolder moves; with Alt held it copies", async () => {
        const sub = await rowCentre(main, "sub");
        await pickUp(main, "two.txt");
        await main.keyboard.down("Alt");
        await main.mouse.move(sub.x, sub.y);
        await main.mouse.move(sub.x + 2, sub.y);
        await main.mouse.up();
        await main.keyboard.up("Alt");
        await waitFor(() => existsSync(path.join(dirA, "sub", "two.txt")), {
            what: "the copy in the subfolder",
        });
        assert.ok(existsSync(path.join(dirA, "two.txt")), "Alt copies");

        const inode = statSync(path.join(dirA, "one.txt")).ino;
        await pickUp(main, "one.txt");
        await main.mouse.move(sub.x, sub.y);
        await main.mouse.move(sub.x + 2, sub.y);
        await main.mouse.up();
        await waitFor(() => !existsSync(path.join(dirA, "one.txt")), { what: "the move" });
        assert.equal(statSync(path.join(dirA, "sub", "one.txt")).ino, inode, "moved by rename");
    });
});
