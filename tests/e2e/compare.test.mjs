// Comparing a server tab's folder with a local folder in the real app: the folder menu opens
// the dialog, the list shows each difference with its kind and the stated time tolerance, the
// preview enables deletions only when asked and confirms them by count, and the
// synchronisation runs through the transfers panel until a second comparison finds nothing
// and rsync agrees. The fixture server's disk is this machine's.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, statSync, utimesSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { chooseMenu, launchApp, makeDesktop, waitFor } from "./harness.mjs";

const env = process.env;
const TR = { LANG: "tr_TR.UTF-8", LANGUAGE: undefined, LC_ALL: undefined, LC_MESSAGES: undefined };

/**
 * @typedef {import("puppeteer-core").Page} Page
 * @typedef {Awaited<ReturnType<typeof launchApp>>} App
 */

/** @type {App} */
let app;
const desktop = makeDesktop();
/** @type {Page} */
let main;
let serverId = "";
const remoteDir = path.join(env.QL_TEST_HOME ?? "", `e2e compare ${process.pid}`);
let localDir = "";

/**
 * Writes a file with a modified time (seconds since 1970).
 * @param {string} file
 * @param {string} content
 * @param {number} mtime
 */
function put(file, content, mtime) {
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, content);
    utimesSync(file, mtime, mtime);
}

/** The comparison's rows as the list shows them: path, difference, whether it can be ticked. */
const rowsShown = () =>
    main.$$eval(".compare-table .compare-row", (rows) =>
        rows.map((r) => {
            const cells = r.querySelectorAll("td");
            const box = /** @type {HTMLInputElement} */ (r.querySelector("input"));
            return {
                path: (cells[1].textContent ?? "").replace(/^\S*\s/, ""),
                diff: cells[2].textContent,
                enabled: !box.disabled,
                ticked: box.checked,
            };
        }),
    );

const summary = () => main.$eval(".compare-summary", (e) => e.textContent ?? "");

/** @param {string} name */
async function shoot(name) {
    for (const scheme of ["light", "dark"]) {
        await main.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
        const file = await app.screenshot(main, `${name}-${scheme}`);
        const shots = env.QL_SHOTS_DIR;
        if (shots) {
            mkdirSync(shots, { recursive: true });
            writeFileSync(path.join(shots, path.basename(file)), readFileSync(file));
        }
    }
    await main.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
}

before(async () => {
    rmSync(remoteDir, { recursive: true, force: true });
    put(path.join(remoteDir, "same.txt"), "same\n", 1600000000);
    put(path.join(remoteDir, "changed.txt"), "new content\n", 1700000000);
    put(path.join(remoteDir, "new.txt"), "only on the server\n", 1700000000);
    put(path.join(remoteDir, "a b.txt"), "blank in the name\n", 1700000000);
    put(path.join(remoteDir, "sub", "deep.txt"), "deep\n", 1700000000);
    const home = statSync(env.QL_TEST_HOME ?? "");
    execFileSync("chown", ["-R", `${home.uid}:${home.gid}`, remoteDir]);

    app = await launchApp({ env: { ...TR, ...desktop.env } });
    localDir = path.join(app.home, "local copy");
    put(path.join(localDir, "same.txt"), "same\n", 1600000000);
    put(path.join(localDir, "changed.txt"), "old\n", 1500000000);
    put(path.join(localDir, "old.txt"), "only here\n", 1500000000);
    mkdirSync(path.join(localDir, "sub"), { recursive: true });

    const first = await app.page("main");
    const saved = await app.invoke(first, "servers_save", {
        server: {
            id: "",
            name: "compare",
            host: "127.0.0.1",
            port: Number(env.QL_SSHD_PORT),
            user: env.QL_TEST_USER,
            auth: "key",
            keyPath: env.QL_KEY_ED25519,
        },
    });
    assert.ok(saved.ok, saved.error);
    serverId = saved.value.id;
    await first.reload();
    main = await app.page("main");
    await waitFor(() => main.click(`#server-list [data-id="${serverId}"] .srv-name`).then(() => true), {
        what: "a click on the server",
    });
    const cwd = () =>
        main.evaluate(async (id) => {
            const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
            return /** @type {string} */ (findTab(id)?.cwd ?? "");
        }, serverId);
    await waitFor(async () => (await cwd().catch(() => "")) !== "", {
        what: "the first listing",
        timeout: 30000,
    });
    const bar = await main.$eval(".view:not([hidden]) .pathbar", (b) => {
        const box = b.getBoundingClientRect();
        return { x: box.right - 8, y: box.top + box.height / 2 };
    });
    await main.mouse.click(bar.x, bar.y);
    await main.waitForSelector(".view:not([hidden]) .path-input:not([hidden])");
    await main.keyboard.type(remoteDir);
    await main.keyboard.press("Enter");
    await waitFor(async () => (await cwd()) === remoteDir, { what: "the fixture folder" });
});

after(async () => {
    if (main) await app.invoke(main, "servers_delete", { id: serverId });
    await app?.close();
    rmSync(remoteDir, { recursive: true, force: true });
    rmSync(desktop.root, { recursive: true, force: true });
});

test("the folder menu compares with a local folder; the preview deletes only when asked; the synchronised trees are equal", async () => {
    // The folder's own menu: a right click below the rows.
    const empty = await main.$eval(".view:not([hidden]) .list", (l) => {
        const box = l.getBoundingClientRect();
        return { x: box.left + box.width / 2, y: box.bottom - 20 };
    });
    await main.mouse.click(empty.x, empty.y, { button: "right" });
    await chooseMenu(main, "Yerel klasörle karşılaştır…");
    await main.waitForSelector('.compare-form input[name="local"]');
    // The browser's hidden-files flag is the dialog's first choice; no other tab is open.
    const form = await main.$eval(".compare-form", (f) => ({
        here: f.querySelector(".compare-here")?.textContent,
        excludes: /** @type {HTMLInputElement} */ (f.querySelector('[name="excludes"]')).value,
        targets: [.../** @type {HTMLSelectElement} */ (f.querySelector("select")).options].map((o) => o.text),
    }));
    assert.deepEqual(form, {
        here: `Bu klasör: compare: ${remoteDir}`,
        excludes: ".git node_modules",
        targets: ["Yerel klasör"],
    });
    await main.click('.compare-form input[name="local"]');
    await main.keyboard.type(localDir);
    await main.click('.compare-form button[type="submit"]');

    await waitFor(async () => (await main.$$(".compare-table .compare-row")).length > 0, {
        what: "the comparison's list",
        timeout: 30000,
    });
    assert.deepEqual(await rowsShown(), [
        { path: "a b.txt", diff: "Yalnızca burada", enabled: true, ticked: true },
        { path: "changed.txt", diff: "Burada daha yeni", enabled: true, ticked: true },
        { path: "new.txt", diff: "Yalnızca burada", enabled: true, ticked: true },
        { path: "old.txt", diff: "Yalnızca orada", enabled: false, ticked: false },
        { path: "sub/deep.txt", diff: "Yalnızca burada", enabled: true, ticked: true },
    ]);
    assert.equal(
        await summary(),
        "5 fark; 1 dosya aynı boyut ve zamanda. Değiştirilme zamanları ±2 sn toleransla karşılaştırıldı.",
    );
    assert.equal(await main.$eval("[data-sync]", (b) => b.textContent), "Eşitle (4)");
    await shoot("compare-list");

    // Deleting what only the target has: offered once chosen, and confirmed by its count.
    await main.click('.compare-controls input[name="delete"]');
    await waitFor(async () => (await rowsShown())[3].enabled, { what: "old.txt to be offered" });
    assert.equal(await main.$eval("[data-sync]", (b) => b.textContent), "Eşitle (5)");
    await main.click("[data-sync]");
    await main.waitForSelector(".modal .btn.danger");
    assert.equal(
        await main.$eval(".modal-back:last-child .modal-text", (e) => e.textContent),
        "Hedefte 1 öğe silinecek ya da başka türden bir öğeyle değiştirilecek. Devam edilsin mi?",
    );
    await shoot("compare-preview");
    await main.click(".modal .btn.danger");

    await waitFor(async () => (await summary()).startsWith("Fark yok"), {
        what: "the second comparison to find nothing",
        timeout: 60000,
    });
    assert.equal(
        await main.$eval(".compare-report", (e) => e.textContent),
        "4 öğe kopyalandı, 1 öğe silindi.",
    );
    assert.equal(readFileSync(path.join(localDir, "changed.txt"), "utf8"), "new content\n");
    assert.equal(existsSync(path.join(localDir, "old.txt")), false);
    assert.equal(
        execFileSync("rsync", ["-rlnic", "--delete", `${remoteDir}/`, `${localDir}/`], { encoding: "utf8" }),
        "",
    );
    await shoot("compare-done");

    // Watching: local changes reach the server through the transfers panel once they settle.
    await main.click("[data-watch]");
    await waitFor(() => main.$eval(".compare-watch", (e) => !(/** @type {HTMLElement} */ (e).hidden)), {
        what: "the watch to start",
    });
    assert.equal(await main.$eval("[data-watch]", (b) => b.textContent), "İzlemeyi durdur");
    // The panel's rows go away a few seconds after they end: every row added is noted.
    await main.evaluate(() => {
        const seen = /** @type {string[]} */ ([]);
        /** @type {any} */ (window).__rowsSeen = seen;
        new MutationObserver((records) => {
            for (const r of records)
                for (const n of r.addedNodes)
                    if (n instanceof HTMLElement) seen.push(n.querySelector(".tr-name")?.textContent ?? "");
        }).observe(/** @type {HTMLElement} */ (document.querySelector("#transfers")), { childList: true });
    });
    put(path.join(localDir, "watched.txt"), "saved locally\n", 1700000100);
    put(path.join(localDir, "new dir", "inner.txt"), "in a new folder\n", 1700000100);
    await waitFor(
        () =>
            existsSync(path.join(remoteDir, "new dir", "inner.txt")) &&
            readFileSync(path.join(remoteDir, "watched.txt"), "utf8") === "saved locally\n",
        { what: "the watched changes on the server", timeout: 30000 },
    );
    await waitFor(() => main.evaluate(() => /** @type {any} */ (window).__rowsSeen.includes("watched.txt")), {
        what: "the upload's row in the transfers panel",
    });
    await main.click("[data-watch]");
    await waitFor(() => main.$eval(".compare-watch", (e) => /** @type {HTMLElement} */ (e).hidden), {
        what: "the watch to stop",
    });
    assert.equal(readFileSync(path.join(remoteDir, "new dir", "inner.txt"), "utf8"), "in a new folder\n");
});
