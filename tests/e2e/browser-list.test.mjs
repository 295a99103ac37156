// The file list of a server tab in the real app against the fixture's sshd, over SFTP and on
// the server without SFTP (listed by `ls`): navigation and history, the keyboard and mouse
// models, filter and deep search, names that are markup or shell code shown as text and never
// run, and a folder of 10 000 files drawn a window at a time.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launchApp, saveKeyServers, toasts, waitFor } from "./harness.mjs";

const env = process.env;
const TR = { LANG: "tr_TR.UTF-8", LANGUAGE: undefined, LC_ALL: undefined, LC_MESSAGES: undefined };
const MANY = 10000;
const XSS = "<img src=x onerror=window.__pwned=1>";
const SHELL = "$(touch PWNED)";
const QUOTES = `it's "quoted".txt`;
const BLANKS = "with  blanks .txt";
const NEWLINE = "new\nline";
/** A name that is not UTF-8: "bad", the bytes ff and fe, ".txt"; shown with replacement characters. */
const BAD_BYTES = Buffer.from([0x62, 0x61, 0x64, 0xff, 0xfe, 0x2e, 0x74, 0x78, 0x74]);
const BAD_SHOWN = "bad\ufffd\ufffd.txt";

/**
 * @typedef {import("puppeteer-core").Page} Page
 * @typedef {import("../../ui/js/foundation/api.js").Server} Server
 * @typedef {Awaited<ReturnType<typeof launchApp>>} App
 * @typedef {{ cwd: string, hist: string[], fwd: string[], names: string[], sel: string[],
 *   cursor: number, anchor: number, cursorName: string | null, query: string, found: boolean,
 *   status: string, drawn: number, searchShown: boolean }} ListState
 */

/**
 * The list of a server's tab as the page holds it.
 * @param {Page} page
 * @param {string} serverId
 * @returns {Promise<ListState>}
 */
const listOf = (page, serverId) =>
    page.evaluate(async (id) => {
        const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
        const tab = findTab(id);
        const list = tab.list;
        return {
            cwd: tab.cwd,
            hist: [...tab.hist],
            fwd: [...tab.fwd],
            names: list.rows.map((/** @type {{ name: string }} */ r) => r.name),
            sel: [...list.sel].sort(),
            cursor: list.cursor,
            anchor: list.anchor,
            cursorName: list.rows[list.cursor]?.name ?? null,
            query: list.query,
            found: list.found,
            status: tab.view.querySelector(".statusbar").textContent,
            drawn: list.rowsEl.children.length,
            searchShown: !list.searchBar.hidden,
        };
    }, serverId);

/**
 * Waits until the list's state satisfies the check; returns that state.
 * @param {Page} page
 * @param {string} serverId
 * @param {(s: ListState) => boolean} check
 * @param {string} what
 */
const waitList = (page, serverId, check, what) =>
    waitFor(
        async () => {
            const s = await listOf(page, serverId);
            return check(s) ? s : null;
        },
        { what, timeout: 30000 },
    );

/**
 * The middle of a row's element on screen, the row scrolled into view first.
 * @param {Page} page
 * @param {string} serverId
 * @param {string} name
 */
async function rowPoint(page, serverId, name) {
    const point = await page.evaluate(
        async (id, n) => {
            const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
            const list = findTab(id).list;
            const i = list.rows.findIndex((/** @type {{ name: string }} */ r) => r.name === n);
            if (i < 0) return null;
            list.reveal(i);
            list.render();
            const r = list.rowElement(i)?.querySelector(".c-name").getBoundingClientRect();
            return r ? { x: r.left + Math.min(r.width / 2, 40), y: r.top + r.height / 2 } : null;
        },
        serverId,
        name,
    );
    assert.ok(point, `row ${JSON.stringify(name)} is shown`);
    return point;
}

/**
 * @param {Page} page
 * @param {string} serverId
 * @param {string} name
 * @param {{ clickCount?: number, button?: "left" | "right", mods?: import("puppeteer-core").KeyInput[] }} [options]
 */
async function clickRow(page, serverId, name, { clickCount = 1, button = "left", mods = [] } = {}) {
    const { x, y } = await rowPoint(page, serverId, name);
    for (const m of mods) await page.keyboard.down(m);
    await page.mouse.click(x, y, { clickCount, button });
    for (const m of mods.reverse()) await page.keyboard.up(m);
}

/**
 * Presses a key with modifiers held.
 * @param {Page} page
 * @param {import("puppeteer-core").KeyInput[]} mods
 * @param {import("puppeteer-core").KeyInput} key
 */
async function chord(page, mods, key) {
    for (const m of mods) await page.keyboard.down(/** @type {import("puppeteer-core").KeyInput} */ (m));
    await page.keyboard.press(key);
    for (const m of [...mods].reverse())
        await page.keyboard.up(/** @type {import("puppeteer-core").KeyInput} */ (m));
}

/**
 * @param {string} root
 * @returns {string[]} every path named PWNED below the root
 */
const pwnedFiles = (root) =>
    execFileSync("find", [root, "-name", "PWNED"], { encoding: "utf8" }).split("\n").filter(Boolean);

/**
 * Clicks a server in the sidebar (redrawn on every status change: a click that meets an item
 * just replaced is tried again).
 * @param {Page} page
 * @param {string} serverId
 */
const clickServer = (page, serverId) =>
    waitFor(() => page.click(`#server-list [data-id="${serverId}"] .srv-name`).then(() => true), {
        what: `a click on ${serverId}`,
    });

/**
 * Types a path into the path bar (opened by a click on its empty end) and presses Enter.
 * @param {Page} page
 * @param {string} text
 */
async function typePath(page, text) {
    const bar = await page.$(".view:not([hidden]) .pathbar");
    const box = await bar?.boundingBox();
    assert.ok(box);
    await page.mouse.click(box.x + box.width - 6, box.y + box.height / 2);
    await page.waitForSelector(".view:not([hidden]) .path-input", { visible: true });
    await chord(page, ["Control"], "KeyA");
    await page.keyboard.type(text);
    await page.keyboard.press("Enter");
}

/** @param {Page} page */
const focusList = (page) => page.focus(".view:not([hidden]) .list-body");

const tree = path.join(env.QL_TEST_HOME ?? "", `e2e-list-${process.pid}`);

/** The fixture tree: odd names, links, hidden entries, a deep needle and a folder of 10 000 files. */
function makeTree() {
    rmSync(tree, { recursive: true, force: true });
    for (const dir of ["folder/deep", ".hidden-dir", "many"])
        mkdirSync(path.join(tree, dir), { recursive: true });
    for (const name of [
        BLANKS,
        QUOTES,
        SHELL,
        XSS,
        NEWLINE,
        ".dotfile",
        "needle-top.txt",
        "folder/inner.txt",
    ])
        writeFileSync(path.join(tree, name), "x");
    writeFileSync(path.join(tree, "folder/deep/needle-deep.txt"), "x");
    writeFileSync(path.join(tree, ".hidden-dir/needle-hidden.txt"), "x");
    writeFileSync(Buffer.concat([Buffer.from(tree + "/"), BAD_BYTES]), "x");
    symlinkSync("folder", path.join(tree, "to-folder"));
    symlinkSync("nowhere", path.join(tree, "broken"));
    for (let i = 0; i < MANY; i++)
        writeFileSync(path.join(tree, "many", `f${String(i).padStart(5, "0")}`), "");
    const owner = statSync(env.QL_TEST_HOME ?? "");
    execFileSync("chown", ["-R", "-h", `${owner.uid}:${owner.gid}`, tree]);
}

describe("file list", () => {
    /** @type {App} */
    let app;
    /** @type {Page} */
    let main;
    /** @type {Record<string, Server>} */
    const servers = {};

    before(async () => {
        makeTree();
        app = await launchApp({ env: TR });
        const first = await app.page("main");
        Object.assign(
            servers,
            await saveKeyServers(app, first, [
                ["sftp", env.QL_SSHD_PORT],
                ["shell", env.QL_SSHD_NOSFTP_PORT],
            ]),
        );
        await first.reload();
        main = await app.page("main");
        await main.evaluate(() => {
            // Every row list drawn from now on is measured: the most row elements at any time.
            /** @type {any} */ (window).__maxRows = 0;
            new MutationObserver((records) => {
                for (const r of records) {
                    const t = /** @type {Element} */ (r.target);
                    if (t.classList?.contains("rows"))
                        /** @type {any} */ (window).__maxRows = Math.max(
                            /** @type {any} */ (window).__maxRows,
                            t.children.length,
                        );
                }
            }).observe(document.body, { childList: true, subtree: true });
        });
    });
    after(async () => {
        if (main)
            for (const s of Object.values(servers)) await app.invoke(main, "servers_delete", { id: s.id });
        await app?.close();
        rmSync(tree, { recursive: true, force: true });
    });

    for (const mode of ["sftp", "shell"]) {
        describe(`listed by ${mode}`, () => {
            /** @type {string} */
            let id;
            before(async () => {
                id = servers[mode].id;
                await clickServer(main, id);
                await waitList(main, id, (s) => s.cwd === env.QL_TEST_HOME, "the tab at the home folder");
            });

            test("a typed ~/ path, odd names shown as text, links, and the status line", async () => {
                await typePath(main, `~/${path.basename(tree)}`);
                const s = await waitList(main, id, (x) => x.cwd === tree, "the tree listed");
                assert.deepEqual(s.hist, [env.QL_TEST_HOME]);
                // Folders first (links are not folders), then names in collation order.
                assert.deepEqual(s.names.slice(0, 3), [".hidden-dir", "folder", "many"]);
                for (const name of [BLANKS, QUOTES, SHELL, XSS, ".dotfile", BAD_SHOWN, "to-folder", "broken"])
                    assert.ok(
                        s.names.includes(name),
                        `${JSON.stringify(name)} in ${JSON.stringify(s.names)}`,
                    );
                // `ls` writes one line per entry: a name with a line feed cannot come through it.
                if (mode === "sftp") assert.ok(s.names.includes(NEWLINE));
                const shown = await main.evaluate(() => {
                    const rows = [...document.querySelectorAll(".view:not([hidden]) .rows .row")];
                    return {
                        names: rows.map((r) => r.querySelector(".c-name")?.textContent),
                        markup: document.querySelectorAll(".view img, .view script").length,
                        pwned: /** @type {any} */ (window).__pwned ?? null,
                        kinds: Object.fromEntries(
                            rows.map((r) => [
                                r.querySelector(".c-name")?.textContent,
                                r.querySelector("svg path")?.getAttribute("class"),
                            ]),
                        ),
                    };
                });
                assert.ok(shown.names.includes(XSS), "the markup name is shown as its text");
                assert.ok(shown.names.includes(SHELL));
                assert.equal(shown.markup, 0, "no element made from a name");
                assert.equal(shown.pwned, null);
                assert.equal(shown.kinds["folder"], "ico-folder");
                assert.equal(shown.kinds["to-folder"], "ico-page");
                assert.equal(shown.kinds["broken"], "ico-page");
                assert.match(s.status, mode === "shell" ? /^\d+ öğe · SFTP yok, kabuk modu$/ : /^\d+ öğe$/);
                assert.equal(s.status.split(" ")[0], String(s.names.length));
                await main.evaluate(() => document.querySelector("#toasts")?.replaceChildren());
                await app.screenshot(main, `browser-list-${mode}-light`);
                await main.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "dark" }]);
                await app.screenshot(main, `browser-list-${mode}-dark`);
                await main.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
            });

            test("entering folders, Backspace up selects the folder left, history, breadcrumbs, links; a broken link fails to open", async () => {
                await clickRow(main, id, "folder", { clickCount: 2 });
                let s = await waitList(main, id, (x) => x.cwd === `${tree}/folder`, "folder entered");
                assert.deepEqual([s.sel, s.cursor], [[], -1]);
                await clickRow(main, id, "deep", { clickCount: 2 });
                await waitList(main, id, (x) => x.cwd === `${tree}/folder/deep`, "deep entered");

                await focusList(main);
                await main.keyboard.press("Backspace");
                s = await waitList(main, id, (x) => x.cwd === `${tree}/folder`, "up to folder");
                assert.deepEqual([s.sel, s.cursorName, s.anchor], [["deep"], "deep", s.cursor]);

                // Back (toolbar) and forward (Alt+→).
                await main.click('.view:not([hidden]) [data-act="back"]');
                s = await waitList(main, id, (x) => x.cwd === `${tree}/folder/deep`, "back");
                assert.deepEqual(s.fwd, [`${tree}/folder`]);
                await focusList(main);
                await chord(main, ["Alt"], "ArrowRight");
                s = await waitList(main, id, (x) => x.cwd === `${tree}/folder`, "forward");
                assert.deepEqual(s.fwd, []);
                await chord(main, ["Alt"], "ArrowLeft");
                await waitList(main, id, (x) => x.cwd === `${tree}/folder/deep`, "back by key");

                // A breadcrumb two levels up points at the first component below it.
                const crumbs = await main.$$eval(".view:not([hidden]) .crumbs button", (bs) =>
                    bs.map((b) => /** @type {HTMLElement} */ (b).dataset.path),
                );
                assert.deepEqual(crumbs.slice(-3), [tree, `${tree}/folder`, `${tree}/folder/deep`]);
                await main.click(`.view:not([hidden]) .crumbs button[data-path="${tree}"]`);
                s = await waitList(main, id, (x) => x.cwd === tree, "breadcrumb");
                assert.deepEqual([s.sel, s.cursorName], [["folder"], "folder"]);

                // A link to a folder opens as the folder; a broken one stays where it is.
                await clickRow(main, id, "to-folder", { clickCount: 2 });
                s = await waitList(main, id, (x) => x.cwd === `${tree}/to-folder`, "link entered");
                assert.ok(s.names.includes("inner.txt"));
                await focusList(main);
                await main.keyboard.press("Backspace");
                s = await waitList(main, id, (x) => x.cwd === tree, "back up from the link");
                assert.deepEqual(s.sel, ["to-folder"]);
                // A link that does not list is opened as a file: its target is missing, which
                // the open reports.
                await clickRow(main, id, "broken", { clickCount: 2 });
                const [failure] = await waitFor(
                    async () => {
                        const shown = await toasts(main);
                        return shown.length ? shown : null;
                    },
                    { what: "the failed open's toast" },
                );
                assert.match(failure ?? "", /No such file|not found|cannot/i);
                s = await listOf(main, id);
                assert.equal(s.cwd, tree);
                await main.evaluate(() => document.querySelector("#toasts")?.replaceChildren());
            });

            test("refresh keeps selection and cursor after a file is added above them", async () => {
                await clickRow(main, id, "needle-top.txt");
                await clickRow(main, id, BLANKS, { mods: ["Control"] });
                let s = await listOf(main, id);
                assert.deepEqual(s.sel, [BLANKS, "needle-top.txt"].sort());
                assert.equal(s.cursorName, BLANKS);
                const before = s.cursor;
                const added = path.join(tree, `aaa-added-${mode}.txt`);
                writeFileSync(added, "x");
                try {
                    await main.click('.view:not([hidden]) [data-act="refresh"]');
                    s = await waitList(
                        main,
                        id,
                        (x) => x.names.includes(path.basename(added)),
                        "the refresh",
                    );
                    assert.deepEqual(s.sel, [BLANKS, "needle-top.txt"].sort());
                    assert.equal(s.cursorName, BLANKS);
                    assert.equal(s.cursor, before + 1);
                    assert.equal(s.anchor, s.cursor);
                } finally {
                    rmSync(added);
                }
                await main.click('.view:not([hidden]) [data-act="refresh"]');
                await waitList(
                    main,
                    id,
                    (x) => !x.names.some((n) => n.startsWith("aaa-added")),
                    "the refresh",
                );
            });

            test("keys: ArrowUp from no cursor, PageDown from no cursor, Shift, Mod+A, type-ahead", async () => {
                await clickRow(main, id, "many", { clickCount: 2 });
                let s = await waitList(
                    main,
                    id,
                    (x) => x.cwd === `${tree}/many` && x.names.length === MANY,
                    "many",
                );
                assert.equal(s.cursor, -1);
                await focusList(main);
                await main.keyboard.press("ArrowUp");
                s = await listOf(main, id);
                assert.deepEqual([s.cursor, s.sel], [MANY - 1, ["f09999"]]);

                // Up and in again: no cursor.
                await main.keyboard.press("Backspace");
                await waitList(main, id, (x) => x.cwd === tree, "up");
                await main.keyboard.press("Enter");
                s = await waitList(main, id, (x) => x.cwd === `${tree}/many`, "in by Enter");
                assert.equal(s.cursor, -1);
                const page = await main.$eval(".view:not([hidden]) .list-body", (b) =>
                    Math.max(1, Math.floor(b.clientHeight / 24) - 1),
                );
                assert.ok(page > 3, `a page of ${page} rows`);
                await main.keyboard.press("PageDown");
                s = await listOf(main, id);
                assert.equal(s.cursor, page - 1);
                await chord(main, ["Shift"], "ArrowDown");
                await chord(main, ["Shift"], "ArrowDown");
                s = await listOf(main, id);
                const at = (/** @type {number} */ i) => `f${String(i).padStart(5, "0")}`;
                assert.deepEqual(
                    [s.sel, s.anchor, s.cursor],
                    [[at(page - 1), at(page), at(page + 1)], page - 1, page + 1],
                );
                await chord(main, ["Shift"], "Home");
                s = await listOf(main, id);
                assert.equal(s.sel.length, page);
                assert.match(s.status, /^10000 öğe, \d+ seçili/);

                await chord(main, ["Control"], "KeyA");
                s = await listOf(main, id);
                assert.equal(s.sel.length, MANY);
                assert.match(s.status, /^10000 öğe, 10000 seçili/);

                await main.keyboard.type("f0999");
                s = await listOf(main, id);
                assert.deepEqual([s.cursorName, s.sel], ["f09990", ["f09990"]]);
                // The typed text is forgotten 800 ms after the last key.
                await waitFor(
                    () =>
                        main.evaluate(async (sid) => {
                            const { findTab } = await import(
                                new URL("js/workspace/tabs.js", location.href).href
                            );
                            return findTab(sid).list.typeBuf === "";
                        }, id),
                    { what: "the type-ahead text to reset" },
                );
                await main.keyboard.type("f00012");
                s = await listOf(main, id);
                assert.equal(s.cursorName, "f00012");
            });

            test("10 000 rows scroll with at most the visible rows + 20 row elements in the page", async () => {
                assert.equal(
                    (await listOf(main, id)).cwd,
                    `${tree}/many`,
                    "the keys test left the folder open",
                );
                const body = await main.$(".view:not([hidden]) .list-body");
                const box = await body?.boundingBox();
                assert.ok(box);
                const visible = await main.$eval(
                    ".view:not([hidden]) .list-body",
                    (b) => Math.ceil(b.clientHeight / 24) + 1,
                );
                await main.evaluate(() => {
                    /** @type {any} */ (window).__maxRows = 0;
                });
                await main.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
                await main.keyboard.press("Home");
                for (let i = 0; i < 60; i++) await main.mouse.wheel({ deltaY: 4000 });
                await focusList(main);
                await main.keyboard.press("End");
                const bottom = await waitFor(
                    () =>
                        main.$eval(".view:not([hidden]) .list-body", (b) => {
                            const last = b.querySelector(".rows > .row:last-child .c-name")?.textContent;
                            return (
                                b.scrollTop + b.clientHeight >= b.scrollHeight - 1 &&
                                last === "f09999" &&
                                last
                            );
                        }),
                    { what: "the bottom drawn" },
                );
                assert.equal(bottom, "f09999");
                for (let i = 0; i < 30; i++) await main.mouse.wheel({ deltaY: -7000 });
                const max = await main.evaluate(() => /** @type {any} */ (window).__maxRows);
                assert.ok(max > 0 && max <= visible + 20, `at most ${visible + 20} rows drawn, saw ${max}`);
                const drawn = (await listOf(main, id)).drawn;
                assert.ok(drawn <= visible + 20, `${drawn}`);
                await main.keyboard.press("Backspace");
                await waitList(main, id, (x) => x.cwd === tree, "back to the tree");
            });

            test("filter, deep search, hidden folders skipped when hidden files are off; no PWNED", async () => {
                if ((await listOf(main, id)).cwd !== tree) {
                    await typePath(main, tree);
                    await waitList(main, id, (x) => x.cwd === tree, "the tree listed");
                }
                // Escape in the list empties the selection (the filter keeps it, and counts it).
                await focusList(main);
                await main.keyboard.press("Escape");
                assert.deepEqual((await listOf(main, id)).sel, []);
                await chord(main, ["Control"], "KeyF");
                await main.waitForSelector(".view:not([hidden]) .search-input", { visible: true });
                await main.keyboard.type("zz");
                let s = await waitList(main, id, (x) => x.query === "zz", "the filter");
                assert.deepEqual(
                    [s.names, s.status.replace(" · SFTP yok, kabuk modu", "")],
                    [[], "0 öğe · süzülmüş"],
                );
                await main.keyboard.press("Escape");
                s = await waitList(main, id, (x) => !x.searchShown, "the filter closed");
                assert.ok(s.names.length > 8);

                await chord(main, ["Control"], "KeyF");
                await main.keyboard.type("needle");
                await main.keyboard.press("Enter");
                s = await waitList(main, id, (x) => x.found, "the deep search");
                assert.deepEqual([...s.names].sort(), [
                    ".hidden-dir/needle-hidden.txt",
                    "folder/deep/needle-deep.txt",
                    "needle-top.txt",
                ]);
                assert.match(s.status, /^3 öğe · alt klasörlerde arama sonucu/);

                // Hidden files off (the window's shortcut): the folder lists again without them,
                // and the search reports nothing below a dot folder.
                await main.keyboard.press("Escape");
                await waitList(main, id, (x) => !x.found && !x.searchShown, "the search closed");
                await focusList(main);
                await chord(main, ["Control", "Shift"], "Period");
                s = await waitList(main, id, (x) => !x.names.includes(".dotfile"), "hidden files off");
                assert.ok(!s.names.includes(".hidden-dir"));
                try {
                    await chord(main, ["Control"], "KeyF");
                    await main.keyboard.type("needle");
                    await main.keyboard.press("Enter");
                    s = await waitList(main, id, (x) => x.found, "the deep search");
                    assert.deepEqual([...s.names].sort(), ["folder/deep/needle-deep.txt", "needle-top.txt"]);
                    await app.screenshot(main, `browser-list-search-${mode}-light`);

                    // The shell-code name searched for: found as itself, never run.
                    await chord(main, ["Control"], "KeyA");
                    await main.keyboard.type(SHELL);
                    await main.keyboard.press("Enter");
                    s = await waitList(
                        main,
                        id,
                        (x) => x.found && x.query === SHELL,
                        "the search for the odd name",
                    );
                    assert.deepEqual(s.names, [SHELL]);
                    await main.keyboard.press("Escape");
                    await waitList(main, id, (x) => !x.found && !x.searchShown, "the search closed");
                } finally {
                    await focusList(main);
                    await chord(main, ["Control", "Shift"], "Period");
                    await waitList(main, id, (x) => x.names.includes(".dotfile"), "hidden files on");
                }
                assert.deepEqual(pwnedFiles(String(env.QL_TEST_HOME)), []);
                assert.equal(await main.evaluate(() => /** @type {any} */ (window).__pwned ?? null), null);
                assert.deepEqual(await toasts(main), []);
            });
        });
    }
});
