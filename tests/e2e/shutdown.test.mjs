// Ending the app while it works: a request to end the process (SIGTERM) ends it as closing the
// last window does, in order, and every piece of work ends with it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chownSync, mkdirSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchApp, makeDesktop, waitFor } from "./harness.mjs";

const env = process.env;

/** @type {Awaited<ReturnType<typeof launchApp>>} */
let app;
/** @type {ReturnType<typeof makeDesktop>} */
let desktop;
let remoteDir = "";
let localDir = "";
before(async () => {
    desktop = makeDesktop();
    app = await launchApp({ env: desktop.env });
    remoteDir = path.join(env.QL_TEST_HOME ?? "", `e2e-quit-${process.pid}`);
    mkdirSync(remoteDir, { recursive: true });
    const owner = statSync(env.QL_TEST_HOME ?? "");
    writeFileSync(path.join(remoteDir, "notes.txt"), "notes\n");
    // Large enough that its download is still running when the app is told to end.
    execFileSync("truncate", ["-s", "4G", path.join(remoteDir, "big.bin")]);
    for (const name of ["", "notes.txt", "big.bin"])
        chownSync(path.join(remoteDir, name), owner.uid, owner.gid);
    localDir = path.join(app.home, "downloads");
    mkdirSync(localDir, { recursive: true });
});
after(async () => {
    await app?.close();
    rmSync(desktop.root, { recursive: true, force: true });
    rmSync(remoteDir, { recursive: true, force: true });
});

test("SIGTERM with a session, a shell, an edit watcher and a transfer running ends the app cleanly", async () => {
    const page = await app.page("main");
    const server = {
        id: "",
        name: "quit",
        host: env.QL_SSH_HOST,
        port: Number(env.QL_SSHD_PORT),
        user: env.QL_TEST_USER,
        auth: "password",
    };
    await page.evaluate(
        async (srv, password, remoteDir, localDir) => {
            const q = window.__QUILLON__;
            const w = /** @type {any} */ (window);
            /** @type {{ id: string }} */
            const saved = await q.invoke("servers_save", { server: srv, password });
            const sessionId = await q.invoke("ssh_connect", { id: saved.id });
            w.__shellOutput = 0;
            const output = new q.Channel(
                (/** @type {Uint8Array} */ bytes) => (w.__shellOutput += bytes.length),
            );
            await q.invoke("shell_open", { sessionId, cols: 80, rows: 24, onData: output });
            await q.invoke("fs_edit", { sessionId, remote: `${remoteDir}/notes.txt` });
            w.__progress = 0;
            const progress = new q.Channel(() => w.__progress++);
            w.__download = q
                .invoke("fs_download", {
                    sessionId,
                    remote: `${remoteDir}/big.bin`,
                    local: `${localDir}/big.bin`,
                    onProgress: progress,
                })
                .then(
                    () => "finished",
                    (/** @type {unknown} */ e) => String(e),
                );
        },
        server,
        env.QL_TEST_PASSWORD,
        remoteDir,
        localDir,
    );
    await waitFor(() => page.evaluate(() => /** @type {any} */ (window).__progress > 3), {
        what: "the download to be under way",
    });
    await waitFor(() => page.evaluate(() => /** @type {any} */ (window).__shellOutput > 0), {
        what: "the shell's prompt",
    });
    assert.equal(await page.evaluate(() => /** @type {any} */ (window).__download && "running"), "running");

    app.proc.kill("SIGTERM");
    const ended = await Promise.race([
        app.exited,
        new Promise((resolve) => setTimeout(() => resolve("still running"), 15000)),
    ]);
    assert.deepEqual(ended, { code: 0, signal: null }, app.output());
    assert.doesNotMatch(app.output(), /terminate called|Sanitizer|Segmentation/);
    // The download was ended, not cut off by the process's end: nothing under the final name,
    // only the partial kept for a resume, with the note of its source.
    assert.deepEqual(readdirSync(localDir).sort(), [
        ".big.bin.ql-part-resume",
        ".big.bin.ql-part-resume.source",
    ]);
});
