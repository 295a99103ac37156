// File actions in the real app against the fixture's servers, with and without SFTP: each
// action started with real mouse clicks and key presses over DevTools, and the server's files
// checked on disk after each (the fixture server runs on this machine). The folder holds names
// with blanks, quotes, a command substitution and markup; nothing they hold may run or render.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import {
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
import { after, before, describe, test } from "node:test";
import { chooseMenu, clearToasts, launchApp, makeDesktop, rowPoint, toasts, waitFor } from "./harness.mjs";

const env = process.env;
const TR = { LANG: "tr_TR.UTF-8", LANGUAGE: undefined, LC_ALL: undefined, LC_MESSAGES: undefined };
const PWN = "$(touch PWNED)";
const MARKUP = "<img src=x onerror=window.__pwned=1>";

/**
 * @typedef {import("puppeteer-core").Page} Page
 * @typedef {Awaited<ReturnType<typeof launchApp>>} App
 */

/**
 * Every file and folder named PWNED below the given folders.
 * @param {string[]} roots
 */
function pwned(roots) {
    /** @type {string[]} */
    const found = [];
    for (const root of roots) {
        if (!existsSync(root)) continue;
        for (const name of readdirSync(root, { recursive: true })) {
            if (path.basename(String(name)) === "PWNED") found.push(path.join(root, String(name)));
        }
    }
    return found;
}

/**
 * The list state of the server's tab.
 * @param {Page} page
 * @param {string} serverId
 */
const listOf = (page, serverId) =>
    page.evaluate(async (id) => {
        const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
        const tab = findTab(id);
        return {
            cwd: /** @type {string} */ (tab.cwd),
            names: /** @type {string[]} */ (tab.list.rows.map((/** @type {any} */ r) => r.name)),
            placeholder: /** @type {boolean} */ (tab.list.rows.some((/** @type {any} */ r) => r.fake)),
            sel: /** @type {string[]} */ ([...tab.list.sel]),
        };
    }, serverId);

/**
 * Clicks a row with the mouse.
 * @param {Page} page
 * @param {string} serverId
 * @param {string} name
 * @param {{ button?: "left" | "right", ctrl?: boolean, clickCount?: number }} [options]
 */
async function clickRow(page, serverId, name, { button = "left", ctrl = false, clickCount = 1 } = {}) {
    const { x, y } = await rowPoint(page, serverId, name);
    if (ctrl) await page.keyboard.down("Control");
    await page.mouse.click(x, y, { button, clickCount });
    if (ctrl) await page.keyboard.up("Control");
}

/**
 * The entries of the open menu: label and whether it is enabled.
 * @param {Page} page
 */
const menuEntries = (page) =>
    page.$$eval(".menu .menu-item", (items) =>
        items.map(
            (i) =>
                `${i.firstChild?.textContent}${/** @type {HTMLButtonElement} */ (i).disabled ? " (off)" : ""}`,
        ),
    );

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

/** @param {string} file */
const mode = (file) => statSync(file).mode & 0o777;

for (const [modeName, portVar] of [
    ["sftp", "QL_SSHD_PORT"],
    ["shell", "QL_SSHD_NOSFTP_PORT"],
]) {
    describe(`file actions (${modeName})`, () => {
        /** @type {App} */
        let app;
        // A desktop whose text editor records the files it is given.
        const desktop = makeDesktop();
        /** @type {Page} */
        let main;
        /** @type {string} */
        let serverId;
        const dir = path.join(env.QL_TEST_HOME ?? "", `e2e actions ${modeName} ${process.pid}`);
        const at = (/** @type {string} */ name) => path.join(dir, name);
        const owner = { uid: 0, gid: 0 };

        /**
         * Makes a file or folder on the server's disk as the server's user.
         * @param {string} name
         * @param {string | null} content null for a folder
         */
        const make = (name, content) => {
            if (content === null) mkdirSync(at(name), { recursive: true });
            else writeFileSync(at(name), content);
            chownSync(at(name), owner.uid, owner.gid);
        };

        /** Waits for the tab to show a row of this name. */
        const shown = (/** @type {string} */ name) =>
            waitFor(async () => (await listOf(main, serverId)).names.includes(name), { what: `row ${name}` });

        before(async () => {
            const home = statSync(env.QL_TEST_HOME ?? "");
            owner.uid = home.uid;
            owner.gid = home.gid;
            rmSync(dir, { recursive: true, force: true });
            make("", null);
            for (const name of ["x", "a b.txt", "it's.txt", PWN, `${MARKUP}.txt`, "keep.txt", "site.tar.gz"])
                make(name, `content of ${name}\n`);
            make("site", null);
            make("site/inner.txt", "inner\n");
            make("perm dir", null);
            make("perm dir/deep", null);
            make("perm dir/deep/f.txt", "f\n");
            // An archive holding a file that exists here and one that does not.
            const src = path.join(env.QL_TEST_HOME ?? "", `e2e pack ${modeName} ${process.pid}`);
            rmSync(src, { recursive: true, force: true });
            mkdirSync(src);
            writeFileSync(path.join(src, "keep.txt"), "from the archive\n");
            writeFileSync(path.join(src, "fresh.txt"), "fresh\n");
            execFileSync("tar", ["-czf", at("pack.tar.gz"), "-C", src, "keep.txt", "fresh.txt"]);
            chownSync(at("pack.tar.gz"), owner.uid, owner.gid);
            rmSync(src, { recursive: true, force: true });

            app = await launchApp({ env: { ...TR, ...desktop.env } });
            const first = await app.page("main");
            const saved = await app.invoke(first, "servers_save", {
                server: {
                    id: "",
                    name: `actions-${modeName}`,
                    host: "127.0.0.1",
                    port: Number(env[portVar]),
                    user: env.QL_TEST_USER,
                    auth: "key",
                    keyPath: env.QL_KEY_ED25519,
                },
            });
            assert.ok(saved.ok, saved.error);
            serverId = saved.value.id;
            await first.reload();
            main = await app.page("main");
            await waitFor(
                () => main.click(`#server-list [data-id="${serverId}"] .srv-name`).then(() => true),
                { what: "a click on the server" },
            );
            await waitFor(async () => (await listOf(main, serverId).catch(() => ({ cwd: "" }))).cwd !== "", {
                what: "the first listing",
                timeout: 30000,
            });
            // Into the fixture folder through the path bar.
            // The bar's empty right end turns it into a text field holding the folder, selected.
            const bar = await main.$eval(".view:not([hidden]) .pathbar", (b) => {
                const box = b.getBoundingClientRect();
                return { x: box.right - 8, y: box.top + box.height / 2 };
            });
            await main.mouse.click(bar.x, bar.y);
            await main.waitForSelector(".view:not([hidden]) .path-input:not([hidden])");
            await main.keyboard.type(dir);
            await main.keyboard.press("Enter");
            await waitFor(async () => (await listOf(main, serverId)).cwd === dir, {
                what: "the fixture folder",
            });
        });

        after(async () => {
            if (main) await app.invoke(main, "servers_delete", { id: serverId });
            await app?.close();
            rmSync(dir, { recursive: true, force: true });
            rmSync(desktop.root, { recursive: true, force: true });
        });

        test("duplicate twice gives 'x kopya' and 'x kopya 2'; a hostile name is copied as itself", async () => {
            for (const want of ["x kopya", "x kopya 2"]) {
                await clickRow(main, serverId, "x", { button: "right" });
                await chooseMenu(main, "Çoğalt");
                await waitFor(() => existsSync(at(want)), { what: want });
                // "fs-changed" lists the folder again, so the next copy sees this one.
                await shown(want);
            }
            assert.equal(readFileSync(at("x kopya 2"), "utf8"), "content of x\n");

            await clickRow(main, serverId, PWN);
            await main.keyboard.down("Control");
            await main.keyboard.press("d");
            await main.keyboard.up("Control");
            await waitFor(() => existsSync(at(`${PWN} kopya`)), { what: "the copy of the hostile name" });
            assert.deepEqual(pwned([env.QL_TEST_HOME ?? "", app.home]), []);
        });

        test("compressing a folder whose archive name is taken makes 'site.tar kopya.gz'", async () => {
            await clickRow(main, serverId, "site", { button: "right" });
            await chooseMenu(main, "Sıkıştır (.tar.gz)");
            await waitFor(() => existsSync(at("site.tar kopya.gz")), { what: "the archive" });
            await shown("site.tar kopya.gz");
            const members = execFileSync("tar", ["-tzf", at("site.tar kopya.gz")], { encoding: "utf8" });
            assert.deepEqual(members.trim().split("\n").sort(), ["site/", "site/inner.txt"]);
            assert.equal(readFileSync(at("site.tar.gz"), "utf8"), "content of site.tar.gz\n");
        });

        test("extracting here adds what is missing and never overwrites", async () => {
            await clickRow(main, serverId, "pack.tar.gz", { button: "right" });
            await clearToasts(main);
            await chooseMenu(main, "Arşivi buraya aç");
            await waitFor(() => existsSync(at("fresh.txt")), { what: "the extracted file" });
            await shown("fresh.txt");
            assert.equal(readFileSync(at("keep.txt"), "utf8"), "content of keep.txt\n");
            // tar reports the file it kept, and that is shown.
            const said = await waitFor(async () => (await toasts(main)).find((t) => t.includes("keep.txt")));
            assert.match(said, /exists/);
        });

        test("permissions 750 applied to enclosed folders", async () => {
            await clickRow(main, serverId, "perm dir", { button: "right" });
            await chooseMenu(main, "İzinler…");
            await main.waitForSelector(".modal input[name=mode]", { visible: true });
            const prefilled = await main.$eval(".modal input[name=mode]", (i) => [
                /** @type {HTMLInputElement} */ (i).value,
                document.activeElement === i,
            ]);
            assert.deepEqual(prefilled, [(mode(at("perm dir")) & 0o777).toString(8), true]);
            await shoot(app, main, "actions-chmod");
            // A mode that is not octal is refused by the form: nothing is sent.
            await main.keyboard.type("79");
            await main.click(".modal button[type=submit]");
            assert.ok(await main.$(".modal"), "the form stays open on a bad mode");
            await main.click(".modal input[name=mode]", { clickCount: 3 });
            await main.keyboard.type("750");
            await main.click(".modal input[name=rec]");
            await main.click(".modal button[type=submit]");
            await waitFor(() => mode(at("perm dir/deep/f.txt")) === 0o750, { what: "mode 750 deep inside" });
            assert.equal(mode(at("perm dir")), 0o750);
            assert.equal(mode(at("perm dir/deep")), 0o750);
            assert.equal(await main.$(".modal"), null);
        });

        test("copy path puts the row's full path on the desktop's clipboard", async () => {
            await clickRow(main, serverId, "it's.txt", { button: "right" });
            await chooseMenu(main, "Yolu kopyala");
            // Read back from the X server, as another program would paste it.
            const pasted = () => {
                try {
                    return execFileSync("xclip", ["-selection", "clipboard", "-o"], { encoding: "utf8" });
                } catch {
                    return "";
                }
            };
            await waitFor(() => pasted() === at("it's.txt"), { what: "the path on the clipboard" });
        });

        /** The files the desktop's editor has been given so far. */
        const opened = () =>
            existsSync(desktop.log) ? readFileSync(desktop.log, "utf8").split("\n").filter(Boolean) : [];

        test("a double click opens a file's local copy with the desktop's application", async () => {
            const before = opened().length;
            await clickRow(main, serverId, "a b.txt", { clickCount: 2 });
            const [local] = await waitFor(() => (opened().length > before ? opened().slice(before) : null), {
                what: "the copy given to the editor",
            });
            assert.equal(path.basename(local), "a b.txt");
            assert.equal(readFileSync(local, "utf8"), "content of a b.txt\n");
            await clearToasts(main);
        });

        test("a file opened for editing goes back to the server on each save, and this window says so", async () => {
            const before = opened().length;
            await clickRow(main, serverId, "a b.txt", { button: "right" });
            await chooseMenu(main, "Düzenle (kaydedince yükle)");
            const [local] = await waitFor(() => (opened().length > before ? opened().slice(before) : null), {
                what: "the copy given to the editor",
            });
            writeFileSync(local, "saved in the editor\n");
            await waitFor(
                async () => (await toasts(main)).includes(`Kaydedildi ve yüklendi: ${at("a b.txt")}`),
                {
                    what: "the upload's toast",
                },
            );
            assert.equal(readFileSync(at("a b.txt"), "utf8"), "saved in the editor\n");
            await clearToasts(main);
        });

        test("rename preselects the name before the last dot; Enter on it unchanged sends nothing", async () => {
            // The last test's upload refreshes the list about now; a menu it closes is opened again.
            await waitFor(
                async () => {
                    if (!(await main.$(".inline-edit"))) {
                        await clickRow(main, serverId, "it's.txt", { button: "right" });
                        await chooseMenu(main, "Yeniden adlandır");
                    }
                    return (await main.$(".inline-edit")) !== null;
                },
                { what: "the inline name field", timeout: 60000, interval: 500 },
            );
            const selection = await main.$eval(".inline-edit", (i) => {
                const input = /** @type {HTMLInputElement} */ (i);
                return [
                    input.value,
                    input.selectionStart,
                    input.selectionEnd,
                    document.activeElement === input,
                ];
            });
            assert.deepEqual(selection, ["it's.txt", 0, 4, true]);
            await main.keyboard.press("Enter");
            assert.equal(await main.$(".inline-edit"), null);
            assert.ok(existsSync(at("it's.txt")));

            await clickRow(main, serverId, "it's.txt");
            await main.keyboard.press("F2");
            await main.waitForSelector(".inline-edit");
            await main.keyboard.type("it's renamed");
            await main.keyboard.press("Enter");
            await waitFor(() => existsSync(at("it's renamed.txt")), { what: "the new name" });
            assert.ok(!existsSync(at("it's.txt")));
            // Selected once the folder is listed again: F2 renames a selected row that is shown.
            await waitFor(async () => {
                const list = await listOf(main, serverId);
                return list.sel.join() === "it's renamed.txt" && list.names.includes("it's renamed.txt");
            });

            // A name with "/" is refused before anything is sent.
            await clearToasts(main);
            await main.keyboard.press("F2");
            await main.waitForSelector(".inline-edit");
            await main.keyboard.type("a/b");
            await main.keyboard.press("Enter");
            assert.deepEqual(await waitFor(() => toasts(main).then((t) => t.length && t)), [
                "Ad '/' içeremez.",
            ]);
            assert.ok(existsSync(at("it's renamed.txt")));
        });

        test("new folder with Enter on the default name; new file; a taken name is refused", async () => {
            const emptyPoint = await main.$eval(".view:not([hidden]) .list-body", (b) => {
                const box = b.getBoundingClientRect();
                return { x: box.left + 60, y: box.bottom - 10 };
            });
            await main.mouse.click(emptyPoint.x, emptyPoint.y, { button: "right" });
            await chooseMenu(main, "Yeni klasör");
            await main.waitForSelector(".inline-edit");
            assert.equal(
                await main.$eval(".inline-edit", (i) => /** @type {HTMLInputElement} */ (i).value),
                "Yeni klasör",
            );
            await main.keyboard.press("Enter");
            await waitFor(() => existsSync(at("Yeni klasör")) && statSync(at("Yeni klasör")).isDirectory(), {
                what: "the new folder",
            });
            await waitFor(async () => (await listOf(main, serverId)).sel.join() === "Yeni klasör", {
                what: "the new folder selected",
            });

            await main.mouse.click(emptyPoint.x, emptyPoint.y, { button: "right" });
            await chooseMenu(main, "Yeni dosya");
            await main.waitForSelector(".inline-edit");
            await main.keyboard.type(`${MARKUP} new`);
            await main.keyboard.press("Enter");
            await waitFor(() => existsSync(at(`${MARKUP} new.txt`)), { what: "the new file" });

            await clearToasts(main);
            await main.mouse.click(emptyPoint.x, emptyPoint.y, { button: "right" });
            await chooseMenu(main, "Yeni klasör");
            await main.waitForSelector(".inline-edit");
            await main.keyboard.type("x");
            await main.keyboard.press("Enter");
            assert.deepEqual(
                await waitFor(() => toasts(main).then((t) => t.length && t), { what: "the toast" }),
                ["x zaten var."],
            );
            assert.ok(statSync(at("x")).isFile());
            // The placeholder row is gone again.
            assert.ok(!(await listOf(main, serverId)).placeholder);
        });

        test("a refresh while a name is typed waits until the edit ends", async () => {
            // Each edit: the row under the name field, a file that sorts first made meanwhile
            // (it would push every row down), a refresh, then the field must still sit on the
            // row it edits, the refresh shown once the edit ends.
            /** @type {[string, () => Promise<void>, string, string][]} */
            const edits = [
                [
                    "it's renamed.txt",
                    async () => {
                        await clickRow(main, serverId, "it's renamed.txt");
                        await main.keyboard.press("F2");
                    },
                    "it's edited",
                    "it's edited.txt",
                ],
                [
                    "the placeholder",
                    async () => {
                        const empty = await main.$eval(".view:not([hidden]) .list-body", (b) => {
                            const box = b.getBoundingClientRect();
                            return { x: box.left + 60, y: box.bottom - 10 };
                        });
                        await main.mouse.click(empty.x, empty.y, { button: "right" });
                        await chooseMenu(main, "Yeni klasör");
                    },
                    "typed during a refresh",
                    "typed during a refresh",
                ],
            ];
            for (const [n, [edited, start, typed, made]] of edits.entries()) {
                await start();
                await main.waitForSelector(".inline-edit");
                const early = `!${n} early.txt`;
                writeFileSync(at(early), "");
                await main.evaluate(async (id) => {
                    const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                    await findTab(id).refresh();
                }, serverId);
                const under = await main.evaluate(async (id) => {
                    const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                    const input = /** @type {HTMLInputElement} */ (document.querySelector(".inline-edit"));
                    const row = findTab(id).list.rows[Math.floor(input.offsetTop / 24)];
                    return [row?.fake ? "the placeholder" : row?.name, document.activeElement === input];
                }, serverId);
                assert.deepEqual(under, [edited, true], `edit ${n}: the row under the field`);
                assert.ok(!(await listOf(main, serverId)).names.includes(early), `edit ${n}: refresh held`);
                await main.keyboard.type(typed);
                await main.keyboard.press("Enter");
                await waitFor(() => existsSync(at(made)), { what: `edit ${n}: ${made}` });
                await waitFor(async () => (await listOf(main, serverId)).names.includes(early), {
                    what: `edit ${n}: the held refresh`,
                });
                rmSync(at(early));
            }
            rmSync(at("typed during a refresh"), { recursive: true });
            execFileSync("mv", [at("it's edited.txt"), at("it's renamed.txt")]);
        });

        test("deleting five items names three and '…'; Sil deletes all five", async () => {
            const five = ["a b.txt", "keep.txt", "fresh.txt", "x kopya", "x kopya 2"];
            await clickRow(main, serverId, five[0]);
            for (const name of five.slice(1)) await clickRow(main, serverId, name, { ctrl: true });
            await clickRow(main, serverId, five[4], { button: "right" });
            await shoot(app, main, "actions-menu");
            await chooseMenu(main, "Sil");
            await main.waitForSelector(".view:not([hidden]) .confirm-bar:not([hidden])");
            const bar = await main.$eval(".view:not([hidden]) .confirm-bar", (b) => ({
                text: b.querySelector(".confirm-text")?.textContent,
                focused: document.activeElement?.textContent,
            }));
            const shownOrder = (await listOf(main, serverId)).names.filter((n) => five.includes(n));
            assert.deepEqual(bar, {
                text: `5 öğe kalıcı olarak silinsin mi? ${shownOrder.slice(0, 3).join(", ")}…`,
                focused: "Sil",
            });
            await shoot(app, main, "actions-confirm");
            // Escape in the bar cancels; nothing is deleted.
            await main.keyboard.press("Escape");
            assert.ok(await main.$(".view:not([hidden]) .confirm-bar[hidden]"));
            for (const name of five) assert.ok(existsSync(at(name)), name);

            await main.keyboard.press("Delete");
            await main.waitForSelector(".view:not([hidden]) .confirm-bar:not([hidden])");
            await main.keyboard.press("Enter");
            await waitFor(() => five.every((name) => !existsSync(at(name))), { what: "the five deleted" });
            await waitFor(async () => {
                const list = await listOf(main, serverId);
                return list.sel.length === 0 && !five.some((n) => list.names.includes(n));
            });
        });

        test("terminal commands type quoted paths: cat shows a hostile name's content", async () => {
            await clickRow(main, serverId, PWN, { button: "right" });
            await chooseMenu(main, "Terminalde göster (cat)");
            await waitFor(
                () =>
                    main.evaluate(async (id) => {
                        const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                        const pane = findTab(id).term.pane;
                        if (!pane) return false;
                        const buffer = pane.term.buffer.active;
                        for (let i = 0; i < buffer.length; i++)
                            if (
                                buffer
                                    .getLine(i)
                                    .translateToString(true)
                                    .includes("content of $(touch PWNED)")
                            )
                                return true;
                        return false;
                    }, serverId),
                { what: "the file's content in the terminal" },
            );
            assert.deepEqual(pwned([env.QL_TEST_HOME ?? "", app.home]), []);
        });

        test("no name ran or rendered as markup", async () => {
            const page = await main.evaluate(() => ({
                images: document.querySelectorAll("img").length,
                pwned: /** @type {any} */ (window).__pwned ?? null,
            }));
            assert.deepEqual(page, { images: 0, pwned: null });
            assert.deepEqual(pwned([env.QL_TEST_HOME ?? "", app.home]), []);
        });
    });
}
