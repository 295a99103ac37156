// Moving files in the real app against the two fixture servers (one with SFTP, one without),
// whose disk is this machine's: the clipboard across windows and servers, moves by rename,
// refusals, the replace question, uploads grouped by parent folder, drops of remote items and
// the drop marks, and dragging out to the desktop. Files are checked on disk after each step.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { execFileSync } from "node:child_process";
import {
    chmodSync,
    chownSync,
    existsSync,
    mkdirSync,
    readFileSync,
    readdirSync,
    rmSync,
    statSync,
    writeFileSync,
} from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import {
    answerFileDialog,
    chooseMenu,
    clearToasts,
    launchApp,
    makeDesktop,
    rowPoint,
    saveKeyServers,
    toasts,
    waitFor,
} from "./harness.mjs";

const env = process.env;
const TR = { LANG: "tr_TR.UTF-8", LANGUAGE: undefined, LC_ALL: undefined, LC_MESSAGES: undefined };
const CLIP = "quillon.clip";

/**
 * @typedef {import("puppeteer-core").Page} Page
 * @typedef {Awaited<ReturnType<typeof launchApp>>} App
 */

/** @type {App} */
let app;
/** @type {ReturnType<typeof makeDesktop>} */
let desktop;
/** @type {Page} window 1: server A */
let one;
/** @type {Page} window 2: server B */
let two;
/** @type {Record<string, import("../../ui/js/foundation/api.js").Server>} */
let servers;
const root = path.join(env.QL_TEST_HOME ?? "", `e2e-move-${process.pid}`);
const at = (/** @type {string[]} */ ...parts) => path.join(root, ...parts);
const owner = { uid: 0, gid: 0 };

/**
 * Makes a file or folder on the server's disk as the server's user.
 * @param {string} rel
 * @param {string | Buffer | null} content null for a folder
 */
function make(rel, content) {
    const full = at(rel);
    if (content === null) mkdirSync(full, { recursive: true });
    else writeFileSync(full, content);
    chownSync(full, owner.uid, owner.gid);
}

/** @param {Page} page */
const clip = (page) => page.evaluate((key) => localStorage.getItem(key), CLIP);

/**
 * The server's tab of the window: its folder and row names.
 * @param {Page} page
 * @param {string} serverId
 */
const listOf = (page, serverId) =>
    page.evaluate(async (id) => {
        const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
        const tab = findTab(id);
        return {
            cwd: /** @type {string} */ (tab?.cwd ?? ""),
            names: /** @type {string[]} */ (tab ? tab.list.rows.map((/** @type {any} */ r) => r.name) : []),
        };
    }, serverId);

/**
 * Shows a folder in the server's tab of the window.
 * @param {Page} page
 * @param {string} serverId
 * @param {string} dir
 */
async function goTo(page, serverId, dir) {
    const shown = await page.evaluate(
        async (id, d) => {
            const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
            return findTab(id).go(d);
        },
        serverId,
        dir,
    );
    assert.equal(shown, true, dir);
}

/**
 * Waits until the tab lists exactly these names (in any order).
 * @param {Page} page
 * @param {string} serverId
 * @param {string[]} names
 */
const listed = (page, serverId, names) =>
    waitFor(
        async () => {
            const got = (await listOf(page, serverId)).names;
            return JSON.stringify([...got].sort()) === JSON.stringify([...names].sort());
        },
        { what: `the rows ${names.join(", ")}` },
    );

/**
 * Clicks a row (selecting only it) and presses Ctrl with a letter on the list.
 * @param {Page} page
 * @param {string} serverId
 * @param {string} name
 * @param {string} letter
 */
async function rowKey(page, serverId, name, letter) {
    const { x, y } = await rowPoint(page, serverId, name);
    await page.mouse.click(x, y);
    await ctrlKey(page, letter);
}

/**
 * Ctrl with a letter on the focused list.
 * @param {Page} page
 * @param {string} letter
 */
async function ctrlKey(page, letter) {
    await page.keyboard.down("Control");
    await page.keyboard.press(/** @type {import("puppeteer-core").KeyInput} */ (letter));
    await page.keyboard.up("Control");
}

/** Focuses the list body of the window's shown tab. */
const focusList = (/** @type {Page} */ page) =>
    page.evaluate(() =>
        /** @type {HTMLElement} */ (document.querySelector(".view:not([hidden]) .list-body")).focus(),
    );

/**
 * Records every transfer row added to the window's panel from now on, as [arrow, name].
 * @param {Page} page
 */
const recordRows = (page) =>
    page.evaluate(() => {
        const w = /** @type {any} */ (window);
        w.__rows = [];
        w.__rowWatch?.disconnect();
        w.__rowWatch = new MutationObserver((changes) => {
            for (const change of changes)
                for (const node of change.addedNodes)
                    if (node instanceof HTMLElement && node.classList.contains("tr"))
                        w.__rows.push([
                            node.querySelector(".tr-dir")?.textContent,
                            node.querySelector(".tr-name")?.textContent,
                        ]);
        });
        w.__rowWatch.observe(/** @type {HTMLElement} */ (document.querySelector("#transfers")), {
            childList: true,
        });
    });
/** @param {Page} page @returns {Promise<[string, string][]>} */
const recordedRows = (page) => page.evaluate(() => /** @type {any} */ (window).__rows);

/**
 * Records every toast text shown from now on, even those closed again.
 * @param {Page} page
 */
const recordToasts = (page) =>
    page.evaluate(() => {
        const w = /** @type {any} */ (window);
        w.__toasts = [];
        w.__toastWatch?.disconnect();
        w.__toastWatch = new MutationObserver((changes) => {
            for (const change of changes)
                for (const node of change.addedNodes)
                    if (node instanceof HTMLElement) w.__toasts.push(node.querySelector("span")?.textContent);
        });
        w.__toastWatch.observe(/** @type {HTMLElement} */ (document.querySelector("#toasts")), {
            childList: true,
        });
    });
/** @param {Page} page @returns {Promise<string[]>} */
const recordedToasts = (page) => page.evaluate(() => /** @type {any} */ (window).__toasts);

/** Waits until the window's transfers panel has hidden itself, emptied. */
const panelGone = (/** @type {Page} */ page) =>
    waitFor(
        () =>
            page.evaluate(() => {
                const panel = /** @type {HTMLElement} */ (document.querySelector("#transfers"));
                return panel.hidden && panel.children.length === 0;
            }),
        { what: "the transfers panel to hide" },
    );

/**
 * Waits for the confirm dialog, returns its question and presses one of its buttons.
 * @param {Page} page
 * @param {boolean} confirm
 */
async function answerConfirm(page, confirm) {
    const text = await waitFor(
        () => page.$eval(".modal .modal-text", (el) => el.textContent).catch(() => null),
        {
            what: "the confirm dialog",
        },
    );
    const button = await page.$eval(".modal [data-ok]", (el) => el.textContent);
    await page.click(confirm ? ".modal [data-ok]" : ".modal [data-x]");
    return { text, button };
}

/**
 * Opens the server's tab in the window by a click in the sidebar and shows the folder.
 * @param {Page} page
 * @param {string} serverId
 * @param {string} dir
 */
async function openServer(page, serverId, dir) {
    await waitFor(() => page.click(`#server-list [data-id="${serverId}"] .srv-name`).then(() => true), {
        what: "a click on the server",
    });
    await waitFor(async () => (await listOf(page, serverId)).cwd !== "", {
        what: "the first listing",
        timeout: 30000,
    });
    await goTo(page, serverId, dir);
}

before(async () => {
    const home = statSync(env.QL_TEST_HOME ?? "");
    owner.uid = home.uid;
    owner.gid = home.gid;
    rmSync(root, { recursive: true, force: true });
    for (const dir of ["", "a", "b", "a/sub", "a/f", "a/f/inner", "ro", "drop", "drop/into", "up", "out"])
        make(dir, null);
    desktop = makeDesktop();
    app = await launchApp({ env: { ...desktop.env, ...TR } });
    const first = await app.page("main");
    servers = await saveKeyServers(app, first, [
        ["A", env.QL_SSHD_PORT],
        ["B", env.QL_SSHD_NOSFTP_PORT],
    ]);
    await first.reload();
    one = await app.page("main");
    await openServer(one, servers.A.id, at("a"));
    // The second window, opened the way its menus do, shows server B.
    const known = (await one.evaluate(() => window.__QUILLON__.listWindows())).map((w) => w.label);
    const opened = await one.evaluate(
        async (id, dir) => {
            const { openWindow } = await import(new URL("js/workspace/windows.js", location.href).href);
            return openWindow(id, dir);
        },
        servers.B.id,
        at("b"),
    );
    assert.equal(opened, true);
    const [created] = await waitFor(
        async () => {
            const all = await one.evaluate(() => window.__QUILLON__.listWindows());
            const fresh = all.filter((w) => !known.includes(w.label));
            return fresh.length ? fresh : null;
        },
        { what: "the second window" },
    );
    two = await app.page(created.label);
    await waitFor(async () => (await listOf(two, servers.B.id)).cwd === at("b"), {
        what: "server B in window 2",
        timeout: 30000,
    });
});

after(async () => {
    await app?.close();
    if (desktop) rmSync(desktop.root, { recursive: true, force: true });
    if (existsSync(at("ro"))) chmodSync(at("ro"), 0o755);
    rmSync(root, { recursive: true, force: true });
});

test("copy on server A in window 1, paste on server B in window 2: a ⇄ row, the same bytes", async () => {
    const data = randomBytes(2 * 1048576 + 11);
    make("a/copy me.bin", data);
    await goTo(one, servers.A.id, at("a"));
    await recordToasts(one);
    await rowKey(one, servers.A.id, "copy me.bin", "c");
    await waitFor(async () => (await recordedToasts(one)).length > 0, { what: "the copy toast" });
    assert.deepEqual(await recordedToasts(one), ["1 öğe kopyalandı. Yapıştırmak için Ctrl+V."]);
    const entry = JSON.parse((await clip(two)) ?? "null");
    assert.deepEqual(
        { ...entry, sessionId: typeof entry.sessionId },
        {
            sessionId: "string",
            serverId: servers.A.id,
            dir: at("a"),
            items: [{ name: "copy me.bin", kind: "file" }],
            cut: false,
        },
    );

    await recordRows(two);
    await focusList(two);
    await ctrlKey(two, "v");
    await waitFor(
        () => existsSync(at("b", "copy me.bin")) && statSync(at("b", "copy me.bin")).size === data.length,
        {
            what: "the copy on B",
        },
    );
    await waitFor(async () => (await recordedRows(two)).length > 0, { what: "the transfer row" });
    assert.deepEqual(await recordedRows(two), [["⇄", "copy me.bin"]]);
    await waitFor(
        () => two.$$eval("#transfers .tr.done", (rows) => rows.length === 1 && !rows[0].closest("[hidden]")),
        { what: "the finished row" },
    );
    assert.ok(readFileSync(at("b", "copy me.bin")).equals(data));
    // A copy stays on the clipboard and at the source; B's tab lists the new file.
    assert.notEqual(await clip(one), null);
    assert.ok(existsSync(at("a", "copy me.bin")));
    await listed(two, servers.B.id, ["copy me.bin"]);
    await panelGone(two);
});

test("cut and paste on one server moves by rename: the same inode, the clipboard emptied", async () => {
    make("a/move me.txt", "moved\n");
    const inode = statSync(at("a", "move me.txt")).ino;
    await goTo(one, servers.A.id, at("a"));
    await recordToasts(one);
    await rowKey(one, servers.A.id, "move me.txt", "x");
    await waitFor(async () => (await recordedToasts(one)).length > 0, { what: "the cut toast" });
    assert.deepEqual(await recordedToasts(one), ["1 öğe kesildi. Yapıştırmak için Ctrl+V."]);
    assert.equal(JSON.parse((await clip(one)) ?? "null").cut, true);
    await recordRows(one);
    await goTo(one, servers.A.id, at("a", "sub"));
    await focusList(one);
    await ctrlKey(one, "v");
    await listed(one, servers.A.id, ["move me.txt"]);
    assert.equal(existsSync(at("a", "move me.txt")), false);
    assert.equal(statSync(at("a", "sub", "move me.txt")).ino, inode);
    assert.equal(readFileSync(at("a", "sub", "move me.txt"), "utf8"), "moved\n");
    assert.equal(await clip(one), null);
    assert.equal(await clip(two), null);
    // A rename shows no transfer.
    assert.deepEqual(await recordedRows(one), []);
});

test("a cut folder pasted into its own subfolder is refused and leaves the clipboard empty", async () => {
    await goTo(one, servers.A.id, at("a"));
    await rowKey(one, servers.A.id, "f", "x");
    await goTo(one, servers.A.id, at("a", "f", "inner"));
    await clearToasts(one);
    await focusList(one);
    await ctrlKey(one, "v");
    await waitFor(async () => (await toasts(one)).length > 0, { what: "the refusal" });
    assert.deepEqual(await toasts(one), ["Klasör kendi içine taşınamaz."]);
    assert.equal(await clip(one), null);
    assert.ok(statSync(at("a", "f", "inner")).isDirectory());
    await clearToasts(one);
});

test("a move between servers whose copy fails deletes nothing", async () => {
    make("a/keep.txt", "keep\n");
    chmodSync(at("ro"), 0o555);
    await goTo(one, servers.A.id, at("a"));
    await rowKey(one, servers.A.id, "keep.txt", "x");
    await goTo(two, servers.B.id, at("ro"));
    await clearToasts(two);
    await recordRows(two);
    await focusList(two);
    await ctrlKey(two, "v");
    await waitFor(async () => (await toasts(two)).length > 0, { what: "the failure's toast" });
    const [shown] = await toasts(two);
    assert.match(shown, /^keep\.txt: ./);
    assert.deepEqual(await recordedRows(two), [["⇄", "keep.txt"]]);
    // The copy failed: the source is still there, whole; nothing arrived.
    assert.equal(readFileSync(at("a", "keep.txt"), "utf8"), "keep\n");
    assert.equal(existsSync(at("ro", "keep.txt")), false);
    chmodSync(at("ro"), 0o755);
    await clearToasts(two);
    await panelGone(two);
});

test("pasting a copy twice asks to replace with the exact question; Replace replaces", async () => {
    make("a/twice.txt", "first\n");
    await goTo(one, servers.A.id, at("a"));
    await rowKey(one, servers.A.id, "twice.txt", "c");
    await goTo(two, servers.B.id, at("b"));
    await focusList(two);
    await ctrlKey(two, "v");
    await waitFor(() => existsSync(at("b", "twice.txt")), { what: "the first paste" });
    await panelGone(two);
    make("a/twice.txt", "second\n");
    // Declining changes nothing.
    await focusList(two);
    await ctrlKey(two, "v");
    const declined = await answerConfirm(two, false);
    assert.deepEqual(declined, {
        text: "1 öğe hedefte zaten var: twice.txt. Üzerine yazılsın mı?",
        button: "Üzerine yaz",
    });
    assert.equal(readFileSync(at("b", "twice.txt"), "utf8"), "first\n");
    await focusList(two);
    await ctrlKey(two, "v");
    const replaced = await answerConfirm(two, true);
    assert.equal(replaced.text, "1 öğe hedefte zaten var: twice.txt. Üzerine yazılsın mı?");
    await waitFor(() => readFileSync(at("b", "twice.txt"), "utf8") === "second\n", {
        what: "the replaced file",
    });
    await panelGone(two);
});

test("uploads: folders of different parents are two tree transfers, of one parent one", async () => {
    const local = path.join(app.home, "local");
    for (const dir of ["p1/x", "p2/y", "p3/r", "p3/s"]) mkdirSync(path.join(local, dir), { recursive: true });
    for (const dir of ["p1/x", "p2/y", "p3/r", "p3/s"]) writeFileSync(path.join(local, dir, "in.txt"), dir);
    writeFileSync(path.join(local, "loose.txt"), "loose");
    await goTo(one, servers.A.id, at("up"));
    await recordRows(one);
    const results = await one.evaluate(
        async (id, paths) => {
            const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
            return findTab(id).transfers.upload(paths);
        },
        servers.A.id,
        [
            path.join(local, "p1", "x"),
            path.join(local, "p2", "y"),
            path.join(local, "p3", "r"),
            path.join(local, "p3", "s"),
            path.join(local, "loose.txt"),
        ],
    );
    assert.deepEqual(results, [true, true, true, true]);
    assert.deepEqual(await recordedRows(one), [
        ["↑", "loose.txt"],
        ["↑", "x"],
        ["↑", "y"],
        ["↑", "2 klasör"],
    ]);
    for (const dir of ["x", "y", "r", "s"])
        assert.equal(
            readFileSync(at("up", dir, "in.txt"), "utf8"),
            ["p1/x", "p2/y", "p3/r", "p3/s"].find((d) => d.endsWith(dir)),
        );
    assert.equal(readFileSync(at("up", "loose.txt"), "utf8"), "loose");
    await listed(one, servers.A.id, ["x", "y", "r", "s", "loose.txt"]);
    await panelGone(one);
});

test("the toolbar's upload button opens the real dialog; the chosen file is uploaded", async () => {
    const file = path.join(app.home, "dialog pick.txt");
    writeFileSync(file, "picked\n");
    await goTo(one, servers.A.id, at("up"));
    await recordRows(one);
    await one.click('.view:not([hidden]) [data-act="upload"]');
    await answerFileDialog(app, "Yükle", file);
    await waitFor(
        () =>
            existsSync(at("up", "dialog pick.txt")) &&
            readFileSync(at("up", "dialog pick.txt"), "utf8") === "picked\n",
        {
            what: "the uploaded file",
        },
    );
    assert.deepEqual(await recordedRows(one), [["↑", "dialog pick.txt"]]);
    await panelGone(one);
});

test("drop marks: a folder row, or the whole list; cleared on leave; screenshots", async () => {
    make("drop/a.txt", "a\n");
    await goTo(one, servers.A.id, at("drop"));
    const marks = () =>
        one.evaluate(() => ({
            list: document.querySelector(".view:not([hidden]) .list")?.classList.contains("drop"),
            rows: [...document.querySelectorAll(".view:not([hidden]) .row.drop-row .c-name")].map(
                (e) => e.textContent,
            ),
        }));
    const over = async (/** @type {{x: number, y: number}} */ p) =>
        one.evaluate(
            async (id, x, y) => {
                const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                findTab(id).dragOver(x, y);
            },
            servers.A.id,
            p.x,
            p.y,
        );
    await over(await rowPoint(one, servers.A.id, "into"));
    assert.deepEqual(await marks(), { list: false, rows: ["into"] });
    for (const scheme of ["light", "dark"]) {
        await one.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
        await app.screenshot(one, `move-drop-row-${scheme}`);
    }
    await over(await rowPoint(one, servers.A.id, "a.txt"));
    assert.deepEqual(await marks(), { list: true, rows: [] });
    for (const scheme of ["light", "dark"]) {
        await one.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
        await app.screenshot(one, `move-drop-list-${scheme}`);
    }
    await one.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
    // The sidebar is outside the tab's view: no target.
    const tool = await one.$eval("#server-list", (el) => {
        const b = el.getBoundingClientRect();
        return { x: b.left + 4, y: b.top + 4 };
    });
    await over(tool);
    assert.deepEqual(await marks(), { list: false, rows: [] });
    await over(await rowPoint(one, servers.A.id, "into"));
    await one.evaluate(async (id) => {
        const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
        findTab(id).dragLeave();
    }, servers.A.id);
    assert.deepEqual(await marks(), { list: false, rows: [] });
});

test("remote items dropped within one tab onto a subfolder move; with copy they are copied", async () => {
    make("drop/m.txt", "m\n");
    make("drop/c.txt", "c\n");
    const inode = statSync(at("drop", "m.txt")).ino;
    await goTo(one, servers.A.id, at("drop"));
    /** @param {string} name @param {boolean} copy */
    const dropOnto = async (name, copy) => {
        const p = await rowPoint(one, servers.A.id, "into");
        return one.evaluate(
            async (id, item, x, y, copy) => {
                const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                const tab = findTab(id);
                const row = tab.list.rows.find((/** @type {any} */ r) => r.name === item);
                const src = tab.transfers.srcOf([row]);
                return tab.dropRemote({ t: "drop", x, y, copy, to: window.__QUILLON__.currentLabel(), src });
            },
            servers.A.id,
            name,
            p.x,
            p.y,
            copy,
        );
    };
    assert.equal(await dropOnto("m.txt", false), true);
    assert.equal(existsSync(at("drop", "m.txt")), false);
    assert.equal(statSync(at("drop", "into", "m.txt")).ino, inode);
    assert.equal(await dropOnto("c.txt", true), true);
    assert.equal(readFileSync(at("drop", "c.txt"), "utf8"), "c\n");
    assert.equal(readFileSync(at("drop", "into", "c.txt"), "utf8"), "c\n");
    assert.notEqual(statSync(at("drop", "into", "c.txt")).ino, statSync(at("drop", "c.txt")).ino);
    await listed(one, servers.A.id, ["into", "a.txt", "c.txt"]);
    await panelGone(one);
});

/**
 * The folders the drags out so far were given, in the user's private folder for copies
 * ($XDG_RUNTIME_DIR/quillon, as the harness sets it), which is checked to be private.
 * @returns {Set<string>}
 */
function dragFolders() {
    const drags = path.join(app.home, "runtime", "quillon", "drag");
    if (!existsSync(drags)) return new Set();
    assert.equal(statSync(path.dirname(drags)).mode & 0o777, 0o700, "the private folder");
    return new Set(readdirSync(drags).map((name) => path.join(drags, name)));
}

/**
 * The one drag folder that is not among `before`.
 * @param {Set<string>} before
 */
function newDragFolder(before) {
    const fresh = [...dragFolders()].filter((folder) => !before.has(folder));
    assert.equal(fresh.length, 1, fresh.join(" "));
    return fresh[0];
}

test("dragging out: a 10 MiB file without a toast, 30 MiB with one, each copy in a fresh private folder", async () => {
    const ten = randomBytes(10 * 1048576);
    const thirty = randomBytes(30 * 1048576);
    make("out/ten.bin", ten);
    make("out/thirty.bin", thirty);
    await goTo(one, servers.A.id, at("out"));
    /** @param {string} name */
    const dragOut = async (name) => {
        await recordToasts(one);
        const result = await one.evaluate(
            async (id, item) => {
                const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                const tab = findTab(id);
                const row = tab.list.rows.find((/** @type {any} */ r) => r.name === item);
                return tab.transfers.nativeDrag([row]);
            },
            servers.A.id,
            name,
        );
        // The desktop's drag has started with nothing held: Escape ends it.
        execFileSync("xdotool", ["key", "Escape"]);
        return { result, toasts: await recordedToasts(one), shown: await toasts(one) };
    };
    // A file of the user's own of the same name in the temporary folder stays as it was.
    writeFileSync(path.join(app.home, "tmp", "ten.bin"), "mine\n");
    const before = dragFolders();
    const small = await dragOut("ten.bin");
    assert.deepEqual(small, { result: "dragged", toasts: [], shown: [] });
    const first = newDragFolder(before);
    assert.deepEqual(readdirSync(first), ["ten.bin"]);
    assert.ok(readFileSync(path.join(first, "ten.bin")).equals(ten));
    const big = await dragOut("thirty.bin");
    // Shown while downloading, closed once the download ended.
    assert.deepEqual(big, { result: "dragged", toasts: ["Önce indiriliyor…"], shown: [] });
    const second = newDragFolder(new Set([...before, first]));
    assert.deepEqual(readdirSync(second), ["thirty.bin"]);
    assert.ok(readFileSync(path.join(second, "thirty.bin")).equals(thirty));
    assert.equal(readFileSync(path.join(app.home, "tmp", "ten.bin"), "utf8"), "mine\n");
    await panelGone(one);
});

test("dragging out: a release before the download ends opens the download dialog instead", async () => {
    execFileSync("truncate", ["-s", "100M", at("out", "slow.bin")]);
    chownSync(at("out", "slow.bin"), owner.uid, owner.gid);
    await goTo(one, servers.A.id, at("out"));
    await one.evaluate(async (id) => {
        const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
        const tab = findTab(id);
        const row = tab.list.rows.find((/** @type {any} */ r) => r.name === "slow.bin");
        const w = /** @type {any} */ (window);
        w.__drag = undefined;
        void tab.transfers.nativeDrag([row]).then((/** @type {string} */ result) => (w.__drag = result));
    }, servers.A.id);
    // The button comes up while the panel still shows the download running.
    await one.mouse.move(5, 5);
    await one.mouse.down();
    await one.mouse.up();
    const running = await one.$$eval("#transfers .tr:not(.done)", (rows) => rows.length);
    assert.equal(running, 1, "the download was still running at the release");
    const saved = path.join(app.home, "saved slow.bin");
    await answerFileDialog(app, "İndir", saved);
    const result = await waitFor(() => one.evaluate(() => /** @type {any} */ (window).__drag), {
        what: "the drag-out to end",
        timeout: 60000,
    });
    assert.equal(result, "dialog");
    await waitFor(() => existsSync(saved) && statSync(saved).size === 100 * 1048576, {
        what: "the download chosen in the dialog",
        timeout: 60000,
    });
    await panelGone(one);
});

test("a copy whose source session is gone still pastes on the same server", async () => {
    make("stale", null);
    make("stale/old.txt", "old\n");
    make("stale/to", null);
    await goTo(one, servers.A.id, at("stale", "to"));
    // As the clipboard is found after a restart: the session it names no longer exists.
    await one.evaluate((key, entry) => localStorage.setItem(key, JSON.stringify(entry)), CLIP, {
        sessionId: "no-such-session",
        serverId: servers.A.id,
        dir: at("stale"),
        items: [{ name: "old.txt", kind: "file" }],
        cut: false,
    });
    await clearToasts(one);
    await focusList(one);
    await ctrlKey(one, "v");
    await listed(one, servers.A.id, ["old.txt"]);
    assert.equal(readFileSync(at("stale", "to", "old.txt"), "utf8"), "old\n");
    assert.deepEqual(await toasts(one), []);
    await panelGone(one);
});

test("desktop files dropped on a folder row go into it, elsewhere in the list into the folder", async () => {
    make("desk", null);
    make("desk/inbox", null);
    make("desk/note.txt", "n\n");
    const local = path.join(app.home, "desk");
    mkdirSync(path.join(local, "tree"), { recursive: true });
    writeFileSync(path.join(local, "one.txt"), "one\n");
    writeFileSync(path.join(local, "tree", "t.txt"), "t\n");
    await goTo(one, servers.A.id, at("desk"));
    /** @param {string[]} paths @param {{ x: number, y: number }} p */
    const dropAt = (paths, p) =>
        one.evaluate(
            async (id, paths, x, y) => {
                const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                return findTab(id).drop(paths, x, y);
            },
            servers.A.id,
            paths,
            p.x,
            p.y,
        );
    const both = [path.join(local, "one.txt"), path.join(local, "tree")];
    assert.deepEqual(await dropAt(both, await rowPoint(one, servers.A.id, "inbox")), [true, true]);
    assert.equal(readFileSync(at("desk", "inbox", "one.txt"), "utf8"), "one\n");
    assert.equal(readFileSync(at("desk", "inbox", "tree", "t.txt"), "utf8"), "t\n");
    assert.deepEqual(await dropAt([both[0]], await rowPoint(one, servers.A.id, "note.txt")), [true]);
    assert.equal(readFileSync(at("desk", "one.txt"), "utf8"), "one\n");
    // Over the sidebar, outside the tab: nothing.
    const side = await one.$eval("#server-list", (el) => {
        const b = el.getBoundingClientRect();
        return { x: b.left + 4, y: b.top + 4 };
    });
    writeFileSync(path.join(local, "never.txt"), "x");
    assert.deepEqual(await dropAt([path.join(local, "never.txt")], side), []);
    assert.equal(existsSync(at("desk", "never.txt")), false);
    await listed(one, servers.A.id, ["inbox", "note.txt", "one.txt"]);
    await panelGone(one);
});

test("items dropped back on their own folder, or a folder on itself, stay where they are", async () => {
    make("self", null);
    make("self/dir", null);
    make("self/f.txt", "f\n");
    await goTo(one, servers.A.id, at("self"));
    /** @param {string[]} names @param {string} onto */
    const dropOnto = async (names, onto) => {
        const p = await rowPoint(one, servers.A.id, onto);
        return one.evaluate(
            async (id, names, x, y) => {
                const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                const tab = findTab(id);
                const rows = tab.list.rows.filter((/** @type {any} */ r) => names.includes(r.name));
                const src = tab.transfers.srcOf(rows);
                return tab.dropRemote({ t: "drop", x, y, copy: false, to: "", src });
            },
            servers.A.id,
            names,
            p.x,
            p.y,
        );
    };
    await clearToasts(one);
    assert.equal(await dropOnto(["f.txt"], "f.txt"), false);
    assert.equal(await dropOnto(["dir", "f.txt"], "dir"), false);
    assert.deepEqual(await toasts(one), []);
    assert.ok(statSync(at("self", "dir")).isDirectory());
    assert.equal(readFileSync(at("self", "f.txt"), "utf8"), "f\n");
});

test("remote items dropped from a tab of another window are copied across servers", async () => {
    make("a/across.txt", "across\n");
    make("b2", null);
    await goTo(one, servers.A.id, at("a"));
    await goTo(two, servers.B.id, at("b2"));
    const src = await one.evaluate(async (id) => {
        const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
        const tab = findTab(id);
        return tab.transfers.srcOf(tab.list.rows.filter((/** @type {any} */ r) => r.name === "across.txt"));
    }, servers.A.id);
    const point = await two.$eval(".view:not([hidden]) .list-body", (el) => {
        const b = el.getBoundingClientRect();
        return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
    });
    await recordRows(two);
    const done = await two.evaluate(
        async (id, src, x, y) => {
            const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
            return findTab(id).dropRemote({
                t: "drop",
                x,
                y,
                copy: false,
                to: window.__QUILLON__.currentLabel(),
                src,
            });
        },
        servers.B.id,
        src,
        point.x,
        point.y,
    );
    assert.equal(done, true);
    assert.deepEqual(await recordedRows(two), [["⇄", "across.txt"]]);
    assert.equal(readFileSync(at("b2", "across.txt"), "utf8"), "across\n");
    // Dragged from elsewhere: copied, not moved.
    assert.equal(readFileSync(at("a", "across.txt"), "utf8"), "across\n");
    await panelGone(two);
});

test("download: one file through the save dialog, several rows into a chosen folder", async () => {
    make("dl", null);
    make("dl/one.txt", "one\n");
    make("dl/two.txt", "two\n");
    make("dl/tree", null);
    make("dl/tree/in.txt", "in\n");
    await goTo(one, servers.A.id, at("dl"));
    const download = (/** @type {string[]} */ names) =>
        one.evaluate(
            async (id, names) => {
                const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                const tab = findTab(id);
                const w = /** @type {any} */ (window);
                w.__download = undefined;
                const rows = tab.list.rows.filter((/** @type {any} */ r) => names.includes(r.name));
                void tab.transfers.download(rows).then((/** @type {boolean[]} */ r) => (w.__download = r));
            },
            servers.A.id,
            names,
        );
    const ended = () =>
        waitFor(() => one.evaluate(() => /** @type {any} */ (window).__download), { what: "the download" });

    const single = path.join(app.home, "saved one.txt");
    await download(["one.txt"]);
    await answerFileDialog(app, "İndir", single);
    assert.deepEqual(await ended(), [true]);
    assert.equal(readFileSync(single, "utf8"), "one\n");

    const folder = path.join(app.home, "chosen");
    mkdirSync(folder);
    await recordRows(one);
    await download(["two.txt", "tree", "one.txt"]);
    await answerFileDialog(app, "İndirme klasörü seç", folder);
    assert.deepEqual(await ended(), [true, true, true]);
    assert.deepEqual(await recordedRows(one), [
        ["↓", "one.txt"],
        ["↓", "two.txt"],
        ["↓", "tree"],
    ]);
    assert.equal(readFileSync(path.join(folder, "one.txt"), "utf8"), "one\n");
    assert.equal(readFileSync(path.join(folder, "two.txt"), "utf8"), "two\n");
    assert.equal(readFileSync(path.join(folder, "tree", "in.txt"), "utf8"), "in\n");
    await panelGone(one);
});

/**
 * Opens the context menu at a point and clicks the entry with this label.
 * @param {Page} page
 * @param {{ x: number, y: number }} p
 * @param {string} label
 */
async function menuAt(page, p, label) {
    await page.mouse.click(p.x, p.y, { button: "right" });
    await chooseMenu(page, label);
}

test("menus: Copy, then Paste into folder on a folder row; Upload folder through its dialog", async () => {
    make("menu", null);
    make("menu/into", null);
    make("menu/m.txt", "m\n");
    await goTo(one, servers.A.id, at("menu"));
    await menuAt(one, await rowPoint(one, servers.A.id, "m.txt"), "Kopyala");
    assert.equal(JSON.parse((await clip(one)) ?? "null").items[0].name, "m.txt");
    await menuAt(one, await rowPoint(one, servers.A.id, "into"), "Klasörün içine yapıştır");
    await waitFor(() => existsSync(at("menu", "into", "m.txt")), { what: "the pasted file" });
    assert.equal(readFileSync(at("menu", "into", "m.txt"), "utf8"), "m\n");
    await panelGone(one);

    const local = path.join(app.home, "menu up");
    mkdirSync(path.join(local, "sub"), { recursive: true });
    writeFileSync(path.join(local, "sub", "s.txt"), "s\n");
    const empty = await one.$eval(".view:not([hidden]) .list-body", (el) => {
        const b = el.getBoundingClientRect();
        return { x: b.left + b.width / 2, y: b.bottom - 10 };
    });
    await recordRows(one);
    await menuAt(one, empty, "Klasör yükle…");
    await answerFileDialog(app, "Klasör yükle", local);
    await waitFor(() => existsSync(at("menu", "menu up", "sub", "s.txt")), { what: "the uploaded folder" });
    assert.equal(readFileSync(at("menu", "menu up", "sub", "s.txt"), "utf8"), "s\n");
    assert.deepEqual(await recordedRows(one), [["↑", "menu up"]]);
    await listed(one, servers.A.id, ["into", "m.txt", "menu up"]);
    await panelGone(one);
});

test("dragging out a folder downloads it first into the drag's own private folder", async () => {
    make("out/folder", null);
    make("out/folder/x.txt", "x\n");
    await goTo(one, servers.A.id, at("out"));
    await recordToasts(one);
    const before = dragFolders();
    const result = await one.evaluate(async (id) => {
        const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
        const tab = findTab(id);
        return tab.transfers.nativeDrag(tab.list.rows.filter((/** @type {any} */ r) => r.name === "folder"));
    }, servers.A.id);
    execFileSync("xdotool", ["key", "Escape"]);
    assert.equal(result, "dragged");
    assert.deepEqual(await recordedToasts(one), ["Önce indiriliyor…"]);
    const drag = newDragFolder(before);
    assert.deepEqual(readdirSync(drag), ["folder"]);
    assert.equal(readFileSync(path.join(drag, "folder", "x.txt"), "utf8"), "x\n");
    await panelGone(one);
});

test("search results: copying is refused; downloading lands each under its own name", async () => {
    make("srch", null);
    for (const dir of ["p", "p/hitdir", "q", "q/r", "q/hitdir2"]) make(`srch/${dir}`, null);
    make("srch/p/hit-a.txt", "a\n");
    make("srch/q/r/hit-b.txt", "b\n");
    make("srch/p/hitdir/x.txt", "x\n");
    make("srch/q/hitdir2/y.txt", "y\n");
    await goTo(one, servers.A.id, at("srch"));
    await focusList(one);
    await ctrlKey(one, "f");
    await one.waitForSelector(".view:not([hidden]) .search-input", { visible: true });
    await one.keyboard.type("hit");
    await one.keyboard.press("Enter");
    await listed(one, servers.A.id, ["p/hit-a.txt", "q/r/hit-b.txt", "p/hitdir", "q/hitdir2"]);

    await rowKey(one, servers.A.id, "p/hit-a.txt", "c");
    await waitFor(async () => (await toasts(one)).length > 0, { what: "the refusal" });
    assert.deepEqual(await toasts(one), ['Kopyalamak için önce "Klasöründe göster" seçin.']);
    await clearToasts(one);

    const folder = path.join(app.home, "found");
    mkdirSync(folder);
    await recordRows(one);
    await one.evaluate(async (id) => {
        const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
        const tab = findTab(id);
        const w = /** @type {any} */ (window);
        w.__download = undefined;
        void tab.transfers.download(tab.list.rows).then((/** @type {boolean[]} */ r) => (w.__download = r));
    }, servers.A.id);
    await answerFileDialog(app, "İndirme klasörü seç", folder);
    const results = await waitFor(() => one.evaluate(() => /** @type {any} */ (window).__download), {
        what: "the download",
    });
    assert.deepEqual(results, [true, true, true, true]);
    assert.deepEqual((await recordedRows(one)).map(([arrow, name]) => `${arrow} ${name}`).sort(), [
        "↓ hit-a.txt",
        "↓ hit-b.txt",
        "↓ hitdir",
        "↓ hitdir2",
    ]);
    assert.equal(readFileSync(path.join(folder, "hit-a.txt"), "utf8"), "a\n");
    assert.equal(readFileSync(path.join(folder, "hit-b.txt"), "utf8"), "b\n");
    assert.equal(readFileSync(path.join(folder, "hitdir", "x.txt"), "utf8"), "x\n");
    assert.equal(readFileSync(path.join(folder, "hitdir2", "y.txt"), "utf8"), "y\n");
    await one.keyboard.press("Escape");
    await panelGone(one);
});
