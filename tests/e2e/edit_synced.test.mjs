// Editing a remote file from the page: the saved copy goes back to the server and every
// window hears "edit-synced", with a desktop made up by the test whose text editor records
// the file it was asked to open.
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
import { launchApp, makeDesktop, waitFor } from "./harness.mjs";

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
