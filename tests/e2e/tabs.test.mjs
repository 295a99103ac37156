// Server tabs in the real app against the fixture's sshd: the tab strip and its mouse rules,
// closing (the session ends on the server), moving a tab to a new window, the metrics-panel
// switch, the window events that reach the tabs, and a server whose connection drops.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, chownSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
    clearToasts,
    launchApp,
    makeDesktop,
    saveKeyServers,
    startRelay,
    toasts,
    waitFor,
} from "./harness.mjs";

const env = process.env;
const TR = { LANG: "tr_TR.UTF-8", LANGUAGE: undefined, LC_ALL: undefined, LC_MESSAGES: undefined };
const NO_SESSION = "session not found (disconnected?)";
/** A folder whose name needs quoting in a shell. */
const QUOTED = "it's here";

/**
 * @typedef {import("puppeteer-core").Page} Page
 * @typedef {import("../../ui/js/foundation/api.js").Server} Server
 * @typedef {Awaited<ReturnType<typeof launchApp>>} App
 * @typedef {{ names: string[], active: number, hidden: boolean, home: boolean,
 *   titles: string[], sidebarActive: string | null }} Strip
 */

/**
 * @typedef {{ ppid: number, args: string }} Proc
 */

/** @returns {Map<number, Proc>} the test user's processes by pid */
function userProcesses() {
    let out = "";
    try {
        out = execFileSync("ps", ["-u", String(env.QL_TEST_USER), "-o", "pid=,ppid=,args="], {
            encoding: "utf8",
        });
    } catch (e) {
        // ps answers 1 when the user has no process.
        if (/** @type {{ status?: number }} */ (e).status !== 1) throw e;
    }
    return new Map(
        out
            .split("\n")
            .map((line) => /^\s*(\d+)\s+(\d+)\s+(.*)$/.exec(line))
            .filter((m) => m !== null)
            .map((m) => [Number(m[1]), { ppid: Number(m[2]), args: m[3] }]),
    );
}

/**
 * Opens the visible tab's path field with a click on the bar's free right end (not on a
 * breadcrumb), replaces its text and presses Enter.
 * @param {Page} page
 * @param {string} text
 */
async function typePath(page, text) {
    const bar = await page.$(".view:not([hidden]) .pathbar");
    const box = await bar?.boundingBox();
    assert.ok(box);
    await page.mouse.click(box.x + box.width - 6, box.y + box.height / 2);
    await page.waitForSelector(".view:not([hidden]) .path-input:not([hidden])");
    await page.keyboard.down("Control");
    await page.keyboard.press("KeyA");
    await page.keyboard.up("Control");
    await page.keyboard.type(text);
    await page.keyboard.press("Enter");
}

/**
 * The processes of connections opened since `before`: each new sshd of the user and what runs
 * below it (shells, the SFTP server, commands).
 * @param {Map<number, Proc>} before
 * @returns {[number, string][]} pid and command line
 */
function newConnections(before) {
    const now = userProcesses();
    const ours = new Set(
        [...now].filter(([pid, p]) => !before.has(pid) && p.args.startsWith("sshd")).map(([pid]) => pid),
    );
    for (let grew = true; grew;) {
        grew = false;
        for (const [pid, p] of now) {
            if (!ours.has(pid) && ours.has(p.ppid)) {
                ours.add(pid);
                grew = true;
            }
        }
    }
    return [...ours].map((pid) => [pid, now.get(pid)?.args ?? ""]);
}

/**
 * What the strip and the home view show.
 * @param {Page} page
 * @returns {Promise<Strip>}
 */
const strip = (page) =>
    page.evaluate(() => {
        const tabs = [...document.querySelectorAll("#tabs .tab")];
        return {
            names: tabs.map((t) => t.querySelector(".tab-name")?.textContent ?? ""),
            titles: tabs.map((t) => t.getAttribute("title") ?? ""),
            active: tabs.findIndex((t) => t.classList.contains("active")),
            hidden: document.querySelector("#tabs")?.hasAttribute("hidden") ?? false,
            home: !document.querySelector("#home")?.hasAttribute("hidden"),
            sidebarActive: document.querySelector("#server-list .srv.active .srv-name")?.textContent ?? null,
        };
    });

/**
 * The page's tab of a server as the tab module holds it: session, folder, whether its view
 * is shown.
 * @param {Page} page
 * @param {string} serverId
 */
const tabOf = (page, serverId) =>
    page.evaluate(async (id) => {
        const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
        const tab = findTab(id);
        return tab
            ? {
                  sessionId: /** @type {string} */ (tab.sessionId),
                  cwd: /** @type {string} */ (tab.cwd),
                  shown: !tab.view.hidden,
                  inPage: tab.view.isConnected,
              }
            : null;
    }, serverId);

/**
 * Waits until the server's tab has listed its first folder.
 * @param {Page} page
 * @param {string} serverId
 */
const waitListed = (page, serverId) =>
    waitFor(
        async () => {
            const tab = await tabOf(page, serverId);
            return tab && tab.cwd !== "" ? tab : null;
        },
        { what: `the tab of ${serverId} to list its folder`, timeout: 30000 },
    );

/**
 * Clicks a server in the sidebar, which is redrawn on every status change: a click that meets
 * an item just replaced is tried again.
 * @param {Page} page
 * @param {string} serverId
 * @param {number} [clickCount]
 */
const clickServer = (page, serverId, clickCount = 1) =>
    waitFor(
        () => page.click(`#server-list [data-id="${serverId}"] .srv-name`, { clickCount }).then(() => true),
        { what: `a click on ${serverId}` },
    );

/** @param {number} index */
const tabSel = (index) => `#tabs .tab[data-i="${index}"]`;

/**
 * An exec on a session; the error text once the session is gone.
 * @param {App} app
 * @param {Page} page
 * @param {string} sessionId
 */
const execOn = (app, page, sessionId) => app.invoke(page, "ssh_exec", { sessionId, cmd: "echo alive" });

/**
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
 * The window labels the app has, other than those given.
 * @param {Page} page
 * @param {string[]} known
 */
const newWindows = async (page, known) =>
    (await page.evaluate(() => window.__QUILLON__.listWindows())).filter((w) => !known.includes(w.label));

/**
 * Opens a tab's menu with the right button and chooses an entry.
 * @param {Page} page
 * @param {number} index the tab's place in the strip
 * @param {string} label
 */
async function chooseTabMenu(page, index, label) {
    await page.click(`${tabSel(index)} .tab-name`, { button: "right" });
    await page.waitForSelector(".menu");
    const [entry] = await page.$x(`//button[contains(@class, "menu-item")][text()="${label}"]`);
    await /** @type {import("puppeteer-core").ElementHandle<Element>} */ (entry).click();
}

/**
 * Waits for a window that is not among `known` and adds it there.
 * @param {Page} page
 * @param {string[]} known
 */
async function nextWindow(page, known) {
    const [created] = await waitFor(
        async () => {
            const added = await newWindows(page, known);
            return added.length ? added : null;
        },
        { what: "the new window" },
    );
    known.push(created.label);
    return created;
}

/**
 * The drawer of a server's tab as the page holds it: shown or not, its strip's texts, and the
 * non-blank lines of each pane of its selected terminal tab, wrapped lines joined.
 * @param {Page} page
 * @param {string} serverId
 */
const drawerOf = (page, serverId) =>
    page.evaluate(async (id) => {
        const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
        const drawer = findTab(id).term;
        /** @type {string[][]} */
        const panes = (drawer.group?.panes ?? []).map((/** @type {any} */ pane) => {
            const buffer = pane.term.buffer.active;
            /** @type {string[]} */
            const lines = [];
            for (let i = 0; i < buffer.length; i++) {
                const line = buffer.getLine(i);
                const text = line.translateToString(true);
                // A line wrapped at the pane's edge continues the one before it.
                if (line.isWrapped && lines.length) lines[lines.length - 1] += text;
                else lines.push(text);
            }
            return lines.filter((l) => l.trim() !== "");
        });
        return {
            visible: /** @type {boolean} */ (drawer.visible()),
            strip: [...drawer.tabsEl.querySelectorAll(".term-tab")].map((t) => t.textContent ?? ""),
            panes,
        };
    }, serverId);

/**
 * Which of the shown tab's drawer buttons are active.
 * @param {Page} page
 */
const drawerButtons = (page) =>
    page.evaluate(() =>
        ["term", "logs"].map((act) =>
            document.querySelector(`.view:not([hidden]) [data-act="${act}"]`)?.classList.contains("active"),
        ),
    );

describe("server tabs", () => {
    /** @type {App} */
    let app;
    /** @type {Page} */
    let main;
    /** @type {ReturnType<typeof makeDesktop>} */
    let desktop;
    /** @type {Awaited<ReturnType<typeof startRelay>>} */
    let relay;
    /** @type {Record<string, Server>} */
    const servers = {};
    /** @type {string[]} windows known so far */
    const windows = ["main"];
    const remoteDir = path.join(env.QL_TEST_HOME ?? "", `e2e-tabs-${process.pid}`);

    before(async () => {
        relay = await startRelay();
        desktop = makeDesktop();
        const owner = statSync(env.QL_TEST_HOME ?? "");
        for (const dir of [remoteDir, path.join(remoteDir, "sub dir"), path.join(remoteDir, QUOTED)]) {
            mkdirSync(dir, { recursive: true });
            chownSync(dir, owner.uid, owner.gid);
        }

        app = await launchApp({ env: { ...TR, ...desktop.env } });
        const first = await app.page("main");
        Object.assign(
            servers,
            await saveKeyServers(app, first, [
                ["alpha", env.QL_SSHD_PORT],
                ["beta", env.QL_SSHD_NOSFTP_PORT],
                ["gamma", env.QL_SSHD_PORT],
                ["dropping", relay.port],
            ]),
        );
        // The sidebar reads the catalogue when the page starts.
        await first.reload();
        main = await app.page("main");
        // Every status probe answered: their connections are not the tabs'.
        await waitFor(
            () => main.evaluate(() => document.querySelectorAll("#server-list .srv .dot").length === 4),
            { what: "the status probes", timeout: 30000 },
        );
    });
    after(async () => {
        if (main)
            for (const s of Object.values(servers)) await app.invoke(main, "servers_delete", { id: s.id });
        await app?.close();
        relay?.close();
        rmSync(desktop.root, { recursive: true, force: true });
        rmSync(remoteDir, { recursive: true, force: true });
    });

    test("clicking a server opens one tab; a double click too; another click only activates it", async () => {
        const { alpha, beta, gamma } = servers;
        assert.deepEqual(await strip(main), {
            names: [],
            titles: [],
            active: -1,
            hidden: true,
            home: true,
            sidebarActive: null,
        });

        await clickServer(main, alpha.id, 2);
        const opened = await waitListed(main, alpha.id);
        // The tab opens at the user's home folder.
        assert.equal(opened.cwd, env.QL_TEST_HOME);
        assert.equal(opened.shown, true);
        assert.deepEqual(await strip(main), {
            names: ["alpha"],
            titles: [`${env.QL_TEST_USER}@127.0.0.1`],
            active: 0,
            hidden: false,
            home: false,
            sidebarActive: "alpha",
        });
        assert.equal(
            await main.$eval(".view:not([hidden]) .crumbs button:last-child", (b) => b.textContent),
            path.basename(String(env.QL_TEST_HOME)),
        );

        // The home button shows the home view; the tab stays in the strip, not active.
        await main.click("#home-btn");
        assert.deepEqual(await strip(main), {
            names: ["alpha"],
            titles: [`${env.QL_TEST_USER}@127.0.0.1`],
            active: -1,
            hidden: false,
            home: true,
            sidebarActive: null,
        });
        assert.equal((await tabOf(main, alpha.id))?.shown, false);

        await clickServer(main, alpha.id);
        await waitFor(async () => (await strip(main)).active === 0, { what: "alpha active again" });
        assert.equal((await tabOf(main, alpha.id))?.sessionId, opened.sessionId, "the same session");

        await clickServer(main, beta.id);
        await waitListed(main, beta.id);
        await clickServer(main, gamma.id);
        await waitListed(main, gamma.id);
        const now = await strip(main);
        assert.deepEqual(
            [now.names, now.active, now.sidebarActive],
            [["alpha", "beta", "gamma"], 2, "gamma"],
        );
        // Only the active tab's view is shown.
        assert.equal(await main.$$eval("#views > .view:not([hidden])", (v) => v.length), 1);
        assert.deepEqual(await toasts(main), []);
        await shoot(app, main, "tabs-three");
    });

    test("mouse rules: right click only opens the menu; left activates; close button and middle click close", async () => {
        const { alpha, beta, gamma } = servers;
        const sessions = {
            alpha: (await tabOf(main, alpha.id))?.sessionId ?? "",
            beta: (await tabOf(main, beta.id))?.sessionId ?? "",
            gamma: (await tabOf(main, gamma.id))?.sessionId ?? "",
        };

        await main.click(`${tabSel(0)} .tab-name`, { button: "right" });
        await main.waitForSelector(".menu");
        assert.deepEqual(
            await main.$$eval(".menu > *", (els) =>
                els.map((e) => (e.classList.contains("menu-sep") ? "-" : e.textContent)),
            ),
            ["Yeni pencereye taşı", "Yeni pencerede kopyasını aç", "-", "Kapat"],
        );
        const afterRight = await strip(main);
        assert.deepEqual([afterRight.names, afterRight.active], [["alpha", "beta", "gamma"], 2]);
        await main.keyboard.press("Escape");
        await waitFor(async () => (await main.$(".menu")) === null, { what: "the menu to close" });

        await main.click(`${tabSel(0)} .tab-name`);
        assert.equal((await strip(main)).active, 0);
        assert.equal((await tabOf(main, alpha.id))?.shown, true);

        // Closing the active first tab: the one now first takes its place.
        await main.click(`${tabSel(0)} [data-close]`);
        let now = await strip(main);
        assert.deepEqual([now.names, now.active, now.sidebarActive], [["beta", "gamma"], 0, "beta"]);
        assert.equal(await tabOf(main, alpha.id), null);

        // A middle click closes a tab that is not active; the active one stays.
        await main.click(`${tabSel(1)} .tab-name`, { button: "middle" });
        now = await strip(main);
        assert.deepEqual([now.names, now.active], [["beta"], 0]);

        // Closing the last tab while it is active: the new last one.
        await clickServer(main, gamma.id);
        await waitListed(main, gamma.id);
        sessions.gamma = (await tabOf(main, gamma.id))?.sessionId ?? "";
        assert.equal((await strip(main)).active, 1);
        await main.click(`${tabSel(1)} .tab-name`, { button: "middle" });
        now = await strip(main);
        assert.deepEqual([now.names, now.active], [["beta"], 0]);

        // The only tab, closed from its menu: the home view.
        await chooseTabMenu(main, 0, "Kapat");
        assert.deepEqual(await strip(main), {
            names: [],
            titles: [],
            active: -1,
            hidden: true,
            home: true,
            sidebarActive: null,
        });
        assert.equal(await main.$$eval("#views > .view", (v) => v.length), 0);

        // Every closed tab ended its session.
        for (const sessionId of Object.values(sessions)) {
            const r = await waitFor(
                async () => {
                    const exec = await execOn(app, main, sessionId);
                    return exec.ok ? null : exec;
                },
                { what: "the session to end" },
            );
            assert.equal(r.error, NO_SESSION);
        }
    });

    test("closing a tab leaves no process of its session on the server", async () => {
        const { alpha } = servers;
        const before = userProcesses();
        await clickServer(main, alpha.id);
        const tab = await waitListed(main, alpha.id);
        const alive = await execOn(app, main, tab.sessionId);
        assert.deepEqual(alive, { ok: true, value: "alive\n" });

        const ours = newConnections(before);
        assert.ok(
            ours.some(([, args]) => args.startsWith("sshd")),
            `an sshd process serves the session: ${JSON.stringify(ours)}`,
        );
        await main.click(`${tabSel(0)} [data-close]`);
        await waitFor(
            () => {
                const now = userProcesses();
                return ours.every(([pid]) => !now.has(pid));
            },
            { what: `the session's processes to end: ${JSON.stringify(ours)}` },
        );
        assert.equal((await execOn(app, main, tab.sessionId)).error, NO_SESSION);
    });

    test('"Yeni pencereye taşı" opens the server at the same folder in a new window and closes the tab here', async () => {
        const { alpha, beta } = servers;
        await clickServer(main, beta.id);
        await waitListed(main, beta.id);
        await clickServer(main, alpha.id);
        const tab = await waitListed(main, alpha.id);

        // Into a folder with a blank, through the path field; then one up and back again.
        await typePath(main, `~/${path.basename(remoteDir)}/sub dir`);
        const folder = path.join(remoteDir, "sub dir");
        await waitFor(async () => (await tabOf(main, alpha.id))?.cwd === folder, {
            what: "the typed folder",
        });
        await main.click('.view:not([hidden]) [data-act="up"]');
        await waitFor(async () => (await tabOf(main, alpha.id))?.cwd === remoteDir, { what: "the parent" });
        await main.click('.view:not([hidden]) [data-act="back"]');
        await waitFor(async () => (await tabOf(main, alpha.id))?.cwd === folder, { what: "back" });
        assert.equal(
            await main.$eval(".view:not([hidden]) .crumbs button:last-child", (b) => b.textContent),
            "sub dir",
        );

        const mainBox = (await main.evaluate(() => window.__QUILLON__.listWindows())).find(
            (w) => w.label === "main",
        );
        await chooseTabMenu(main, 1, "Yeni pencereye taşı");
        const created = await nextWindow(main, windows);
        assert.match(created.label, /^w-\d+-\d+$/);
        assert.equal(created.title, "Quillon");
        assert.deepEqual(created.innerSize, { width: 1200, height: 760 });
        assert.ok(mainBox);
        assert.deepEqual(created.outerPosition, {
            x: mainBox.outerPosition.x + 40,
            y: mainBox.outerPosition.y + 40,
        });

        const second = await app.page(created.label);
        const query = new URL(second.url()).searchParams;
        assert.deepEqual([query.get("server"), query.get("path")], [alpha.id, folder]);
        const moved = await waitListed(second, alpha.id);
        assert.equal(moved.cwd, folder);
        assert.notEqual(moved.sessionId, tab.sessionId, "a session of its own");
        assert.deepEqual((await strip(second)).names, ["alpha"]);
        assert.equal(
            await second.$eval(".view:not([hidden]) .crumbs button:last-child", (b) => b.textContent),
            "sub dir",
        );

        // Here the tab is gone with its session; the other tab is shown.
        const here = await strip(main);
        assert.deepEqual([here.names, here.active], [["beta"], 0]);
        assert.equal((await execOn(app, main, tab.sessionId)).error, NO_SESSION);
        assert.deepEqual(await execOn(app, second, moved.sessionId), { ok: true, value: "alive\n" });
        await shoot(app, second, "tabs-moved");
    });

    test('"Yeni pencerede kopyasını aç" opens the same folder in a new window and keeps the tab', async () => {
        const { beta } = servers;
        const tab = await tabOf(main, beta.id);
        assert.ok(tab);
        await chooseTabMenu(main, 0, "Yeni pencerede kopyasını aç");
        const created = await nextWindow(main, windows);
        const copyPage = await app.page(created.label);
        const copied = await waitListed(copyPage, beta.id);
        assert.equal(copied.cwd, tab.cwd);
        assert.deepEqual((await strip(main)).names, ["beta"]);
        assert.deepEqual(await execOn(app, main, tab.sessionId), { ok: true, value: "alive\n" });
    });

    test("the metrics button shows the panel in every tab, from the sidebar too, and the choice persists", async () => {
        const { alpha, beta } = servers;
        /** @param {Page} page */
        const panels = (page) =>
            page.$$eval("#views > .view", (views) =>
                views.map((v) => ({
                    panel: !v.querySelector("aside.metrics")?.hasAttribute("hidden"),
                    button: v.querySelector('[data-act="metrics"]')?.classList.contains("active") ?? false,
                })),
            );
        /** @param {Page} page */
        const stored = (page) => page.evaluate(() => localStorage.getItem("quillon.metrics"));

        await clickServer(main, alpha.id);
        await waitListed(main, alpha.id);
        assert.equal((await strip(main)).active, 1);
        assert.deepEqual(await panels(main), [
            { panel: false, button: false },
            { panel: false, button: false },
        ]);
        assert.equal(await stored(main), null);

        await main.click('.view:not([hidden]) [data-act="metrics"]');
        assert.deepEqual(await panels(main), [
            { panel: true, button: true },
            { panel: true, button: true },
        ]);
        assert.equal(await stored(main), "1");
        // The shown tab draws its server's readings.
        await waitFor(
            () =>
                main.evaluate(() =>
                    [...document.querySelectorAll(".view:not([hidden]) .m-body h3")].some((h) =>
                        h.textContent?.startsWith("CPU"),
                    ),
                ),
            { what: "the readings", timeout: 30000 },
        );
        await shoot(app, main, "tabs-metrics");

        // Another window of the program reads the switch when it starts.
        const windowsPage = await app.page(windows[windows.length - 1]);
        await windowsPage.reload();
        const reloaded = await app.page(windows[windows.length - 1]);
        await waitListed(reloaded, beta.id);
        assert.deepEqual(await panels(reloaded), [{ panel: true, button: true }]);

        await main.click('.view:not([hidden]) [data-act="metrics"]');
        assert.deepEqual(await panels(main), [
            { panel: false, button: false },
            { panel: false, button: false },
        ]);
        assert.equal(await stored(main), "0");

        // The sidebar's mini bars bring the server's tab to the front with the panel on.
        await main.click("#home-btn");
        await main.waitForSelector(`#server-list [data-id="${beta.id}"] [data-m]`);
        await main.click(`#server-list [data-id="${beta.id}"] [data-m]`);
        const now = await strip(main);
        assert.deepEqual([now.active, now.home], [0, false]);
        assert.deepEqual(await panels(main), [
            { panel: true, button: true },
            { panel: true, button: true },
        ]);
        assert.equal(await stored(main), "1");
        await main.click('.view:not([hidden]) [data-act="metrics"]');
    });

    test('"fs-changed" refreshes the tabs showing that folder, in every window; "ql-hidden" refreshes all', async () => {
        const { alpha, beta } = servers;
        const second = await app.page(windows[0 + 1]);
        /**
         * Counts the refreshes of each tab of a page, keeping what they do.
         * @param {Page} page
         */
        const countRefreshes = (page) =>
            page.evaluate(async () => {
                const { openTabs } = await import(new URL("js/workspace/tabs.js", location.href).href);
                const w = /** @type {any} */ (window);
                w.__refreshed = {};
                for (const tab of openTabs()) {
                    const refresh = tab.refresh.bind(tab);
                    w.__refreshed[tab.server.id] = 0;
                    tab.refresh = () => {
                        w.__refreshed[tab.server.id]++;
                        return refresh();
                    };
                }
                // Listeners run in the order they were added: when this one has seen an event,
                // the tabs' own listener has handled it.
                w.__events = 0;
                w.__QUILLON__.listen("fs-changed", () => w.__events++);
            });
        /**
         * @param {Page} page
         * @param {number} count
         */
        const eventsSeen = (page, count) =>
            waitFor(() => page.evaluate((n) => /** @type {any} */ (window).__events === n, count), {
                what: `${count} "fs-changed" events`,
            });
        /** @param {Page} page */
        const refreshed = (page) => page.evaluate(() => /** @type {any} */ (window).__refreshed);
        await countRefreshes(main);
        await countRefreshes(second);

        const alphaTab = await tabOf(main, alpha.id);
        assert.ok(alphaTab);
        const betaTab = await tabOf(main, beta.id);
        assert.ok(betaTab);
        const movedTab = await tabOf(second, alpha.id);
        assert.equal(movedTab?.cwd, path.join(remoteDir, "sub dir"));

        // A folder of alpha that only the moved tab shows, sent from the main window.
        const listed = () =>
            second.evaluate(async (id) => {
                const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                return findTab(id).listing.entries.map((/** @type {{ name: string }} */ e) => e.name);
            }, alpha.id);
        assert.deepEqual(await listed(), []);
        writeFileSync(path.join(remoteDir, "sub dir", "new.txt"), "x");
        await main.evaluate(
            (serverId, dir) => window.__QUILLON__.emit("fs-changed", { serverId, dir }),
            alpha.id,
            path.join(remoteDir, "sub dir"),
        );
        await waitFor(async () => (await listed()).includes("new.txt"), {
            what: "the moved tab to list again",
        });
        assert.deepEqual(await refreshed(second), { [alpha.id]: 1 });
        assert.deepEqual(await refreshed(main), { [beta.id]: 0, [alpha.id]: 0 });

        // The same folder of another server refreshes nothing.
        await main.evaluate(
            (serverId, dir) => window.__QUILLON__.emit("fs-changed", { serverId, dir }),
            beta.id,
            path.join(remoteDir, "sub dir"),
        );
        await eventsSeen(main, 2);
        await eventsSeen(second, 2);
        assert.deepEqual(await refreshed(main), { [beta.id]: 0, [alpha.id]: 0 });
        assert.deepEqual(await refreshed(second), { [alpha.id]: 1 });
        await main.evaluate(() => window.dispatchEvent(new Event("ql-hidden")));
        await waitFor(
            async () => {
                const counts = await refreshed(main);
                return counts[alpha.id] === 1 && counts[beta.id] === 1;
            },
            { what: "every tab of the main window to refresh" },
        );
        assert.deepEqual(await refreshed(second), { [alpha.id]: 1 });
    });

    test('an edited file saved: "Kaydedildi ve yüklendi" only in the window that edits it, and the failure text', async () => {
        const { beta } = servers;
        const second = await app.page(windows[1]);
        const remote = path.join(remoteDir, "notes.txt");
        writeFileSync(remote, "first\n");
        const owner = statSync(env.QL_TEST_HOME ?? "");
        chownSync(remote, owner.uid, owner.gid);
        await clearToasts(main);
        await clearToasts(second);
        for (const page of [main, second]) {
            await page.evaluate(() => {
                const w = /** @type {any} */ (window);
                w.__synced = [];
                w.__QUILLON__.listen("edit-synced", (/** @type {unknown} */ p) => w.__synced.push(p));
            });
        }
        /** @param {Page} page */
        const synced = (page) => page.evaluate(() => /** @type {any} */ (window).__synced.length);

        // The main window edits the file (as its file list will: fs_edit, then the path noted).
        const sessionId = (await tabOf(main, beta.id))?.sessionId;
        const local = await main.evaluate(
            async (sid, file) => {
                const { editedPaths } = await import(
                    new URL("js/workspace/tab-events.js", location.href).href
                );
                const copy = await window.__QUILLON__.invoke("fs_edit", { sessionId: sid, remote: file });
                editedPaths.add(file);
                return /** @type {string} */ (copy);
            },
            sessionId,
            remote,
        );
        await waitFor(() => readFileSync(desktop.log, "utf8").split("\n").includes(local), {
            what: "the editor to get the copy",
        });

        writeFileSync(local, "saved\n");
        for (const page of [main, second])
            await waitFor(async () => (await synced(page)) === 1, { what: "edit-synced" });
        await waitFor(async () => (await toasts(main)).length === 1, { what: "the toast" });
        assert.deepEqual(await toasts(main), [`Kaydedildi ve yüklendi: ${remote}`]);
        assert.equal(await main.$eval("#toasts .toast", (t) => t.className), "toast", "the default style");
        assert.deepEqual(await toasts(second), []);
        assert.equal(readFileSync(remote, "utf8"), "saved\n");

        // The server refuses the next upload.
        chmodSync(remote, 0o444);
        chmodSync(remoteDir, 0o555);
        try {
            await clearToasts(main);
            writeFileSync(local, "refused\n");
            for (const page of [main, second])
                await waitFor(async () => (await synced(page)) === 2, {
                    what: "edit-synced",
                    timeout: 10000,
                });
            const [text] = await waitFor(
                async () => {
                    const shown = await toasts(main);
                    return shown.length ? shown : null;
                },
                { what: "the failure toast" },
            );
            assert.ok(text?.startsWith(`${remote} yüklenemedi: `), text ?? "");
            assert.ok((text?.length ?? 0) > `${remote} yüklenemedi: `.length, "with the error text");
            assert.deepEqual(await toasts(second), []);
        } finally {
            chmodSync(remoteDir, 0o755);
            chmodSync(remote, 0o644);
        }
    });

    test("the terminal button opens the drawer in the tab's folder; closing the tab ends its shells", async () => {
        const { gamma } = servers;
        const before = userProcesses();
        await clickServer(main, gamma.id);
        await waitListed(main, gamma.id);
        // A toast centred at the top may cover the path bar.
        await clearToasts(main);
        const folder = path.join(remoteDir, QUOTED);
        await typePath(main, folder);
        await waitFor(async () => (await tabOf(main, gamma.id))?.cwd === folder, { what: "the folder" });
        assert.deepEqual(await drawerButtons(main), [false, false]);

        const cd = `cd '${remoteDir}/it'\\''s here'`;
        /** @param {string[]} lines */
        const cds = (lines) => lines.filter((l) => l.endsWith(cd)).length;
        await main.click('.view:not([hidden]) [data-act="term"]');
        let drawer = await waitFor(
            async () => {
                const d = await drawerOf(main, gamma.id);
                return d.panes.length === 1 && cds(d.panes[0]) === 1 ? d : null;
            },
            { what: "the cd line in Terminal 1" },
        );
        assert.deepEqual([drawer.visible, drawer.strip], [true, ["Terminal 1"]]);
        assert.deepEqual(await drawerButtons(main), [true, false]);
        // The shell is in that folder: the pane has the focus, typing reaches it.
        await main.keyboard.type("pwd\n");
        await waitFor(async () => (await drawerOf(main, gamma.id)).panes[0].includes(folder), {
            what: "pwd's answer",
        });

        // The button hides the drawer, its shell still running; again, it shows it and types the cd again.
        await main.click('.view:not([hidden]) [data-act="term"]');
        drawer = await drawerOf(main, gamma.id);
        assert.deepEqual([drawer.visible, drawer.strip], [false, ["Terminal 1"]]);
        assert.deepEqual(await drawerButtons(main), [false, false]);
        await main.click('.view:not([hidden]) [data-act="term"]');
        drawer = await waitFor(
            async () => {
                const d = await drawerOf(main, gamma.id);
                return cds(d.panes[0]) === 2 ? d : null;
            },
            { what: "the second cd line" },
        );
        assert.deepEqual([drawer.visible, drawer.strip], [true, ["Terminal 1"]]);
        assert.deepEqual(await drawerButtons(main), [true, false]);

        await main.click('.view:not([hidden]) .term-btn[data-t="split"]');
        await waitFor(
            async () => {
                const d = await drawerOf(main, gamma.id);
                return d.panes.length === 2 && d.panes[1].some((l) => l.includes("$"));
            },
            { what: "a second pane with its prompt" },
        );
        await shoot(app, main, "tabs-drawer");

        const ours = newConnections(before);
        assert.ok(
            ours.filter(([, args]) => /^-?(ba|da)?sh\b/.test(args)).length >= 2,
            `a shell for each pane: ${JSON.stringify(ours)}`,
        );
        const at = (await strip(main)).names.indexOf("gamma");
        await main.click(`${tabSel(at)} [data-close]`);
        await waitFor(
            () => {
                const now = userProcesses();
                return ours.every(([pid]) => !now.has(pid));
            },
            { what: `the tab's processes to end: ${JSON.stringify(ours)}` },
        );
    });

    test("a server that drops: the tab connects again by itself, and the app stays usable", async () => {
        const { dropping, beta } = servers;
        await clickServer(main, dropping.id);
        const tab = await waitListed(main, dropping.id);
        await main.click('.view:not([hidden]) [data-act="metrics"]');
        await clearToasts(main);

        relay.cut();
        // The dropped session leaves the backend at once; the tab comes back on a new one (the
        // relay still accepts), in the same folder.
        await waitFor(async () => (await execOn(app, main, tab.sessionId)).error === NO_SESSION, {
            what: "the dropped session to be gone",
        });
        const back = await waitFor(
            async () => {
                const now = await tabOf(main, dropping.id);
                const lost = await main.evaluate(() => {
                    const bar = document.querySelector(".view:not([hidden]) .lost-bar");
                    return bar instanceof HTMLElement && !bar.hidden;
                });
                return now && now.sessionId !== tab.sessionId && !lost ? now : null;
            },
            { what: "the tab on a new session", timeout: 40000 },
        );
        assert.equal(back.cwd, tab.cwd);
        assert.deepEqual(await execOn(app, main, back.sessionId), { ok: true, value: "alive\n" });
        // The metrics poll runs on the new session: the panel shows readings, not a failure.
        await waitFor(
            () =>
                main.evaluate(() => {
                    const body = document.querySelector(".view:not([hidden]) .m-body");
                    return body !== null && body.textContent !== "" && !body.querySelector(".m-err");
                }),
            { what: "metrics of the new session", timeout: 30000 },
        );
        await main.click('.view:not([hidden]) [data-act="refresh"]');
        await shoot(app, main, "tabs-dropped");
        assert.deepEqual(await toasts(main), []);

        // Still usable: another tab answers, and the dropped one closes to its neighbour. (The
        // toast, centred at the top, may cover the strip.)
        await clearToasts(main);
        await main.click(`${tabSel(0)} .tab-name`);
        const other = await tabOf(main, beta.id);
        assert.deepEqual(await execOn(app, main, other?.sessionId ?? ""), { ok: true, value: "alive\n" });
        const at = (await strip(main)).names.indexOf("dropping");
        await main.click(`${tabSel(at)} .tab-name`, { button: "middle" });
        assert.ok(!(await strip(main)).names.includes("dropping"));
        assert.equal((await execOn(app, main, back.sessionId)).error, NO_SESSION);
        await main.click('.view:not([hidden]) [data-act="metrics"]');
    });

    test("the OOM records connect, then open the tab's log view on the kernel's OOM lines; the logs button follows", async () => {
        const { gamma } = servers;
        // The log view is not built yet: a plain one records what it is asked to open.
        await main.evaluate(async () => {
            const w = /** @type {any} */ (window);
            const { setLogViewFactory } = await import(
                new URL("js/workspace/terminal-drawer.js", location.href).href
            );
            w.__opened = [];
            setLogViewFactory((/** @type {string} */ sessionId) => {
                const el = document.createElement("div");
                el.tabIndex = 0;
                el.textContent = "log view";
                return {
                    el,
                    open: (/** @type {object} */ options) => void w.__opened.push([sessionId, options]),
                    activate() {},
                    dispose: () => el.remove(),
                };
            });
        });
        /** @param {Page} page */
        const opened = (page) => page.evaluate(() => /** @type {any} */ (window).__opened);
        /** @param {Page} page */
        const showOoms = (page) =>
            page.evaluate(async (server) => {
                const { showOoms } = await import(new URL("js/workspace/tabs.js", location.href).href);
                await showOoms(server);
            }, gamma);
        try {
            await main.click("#home-btn");
            assert.equal(await tabOf(main, gamma.id), null);
            await showOoms(main);
            const tab = await tabOf(main, gamma.id);
            assert.ok(tab?.shown, "the new tab is shown");
            const kernelOoms = [tab.sessionId, { source: "kernel", oomOnly: true }];
            assert.deepEqual(await opened(main), [kernelOoms]);
            assert.equal((await drawerOf(main, gamma.id)).visible, true);
            assert.deepEqual(await drawerButtons(main), [false, true]);

            await main.click('.view:not([hidden]) [data-act="logs"]');
            assert.equal((await drawerOf(main, gamma.id)).visible, false);
            assert.deepEqual(await drawerButtons(main), [false, false]);
            // Shown again as it was: nothing new to open.
            await main.click('.view:not([hidden]) [data-act="logs"]');
            await waitFor(async () => (await drawerOf(main, gamma.id)).visible, { what: "the log view" });
            assert.deepEqual(await drawerButtons(main), [false, true]);
            assert.deepEqual(await opened(main), [kernelOoms]);

            // With the tab open elsewhere in the strip, the badge brings it forward and opens again.
            await main.click(`${tabSel(0)} .tab-name`);
            await showOoms(main);
            assert.equal((await tabOf(main, gamma.id))?.shown, true);
            assert.deepEqual(await opened(main), [kernelOoms, kernelOoms]);
        } finally {
            await main.evaluate(async () => {
                const { setLogViewFactory } = await import(
                    new URL("js/workspace/terminal-drawer.js", location.href).href
                );
                // The page's own log view again, as the page registers it when it starts.
                const { createLogView } = await import(new URL("js/insight/log-view.js", location.href).href);
                setLogViewFactory(createLogView);
            });
        }
        const at = (await strip(main)).names.indexOf("gamma");
        await main.click(`${tabSel(at)} [data-close]`);
    });
});
