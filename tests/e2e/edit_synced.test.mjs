// Editing a remote file from the page: the saved copy goes back to the server and every
// window hears "edit-synced"; a save after someone else changed the server's file uploads
// nothing, and the window that edits it asks what to do. A desktop made up by the test has a
// text editor that records the file it was asked to open.
import assert from "node:assert/strict";
import {
    chmodSync,
    chownSync,
    mkdirSync,
    mkdtempSync,
    readFileSync,
    rmSync,
    symlinkSync,
    statSync,
    writeFileSync,
} from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { connectFromSidebar, launchApp, makeDesktop, toasts, waitFor } from "./harness.mjs";

const env = process.env;

/** @type {Awaited<ReturnType<typeof launchApp>>} */
let app;
/** @type {ReturnType<typeof makeDesktop>} */
let desktop;
let remoteDir = "";
before(async () => {
    desktop = makeDesktop();
    app = await launchApp({ env: desktop.env });
    remoteDir = path.join(env.QL_TEST_HOME ?? "", `e2e-edit-${process.pid}`);
    mkdirSync(remoteDir, { recursive: true });
});
after(async () => {
    await app?.close();
    rmSync(desktop.root, { recursive: true, force: true });
    rmSync(remoteDir, { recursive: true, force: true });
});

test('a saved copy is uploaded and "edit-synced" reaches every window', async () => {
    const remote = path.join(remoteDir, "notes.txt");
    writeFileSync(remote, "first\n");
    const owner = statSync(env.QL_TEST_HOME ?? "");
    chownSync(remoteDir, owner.uid, owner.gid);
    chownSync(remote, owner.uid, owner.gid);

    const main = await app.page("main");
    await main.evaluate(() =>
        window.__QUILLON__.createWindow({
            label: "second",
            url: "index.html",
            title: "Quillon",
            width: 600,
            height: 400,
            x: 30,
            y: 30,
        }),
    );
    const second = await app.page("second");
    for (const page of [main, second]) {
        await page.evaluate(() => {
            const w = /** @type {any} */ (window);
            w.__synced = [];
            w.__QUILLON__.listen("edit-synced", (/** @type {unknown} */ p) => w.__synced.push(p));
        });
    }

    const server = {
        id: "",
        name: "fixture",
        host: env.QL_SSH_HOST,
        port: Number(env.QL_SSHD_PORT),
        user: env.QL_TEST_USER,
        auth: "password",
    };
    const local = await main.evaluate(
        /** @returns {Promise<string>} the local copy's path */
        async (srv, password, file) => {
            const q = window.__QUILLON__;
            /** @type {{ id: string }} */
            const saved = await q.invoke("servers_save", { server: srv, password });
            const sessionId = await q.invoke("ssh_connect", { id: saved.id });
            return q.invoke("fs_edit", { sessionId, remote: file });
        },
        server,
        env.QL_TEST_PASSWORD,
        remote,
    );

    assert.match(local, /\/quillon\/edit\/[0-9a-f-]{36}\/notes\.txt$/);
    assert.equal(readFileSync(local, "utf8"), "first\n");
    await waitFor(() => readFileSync(desktop.log, "utf8").split("\n").includes(local), {
        what: "the editor to get the copy",
    });

    writeFileSync(local, "edited in the page test\n");
    const expected = [{ remote, error: null }];
    for (const page of [main, second]) {
        await waitFor(() => page.evaluate(() => /** @type {any} */ (window).__synced.length > 0), {
            what: "edit-synced",
            timeout: 10000,
        });
    }
    assert.deepEqual(await main.evaluate(() => /** @type {any} */ (window).__synced), expected);
    assert.deepEqual(await second.evaluate(() => /** @type {any} */ (window).__synced), expected);
    assert.equal(readFileSync(remote, "utf8"), "edited in the page test\n");
});

test("a save after the server's file changed uploads nothing: the editing window asks, and keeps both on request", async () => {
    const remote = path.join(remoteDir, "shared notes.txt");
    writeFileSync(remote, "first\n");
    const owner = statSync(env.QL_TEST_HOME ?? "");
    chownSync(remote, owner.uid, owner.gid);

    let main = await app.page("main");
    const saved = await app.invoke(main, "servers_save", {
        server: {
            id: "",
            name: "conflicts",
            host: env.QL_SSH_HOST,
            port: Number(env.QL_SSHD_PORT),
            user: env.QL_TEST_USER,
            auth: "key",
            keyPath: env.QL_KEY_ED25519,
        },
    });
    assert.ok(saved.ok, saved.error);
    await main.reload();
    main = await app.page("main");
    await connectFromSidebar(main, saved.value.id);
    // The file list's "edit" on the file's row. The app speaks English here, as the system does.
    const edits = readFileSync(desktop.log, "utf8").split("\n").length;
    await main.evaluate(
        async (id, dir, name) => {
            const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
            const tab = findTab(id);
            await tab.go(dir);
            await tab.actions.edit(tab.list.rows.find((/** @type {any} */ r) => r.name === name));
        },
        saved.value.id,
        remoteDir,
        "shared notes.txt",
    );
    const local = await waitFor(
        () =>
            readFileSync(desktop.log, "utf8")
                .split("\n")
                .slice(edits - 1)
                .find((l) => l.endsWith("/shared notes.txt")),
        { what: "the editor to get the copy" },
    );
    const second = await app.page("second");
    const modals = (/** @type {import("puppeteer-core").Page} */ page) =>
        page.$$eval(".edit-conflict-modal", (els) => els.length);

    // Someone else writes the server's file; then the user saves.
    writeFileSync(remote, "theirs\n");
    writeFileSync(local, "mine\n");
    await main.waitForSelector(".edit-conflict-modal", { visible: true, timeout: 10000 });
    const dialog = await main.$eval(".edit-conflict-modal", (el) => ({
        title: el.querySelector("h2")?.textContent,
        text: el.querySelector(".modal-text")?.textContent,
        buttons: [...el.querySelectorAll("button")].map((b) => b.textContent),
        focused: document.activeElement?.textContent,
    }));
    assert.deepEqual(dialog, {
        title: "The file on the server has changed",
        text: `${remote} changed on the server while you were editing it. Your saved copy was not uploaded.`,
        buttons: [
            "Save mine as a copy",
            "Keep the server's version (download it)",
            "Overwrite the server's version",
            "Later",
        ],
        focused: "Save mine as a copy",
    });
    assert.equal(readFileSync(remote, "utf8"), "theirs\n");
    assert.equal(await modals(second), 0, "only the window that edits the file asks");
    for (const scheme of ["light", "dark"]) {
        await main.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
        await app.screenshot(main, `edit-conflict-${scheme}`);
    }
    await main.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);

    // Put off, the question comes back at the next save, once.
    await main.keyboard.press("Escape");
    await waitFor(async () => (await modals(main)) === 0, { what: "the dialog to close" });
    writeFileSync(local, "mine, again\n");
    await main.waitForSelector(".edit-conflict-modal", { visible: true, timeout: 10000 });
    assert.equal(await modals(main), 1);
    assert.equal(readFileSync(remote, "utf8"), "theirs\n");

    // Both kept: the copy beside it under a free name, and later saves go there.
    const copy = path.join(remoteDir, "shared notes (copy).txt");
    await main.click('.edit-conflict-modal [data-choice="copy"]');
    await waitFor(async () => (await toasts(main)).includes(`Saved as a copy: ${copy}`), {
        what: "the copy's toast",
    });
    assert.equal(await modals(main), 0);
    assert.equal(readFileSync(copy, "utf8"), "mine, again\n");
    assert.equal(readFileSync(remote, "utf8"), "theirs\n");
    writeFileSync(local, "mine, later\n");
    await waitFor(async () => (await toasts(main)).includes(`Saved and uploaded: ${copy}`), {
        what: "the upload of the copy",
        timeout: 10000,
    });
    assert.equal(readFileSync(copy, "utf8"), "mine, later\n");
    assert.equal(readFileSync(remote, "utf8"), "theirs\n");
});
