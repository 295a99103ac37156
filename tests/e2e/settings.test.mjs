// The settings dialog in the real app against the fixture's sshd: every change takes effect at
// once in every open tab (metrics interval, terminal font, hidden files), one dialog at a time,
// the language's restart note, and the settings entry of the window's menu bar.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chownSync, rmSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launchApp, saveKeyServers, waitFor } from "./harness.mjs";

const env = process.env;
const TR = { LANG: "tr_TR.UTF-8", LANGUAGE: undefined, LC_ALL: undefined, LC_MESSAGES: undefined };
const DOT_FILE = `.e2e-settings-${process.pid}`;
const PLAIN_FILE = `e2e-settings-${process.pid}`;

/**
 * @typedef {import("puppeteer-core").Page} Page
 * @typedef {import("../../ui/js/foundation/api.js").Server} Server
 * @typedef {Awaited<ReturnType<typeof launchApp>>} App
 * @typedef {{ id: string, up: number }} Reading a metrics reading: the server and its uptime then
 */

/**
 * Clicks a server in the sidebar (redrawn on every status change, so a click is retried) and
 * waits until its tab has listed its first folder.
 * @param {Page} page
 * @param {string} serverId
 */
async function openTab(page, serverId) {
    await waitFor(() => page.click(`#server-list [data-id="${serverId}"] .srv-name`).then(() => true), {
        what: `a click on ${serverId}`,
    });
    await waitFor(
        () =>
            page.evaluate(async (id) => {
                const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                return findTab(id)?.cwd ? true : false;
            }, serverId),
        { what: `the tab of ${serverId} to list its folder`, timeout: 30000 },
    );
}

/** @param {Page} page */
const dialogs = (page) =>
    page.evaluate(() => ({
        forms: document.querySelectorAll(".settings-form").length,
        modals: document.querySelectorAll(".modal-back").length,
    }));

/**
 * What the open dialog shows: its heading, labels, each select's options and chosen value,
 * the check boxes and the restart note.
 * @param {Page} page
 */
const dialogView = (page) =>
    page.$eval(".settings-form", (form) => ({
        heading: form.querySelector("h2")?.textContent,
        labels: [...form.querySelectorAll(":scope > label")].map((l) => l.firstChild?.textContent?.trim()),
        selects: Object.fromEntries(
            [...form.querySelectorAll("select")].map((s) => [
                s.name,
                {
                    value: s.value,
                    options: [...s.options].map((o) => `${o.value}=${o.textContent}`),
                },
            ]),
        ),
        checks: Object.fromEntries(
            [...form.querySelectorAll("input[type=checkbox]")].map((c) => [
                /** @type {HTMLInputElement} */ (c).name,
                /** @type {HTMLInputElement} */ (c).checked,
            ]),
        ),
        note: {
            hidden: /** @type {HTMLElement} */ (form.querySelector("[data-restart]")).hidden,
            text: form.querySelector("[data-restart]")?.textContent,
            button: form.querySelector("[data-restart] button[data-relaunch]")?.textContent,
        },
        close: form.querySelector(".modal-actions button[type=submit].btn.primary")?.textContent,
        focused: /** @type {HTMLSelectElement} */ (document.activeElement).name,
    }));

/** @param {Page} page */
const storedSettings = (page) =>
    page.evaluate(() => JSON.parse(localStorage.getItem("quillon.settings") ?? "null"));

/**
 * Chooses a value in the open dialog's select as a user does.
 * @param {Page} page
 * @param {string} name
 * @param {string} value
 */
const choose = (page, name, value) => page.select(`.settings-form select[name="${name}"]`, value);

/** @param {Page} page */
async function closeDialog(page) {
    await page.click(".settings-form .modal-actions button[type=submit]");
    await waitFor(async () => (await dialogs(page)).modals === 0, { what: "the dialog to close" });
}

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

describe("settings dialog", () => {
    /** @type {App} */
    let app;
    /** @type {Page} */
    let main;
    /** @type {Record<string, Server>} */
    let servers;
    const home = String(env.QL_TEST_HOME);

    before(async () => {
        const owner = statSync(home);
        for (const name of [DOT_FILE, PLAIN_FILE]) {
            writeFileSync(path.join(home, name), "x");
            chownSync(path.join(home, name), owner.uid, owner.gid);
        }
        app = await launchApp({ env: TR });
        const first = await app.page("main");
        servers = await saveKeyServers(app, first, [
            ["alpha", env.QL_SSHD_PORT],
            ["beta", env.QL_SSHD_PORT],
        ]);
        await first.reload();
        main = await app.page("main");
        await waitFor(
            () => main.evaluate(() => document.querySelectorAll("#server-list .srv .dot").length === 2),
            { what: "the status probes", timeout: 30000 },
        );
        // Every metrics reading of this window, with the server's uptime at that moment.
        await main.evaluate(async () => {
            const m = await import(new URL("js/insight/metrics.js", location.href).href);
            const w = /** @type {any} */ (window);
            /** @type {Reading[]} */
            w.__readings = [];
            window.addEventListener("ql-metrics", (e) => {
                const id = /** @type {CustomEvent} */ (e).detail;
                const up = m.metricsState(id)?.sample?.up;
                if (typeof up === "number") w.__readings.push({ id, up });
            });
        });
        await openTab(main, servers.alpha.id);
        await openTab(main, servers.beta.id);
    });
    after(async () => {
        await app?.close();
        for (const name of [DOT_FILE, PLAIN_FILE]) rmSync(path.join(home, name), { force: true });
    });

    test("the button opens the dialog with the stored choices; Ctrl+Comma then keeps the one dialog", async () => {
        await main.click("#settings-btn");
        await main.waitForSelector(".settings-form");
        assert.deepEqual(await dialogView(main), {
            heading: "Ayarlar",
            labels: [
                "Dil",
                "Metrik yenileme aralığı",
                "Terminal yazı boyutu",
                "Sunucu başına aynı anda aktarım",
                "",
                "",
            ],
            selects: {
                lang: { value: "system", options: ["system=Sistem", "tr=Türkçe", "en=English"] },
                metricsSec: { value: "3", options: ["2=2 sn", "3=3 sn", "5=5 sn", "10=10 sn"] },
                termFont: {
                    value: "12",
                    options: ["10=10", "11=11", "12=12", "13=13", "14=14", "16=16", "18=18"],
                },
                maxTransfers: {
                    value: "4",
                    options: ["1=1", "2=2", "3=3", "4=4", "5=5", "6=6", "7=7", "8=8"],
                },
            },
            checks: { hidden: true, autoUpdate: true },
            note: {
                hidden: true,
                text: "Dil, uygulama yeniden başlayınca değişir. Yeniden başlat",
                button: "Yeniden başlat",
            },
            close: "Kapat",
            focused: "lang",
        });
        const checkTexts = await main.$$eval(".settings-form label.check", (ls) =>
            ls.map((l) => l.textContent),
        );
        assert.deepEqual(checkTexts, ["Gizli dosyaları göster", "Güncellemeleri otomatik denetle"]);
        await shoot(app, main, "settings-dialog");

        // The focus is in the dialog's select, which is no text field: the shortcut reaches
        // the window and finds the dialog open.
        await main.keyboard.down("Control");
        await main.keyboard.press("Comma");
        await main.keyboard.up("Control");
        assert.deepEqual(await dialogs(main), { forms: 1, modals: 1 });
        await closeDialog(main);

        // Closed, the shortcut opens it again; Escape closes it.
        await main.focus("#home-btn");
        await main.keyboard.down("Control");
        await main.keyboard.press("Comma");
        await main.keyboard.up("Control");
        await main.waitForSelector(".settings-form");
        await main.keyboard.press("Escape");
        await waitFor(async () => (await dialogs(main)).modals === 0, { what: "Escape to close the dialog" });
    });

    test("10 s as the interval makes the next poll of every open tab come 10 s later", async () => {
        /** @returns {Promise<Reading[]>} */
        const readings = () => main.evaluate(() => /** @type {any} */ (window).__readings);
        /** @param {Reading[]} list @param {string} id */
        const ups = (list, id) => list.filter((r) => r.id === id).map((r) => r.up);
        const ids = [servers.alpha.id, servers.beta.id];

        // At the default 3 s, readings of each server come about 3 s apart on its clock.
        const early = await waitFor(
            async () => {
                const list = await readings();
                return ids.every((id) => ups(list, id).length >= 2) ? list : null;
            },
            { what: "two readings of each server", timeout: 30000 },
        );
        for (const id of ids) {
            const [a, b] = ups(early, id).slice(-2);
            assert.ok(b - a < 6, `readings ${a} and ${b} of ${id} at the default interval`);
        }

        await main.click("#settings-btn");
        await main.waitForSelector(".settings-form");
        await choose(main, "metricsSec", "10");
        // The server's clock when the new interval took effect (a moment after, at most).
        const uptime = await app.invoke(main, "ssh_exec", {
            sessionId: await main.evaluate(async (id) => {
                const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                return findTab(id).sessionId;
            }, servers.alpha.id),
            cmd: "cat /proc/uptime",
        });
        assert.ok(uptime.ok, uptime.error);
        const changedAt = Number(String(uptime.value).split(" ")[0]);
        assert.deepEqual(await storedSettings(main), {
            lang: "system",
            metricsSec: 10,
            autoUpdate: true,
            termFont: 12,
            maxTransfers: 4,
        });
        await closeDialog(main);

        // The first two readings of each server taken after the change: 10 s apart from the
        // change, and from each other.
        const late = await waitFor(
            async () => {
                const list = await readings();
                return ids.every((id) => ups(list, id).filter((up) => up > changedAt).length >= 2)
                    ? list
                    : null;
            },
            { what: "two readings of each server after the change", timeout: 40000 },
        );
        for (const id of ids) {
            const [first, second] = ups(late, id).filter((up) => up > changedAt);
            assert.ok(
                first - changedAt >= 9.5,
                `${id}: first reading ${first - changedAt} s after the change`,
            );
            assert.ok(second - first >= 9.5, `${id}: next reading ${second - first} s later`);
        }
    });

    test("the font size reaches every open terminal at once", async () => {
        for (const id of [servers.alpha.id, servers.beta.id]) {
            await main.evaluate(async (serverId) => {
                const tabs = await import(new URL("js/workspace/tabs.js", location.href).href);
                tabs.activateTab(tabs.findTab(serverId));
            }, id);
            await main.click('.view:not([hidden]) [data-act="term"]');
        }
        /** @returns {Promise<number[]>} the font size of every pane of both tabs */
        const sizes = () =>
            main.evaluate(
                async (ids) => {
                    const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                    return ids.flatMap((/** @type {string} */ id) =>
                        (findTab(id).term.group?.panes ?? []).map(
                            (/** @type {any} */ p) => p.term.options.fontSize,
                        ),
                    );
                },
                [servers.alpha.id, servers.beta.id],
            );
        assert.deepEqual(
            await waitFor(async () => ((await sizes()).length === 2 ? sizes() : null), {
                what: "a terminal in each tab",
            }),
            [12, 12],
        );
        await main.click("#settings-btn");
        await main.waitForSelector(".settings-form");
        await choose(main, "termFont", "16");
        assert.deepEqual(await sizes(), [16, 16]);
        assert.equal((await storedSettings(main)).termFont, 16);
        await closeDialog(main);
    });

    test("a stored font size that is not offered shows the first; choosing one replaces it", async () => {
        await main.evaluate(() => {
            const stored = JSON.parse(localStorage.getItem("quillon.settings") ?? "{}");
            localStorage.setItem("quillon.settings", JSON.stringify({ ...stored, termFont: 15 }));
        });
        await main.click("#settings-btn");
        await main.waitForSelector(".settings-form");
        const shown = await main.$eval(".settings-form select[name=termFont]", (s) => ({
            value: /** @type {HTMLSelectElement} */ (s).value,
            index: /** @type {HTMLSelectElement} */ (s).selectedIndex,
        }));
        assert.deepEqual(shown, { value: "10", index: 0 });
        assert.equal((await storedSettings(main)).termFont, 15);
        await choose(main, "termFont", "14");
        assert.strictEqual((await storedSettings(main)).termFont, 14);
        await closeDialog(main);
    });

    test("unticking hidden files hides dot-files in every open list at once", async () => {
        /** @returns {Promise<string[][]>} the names each tab's list shows */
        const lists = () =>
            main.evaluate(
                async (ids) => {
                    const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                    return ids.map((/** @type {string} */ id) =>
                        [...findTab(id).view.querySelectorAll(".rows .row .c-name")].map(
                            (e) => e.textContent ?? "",
                        ),
                    );
                },
                [servers.alpha.id, servers.beta.id],
            );
        const ours = (/** @type {string[][]} */ all) =>
            all.map((names) => names.filter((n) => n === DOT_FILE || n === PLAIN_FILE));
        await waitFor(async () => ours(await lists()).every((names) => names.length === 2), {
            what: "both files in both lists",
        });

        await main.click("#settings-btn");
        await main.waitForSelector(".settings-form");
        await main.click(".settings-form input[name=hidden]");
        const hidden = await waitFor(
            async () => {
                const now = ours(await lists());
                return now.every((names) => names.length === 1) ? now : null;
            },
            { what: "the dot-file to leave both lists" },
        );
        assert.deepEqual(hidden, [[PLAIN_FILE], [PLAIN_FILE]]);
        assert.equal(await main.evaluate(() => localStorage.getItem("quillon.showHidden")), "0");
        // Opened again, the dialog shows it unticked; ticking it brings the dot-file back.
        await closeDialog(main);
        await main.click("#settings-btn");
        await main.waitForSelector(".settings-form");
        assert.equal((await dialogView(main)).checks.hidden, false);
        await main.click(".settings-form input[name=hidden]");
        await waitFor(async () => ours(await lists()).every((names) => names.length === 2), {
            what: "the dot-file back in both lists",
        });
        await closeDialog(main);
    });

    test("choosing a language shows the restart note; the page keeps its language", async () => {
        await main.click("#settings-btn");
        await main.waitForSelector(".settings-form");
        await choose(main, "lang", "en");
        const view = await dialogView(main);
        assert.equal(view.note.hidden, false);
        assert.equal(view.note.button, "Yeniden başlat");
        assert.equal((await storedSettings(main)).lang, "en");
        const page = await main.evaluate(() => ({
            lang: document.documentElement.lang,
            home: document.querySelector("#home-btn")?.textContent,
            heading: document.querySelector(".settings-form h2")?.textContent,
        }));
        assert.deepEqual(page, { lang: "tr", home: "Sunucular", heading: "Ayarlar" });
        await shoot(app, main, "settings-restart-note");
        await main.click(".settings-form input[name=autoUpdate]");
        assert.equal((await storedSettings(main)).autoUpdate, false);
        await closeDialog(main);
    });

    test("the settings entry of the window's menu bar opens the dialog", async () => {
        /** @param {string[]} args */
        const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8" });
        // No window manager runs on the test display: give the window the focus as one would
        // on a click, so it is the active window the menu's handler looks for.
        const [xid] = xdotool("search", "--onlyvisible", "--name", "^Quillon$").trim().split("\n");
        xdotool("windowfocus", "--sync", xid);
        const win = await waitFor(
            async () =>
                (await main.evaluate(() => window.__QUILLON__.listWindows())).find(
                    (w) => w.label === "main" && w.focused,
                ),
            { what: "the main window to have the focus" },
        );
        assert.deepEqual(await dialogs(main), { forms: 0, modals: 0 });
        // The menu bar lies right above the page; its only menu is at the left, and its first
        // entry is Settings.
        xdotool("mousemove", String(win.innerPosition.x + 20), String(win.innerPosition.y - 8), "click", "1");
        xdotool("key", "Down", "Return");
        await main.waitForSelector(".settings-form");
        assert.deepEqual(await dialogs(main), { forms: 1, modals: 1 });
        await closeDialog(main);
    });
});
