// The transfers panel in the real app: transfers run through `runTransfer` with real download
// and upload commands against the fixture servers (with and without SFTP), whose disk is this
// machine's, so every file is checked byte for byte on both sides.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { execFileSync } from "node:child_process";
import { chownSync, existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchApp, makeDesktop, saveKeyServers, waitFor } from "./harness.mjs";

const env = process.env;
const TR = { LANG: "tr_TR.UTF-8", LANGUAGE: undefined, LC_ALL: undefined, LC_MESSAGES: undefined };
const SPEED = /^\d+(,\d)? (B|KB|MB|GB)\/sn$/;

/**
 * @typedef {import("puppeteer-core").Page} Page
 * @typedef {{ arrow: string, name: string, title: string, speed: string, done: boolean,
 *             max: number, value: number, queued: boolean, state: string, now: string,
 *             left: string, cancel: string | null }} Row
 * @typedef {{ hidden: boolean, rows: Row[] }} Panel
 */

/** @type {Awaited<ReturnType<typeof launchApp>>} */
let app;
/** @type {ReturnType<typeof makeDesktop>} */
let desktop;
/** @type {Page} */
let page;
/** @type {Record<string, import("../../ui/js/foundation/api.js").Server>} */
let servers;
let remoteDir = "";
let localDir = "";
/** Contents of the files made on the server and on the local disk. */
const bigData = randomBytes(6 * 1048576 + 123);
const upData = randomBytes(3 * 1048576 + 7);

/** The panel as the page shows it, row by row. */
const panelOf = () =>
    page.evaluate(() => {
        const panel = /** @type {HTMLElement} */ (document.querySelector("#transfers"));
        const text = (/** @type {Element} */ row, /** @type {string} */ sel) =>
            row.querySelector(sel)?.textContent ?? "";
        return {
            hidden: panel.hidden,
            rows: [...panel.children].map((row) => {
                const bar = /** @type {HTMLProgressElement} */ (row.querySelector("progress"));
                return {
                    arrow: text(row, ".tr-dir"),
                    name: text(row, ".tr-name"),
                    title: /** @type {HTMLElement} */ (row).title,
                    speed: text(row, ".tr-speed"),
                    done: row.classList.contains("done"),
                    max: bar.max,
                    value: bar.value,
                    queued: row.classList.contains("queued"),
                    state: text(row, ".tr-state"),
                    now: text(row, ".tr-now"),
                    left: text(row, ".tr-left"),
                    // The cancel button's tooltip, if its accessible name is the same text.
                    cancel: ((b) => (b && b.getAttribute("aria-label") === b.title ? b.title : null))(
                        row.querySelector("button.tr-cancel"),
                    ),
                };
            }),
        };
    });
/**
 * Sets the number of transfers a session runs at once, as the settings dialog saves it.
 * @param {number} limit
 */
const setLimit = (limit) =>
    page.evaluate(async (limit) => {
        const { saveSetting } = await import(new URL("js/foundation/settings.js", location.href).href);
        saveSetting("maxTransfers", limit);
    }, limit);
const toasts = () => page.$$eval("#toasts .toast > span", (els) => els.map((e) => e.textContent ?? ""));
const clearToasts = () => page.evaluate(() => document.querySelector("#toasts")?.replaceChildren());

/** Waits until the panel has hidden itself and dropped its rows. */
const panelGone = () =>
    waitFor(
        async () => {
            const panel = await panelOf();
            return panel.hidden && panel.rows.length === 0;
        },
        { what: "the transfers panel to hide, emptied" },
    );

before(async () => {
    desktop = makeDesktop();
    app = await launchApp({ env: { ...desktop.env, ...TR } });
    page = await app.page("main");
    servers = await saveKeyServers(app, page, [
        ["sftp", env.QL_SSHD_PORT],
        ["scp", env.QL_SSHD_NOSFTP_PORT],
    ]);
    remoteDir = path.join(env.QL_TEST_HOME ?? "", `e2e-xfer-${process.pid}`);
    mkdirSync(remoteDir, { recursive: true });
    writeFileSync(path.join(remoteDir, "big.bin"), bigData);
    writeFileSync(path.join(remoteDir, "empty.bin"), "");
    // Sparse and far too large to end while the screenshots are taken.
    execFileSync("truncate", ["-s", "4G", path.join(remoteDir, "huge.bin")]);
    const owner = statSync(env.QL_TEST_HOME ?? "");
    for (const name of ["", "big.bin", "empty.bin", "huge.bin"])
        chownSync(path.join(remoteDir, name), owner.uid, owner.gid);
    localDir = path.join(app.home, "local");
    mkdirSync(localDir, { recursive: true });
    writeFileSync(path.join(localDir, "up.bin"), upData);
});
after(async () => {
    await app?.close();
    if (desktop) rmSync(desktop.root, { recursive: true, force: true });
    if (remoteDir) rmSync(remoteDir, { recursive: true, force: true });
});

/**
 * A new session on the server of that name.
 * @param {string} name
 * @returns {Promise<string>}
 */
async function connect(name) {
    const connected = await app.invoke(page, "ssh_connect", { id: servers[name].id });
    assert.ok(connected.ok, connected.error);
    return connected.value;
}

for (const mode of ["sftp", "scp"]) {
    test(`${mode}: three transfers at once, one failing, then the panel hides`, async () => {
        const sessionId = await connect(mode);
        const tag = `${mode}-${process.pid}`;
        const missing = `${remoteDir}/no-such-${tag}.bin`;
        // What the backend says of the missing file, to compare with the toast.
        const missingError = await page.evaluate(
            (sessionId, remote, local) => {
                const q = window.__QUILLON__;
                return q
                    .invoke("fs_download", { sessionId, remote, local, onProgress: new q.Channel() })
                    .then(
                        () => "succeeded",
                        (/** @type {unknown} */ e) => String(e),
                    );
            },
            sessionId,
            missing,
            path.join(localDir, `probe-${tag}`),
        );
        assert.notEqual(missingError, "succeeded");
        await clearToasts();

        const run = await page.evaluate(
            async (sessionId, remoteDir, localDir, tag, missing) => {
                const q = window.__QUILLON__;
                const { runTransfer } = await import(new URL("js/browser/transfers.js", location.href).href);
                const panel = /** @type {HTMLElement} */ (document.querySelector("#transfers"));
                const before = { hidden: panel.hidden, rows: panel.children.length };
                const results = Promise.all([
                    runTransfer(`big-${tag}.bin`, "down", sessionId, (/** @type {unknown} */ onProgress) =>
                        q.invoke("fs_download", {
                            sessionId,
                            remote: `${remoteDir}/big.bin`,
                            local: `${localDir}/big-${tag}.bin`,
                            onProgress,
                        }),
                    ),
                    runTransfer(`up-${tag}.bin`, "up", sessionId, (/** @type {unknown} */ onProgress) =>
                        q.invoke("fs_upload", {
                            sessionId,
                            local: `${localDir}/up.bin`,
                            remote: `${remoteDir}/up-${tag}.bin`,
                            onProgress,
                        }),
                    ),
                    runTransfer(
                        `missing-${tag}.bin`,
                        "down",
                        sessionId,
                        (/** @type {unknown} */ onProgress) =>
                            q.invoke("fs_download", {
                                sessionId,
                                remote: missing,
                                local: `${localDir}/missing-${tag}.bin`,
                                onProgress,
                            }),
                    ),
                ]);
                // Rows are in place as soon as the transfers are started.
                const started = [...panel.children].map((row) => [
                    row.querySelector(".tr-dir")?.textContent,
                    row.querySelector(".tr-name")?.textContent,
                ]);
                const shown = !panel.hidden;
                const outcome = await results;
                /** @type {any} */ (window).__xferEnded = performance.now();
                return { before, started, shown, outcome };
            },
            sessionId,
            remoteDir,
            localDir,
            tag,
            missing,
        );
        assert.deepEqual(run.before, { hidden: true, rows: 0 });
        assert.equal(run.shown, true);
        assert.deepEqual(run.started, [
            ["↓", `big-${tag}.bin`],
            ["↑", `up-${tag}.bin`],
            ["↓", `missing-${tag}.bin`],
        ]);
        assert.deepEqual(run.outcome, [true, true, false]);

        // Both sides byte-identical.
        assert.ok(readFileSync(path.join(localDir, `big-${tag}.bin`)).equals(bigData));
        assert.ok(readFileSync(path.join(remoteDir, `up-${tag}.bin`)).equals(upData));

        // Only the failing row is gone; the finished ones stay with the tick and a full bar.
        const panel = await panelOf();
        assert.equal(panel.hidden, false);
        assert.deepEqual(
            panel.rows.map((r) => [r.arrow, r.name, r.title, r.done, r.value === r.max]),
            [
                ["↓", `big-${tag}.bin`, `big-${tag}.bin`, true, true],
                ["↑", `up-${tag}.bin`, `up-${tag}.bin`, true, true],
            ],
        );
        assert.deepEqual(
            panel.rows.map((r) => r.max),
            [bigData.length, upData.length],
        );
        for (const row of panel.rows) assert.match(row.speed, SPEED);
        assert.deepEqual(await toasts(), [`missing-${tag}.bin: ${missingError}`]);
        const tick = await page.$eval("#transfers .tr.done .tr-speed", (el) =>
            getComputedStyle(el, "::after").content.trim(),
        );
        assert.equal(tick, '" ✓"'.trim());

        await panelGone();
        const waited = await page.evaluate(() => performance.now() - /** @type {any} */ (window).__xferEnded);
        assert.ok(waited >= 2990, `the panel hid ${waited} ms after the last transfer ended`);
        await clearToasts();
    });
}

test("progress reaches the page at most once a frame, its last message before the reply", async () => {
    const sessionId = await connect("sftp");
    const out = await page.evaluate(
        async (sessionId, remote, local) => {
            const q = window.__QUILLON__;
            /** @type {{done: number, total: number}[]} */
            const seen = [];
            const t0 = performance.now();
            await q.invoke("fs_download", {
                sessionId,
                remote,
                local,
                onProgress: new q.Channel((/** @type {any} */ m) => seen.push(m)),
            });
            // Taken as the reply resolves: a message after it would be missing here.
            return { seen: [...seen], ms: performance.now() - t0 };
        },
        sessionId,
        `${remoteDir}/big.bin`,
        path.join(localDir, `paced-${process.pid}.bin`),
    );
    assert.deepEqual(out.seen.at(-1), { done: bigData.length, total: bigData.length });
    for (let i = 1; i < out.seen.length; i++) assert.ok(out.seen[i].done >= out.seen[i - 1].done);
    // One at once, then at most one per 16 ms frame, and the last one when the call ends (a
    // message per 255 KiB read would be 25 here).
    assert.ok(out.seen.length <= Math.floor(out.ms / 16) + 2, `${out.seen.length} messages in ${out.ms} ms`);
});

test("a transfer started within the 3 s keeps the finished rows; an empty file fills its bar", async () => {
    const sessionId = await connect("sftp");
    const first = await page.evaluate(
        async (sessionId, remoteDir, localDir) => {
            const q = window.__QUILLON__;
            const { runTransfer } = await import(new URL("js/browser/transfers.js", location.href).href);
            const w = /** @type {any} */ (window);
            const ok = await runTransfer(
                "first.bin",
                "down",
                sessionId,
                (/** @type {unknown} */ onProgress) =>
                    q.invoke("fs_download", {
                        sessionId,
                        remote: `${remoteDir}/big.bin`,
                        local: `${localDir}/first.bin`,
                        onProgress,
                    }),
            );
            w.__firstEnded = performance.now();
            // The second one is a real download held open by the test, so it spans the moment
            // the panel would have hidden.
            w.__release = () => {};
            const held = new Promise((resolve) => (w.__release = resolve));
            w.__second = runTransfer(
                "empty.bin",
                "down",
                sessionId,
                async (/** @type {unknown} */ onProgress) => {
                    await q.invoke("fs_download", {
                        sessionId,
                        remote: `${remoteDir}/empty.bin`,
                        local: `${localDir}/empty.bin`,
                        onProgress,
                    });
                    await held;
                },
            );
            return ok;
        },
        sessionId,
        remoteDir,
        localDir,
    );
    assert.equal(first, true);
    await waitFor(
        () => page.evaluate(() => performance.now() - /** @type {any} */ (window).__firstEnded > 3300),
        { what: "3.3 s after the first transfer ended" },
    );
    const during = await panelOf();
    assert.equal(during.hidden, false);
    assert.deepEqual(
        during.rows.map((r) => [r.arrow, r.name, r.done]),
        [
            ["↓", "first.bin", true],
            ["↓", "empty.bin", false],
        ],
    );
    // An empty file sends no progress: its bar stays at 0 of 1 until it ends.
    assert.deepEqual([during.rows[1].value, during.rows[1].max], [0, 1]);

    const second = await page.evaluate(() => {
        const w = /** @type {any} */ (window);
        w.__release();
        return w.__second;
    });
    assert.equal(second, true);
    const after = await panelOf();
    assert.deepEqual(
        after.rows.map((r) => [r.name, r.done, r.value, r.max]),
        [
            ["first.bin", true, bigData.length, bigData.length],
            ["empty.bin", true, 1, 1],
        ],
    );
    assert.equal(readFileSync(path.join(localDir, "empty.bin")).length, 0);
    await panelGone();
});

test("five transfers with a limit of 2: two run, three wait; a cancelled waiting one never starts", async () => {
    const sessionId = await connect("sftp");
    await setLimit(2);
    await page.evaluate(
        async (sessionId, remoteDir, localDir) => {
            const q = window.__QUILLON__;
            const { runTransfer } = await import(new URL("js/browser/transfers.js", location.href).href);
            const w = /** @type {any} */ (window);
            /** which transfers started, in order */
            w.__started = [];
            /** @type {(() => void)[]} lets each started transfer go on to its download */
            w.__go = [];
            w.__queued = [1, 2, 3, 4, 5].map((n) => {
                const held = new Promise((resolve) => (w.__go[n] = resolve));
                return runTransfer(
                    `q${n}.bin`,
                    "down",
                    sessionId,
                    async (/** @type {unknown} */ onProgress) => {
                        w.__started.push(n);
                        await held;
                        return q.invoke("fs_download", {
                            sessionId,
                            remote: `${remoteDir}/big.bin`,
                            local: `${localDir}/q${n}.bin`,
                            onProgress,
                        });
                    },
                );
            });
        },
        sessionId,
        remoteDir,
        localDir,
    );
    const started = () => page.evaluate(() => /** @type {any} */ (window).__started);
    const cancelLabel = "Aktarımı iptal et";
    const panel = await panelOf();
    assert.deepEqual(
        panel.rows.map((r) => [r.name, r.queued, r.state, r.cancel]),
        [
            ["q1.bin", false, "", cancelLabel],
            ["q2.bin", false, "", cancelLabel],
            ["q3.bin", true, "Sırada", cancelLabel],
            ["q4.bin", true, "Sırada", cancelLabel],
            ["q5.bin", true, "Sırada", cancelLabel],
        ],
    );
    assert.deepEqual(await started(), [1, 2]);

    // The fourth row's button: the row leaves at once, its transfer ends unsuccessful and
    // quietly, and the running ones keep their places.
    await page.click("#transfers .tr:nth-child(4) .tr-cancel");
    assert.deepEqual(
        (await panelOf()).rows.map((r) => [r.name, r.queued]),
        [
            ["q1.bin", false],
            ["q2.bin", false],
            ["q3.bin", true],
            ["q5.bin", true],
        ],
    );
    assert.equal(await page.evaluate(() => /** @type {any} */ (window).__queued[3]), false);
    assert.deepEqual(await started(), [1, 2]);

    // The first one done, the third takes its place; then the fifth; the fourth never.
    await page.evaluate(() => /** @type {any} */ (window).__go[1]());
    await waitFor(async () => (await started()).length === 3, { what: "the third transfer to start" });
    assert.deepEqual(await started(), [1, 2, 3]);
    assert.deepEqual(
        (await panelOf()).rows.map((r) => [r.name, r.queued, r.done]),
        [
            ["q1.bin", false, true],
            ["q2.bin", false, false],
            ["q3.bin", false, false],
            ["q5.bin", true, false],
        ],
    );
    await page.evaluate(() => /** @type {any} */ (window).__go[2]());
    await waitFor(async () => (await started()).length === 4, { what: "the fifth transfer to start" });
    const outcome = await page.evaluate(() => {
        const w = /** @type {any} */ (window);
        w.__go[3]();
        w.__go[5]();
        return Promise.all(w.__queued);
    });
    assert.deepEqual(outcome, [true, true, true, false, true]);
    assert.deepEqual(await started(), [1, 2, 3, 5]);
    for (const n of [1, 2, 3, 5])
        assert.ok(readFileSync(path.join(localDir, `q${n}.bin`)).equals(bigData), `q${n}`);
    assert.equal(existsSync(path.join(localDir, "q4.bin")), false);
    const rows = (await panelOf()).rows;
    assert.deepEqual(
        rows.map((r) => [r.name, r.done, r.cancel]),
        [
            ["q1.bin", true, null],
            ["q2.bin", true, null],
            ["q3.bin", true, null],
            ["q5.bin", true, null],
        ],
    );
    assert.deepEqual(await toasts(), []);
    await setLimit(4);
    await panelGone();
});

test("a running download shows its momentary speed and time left; its cancel button stops it", async () => {
    const sessionId = await connect("sftp");
    const local = path.join(localDir, "huge-cancelled.bin");
    await page.evaluate(
        async (sessionId, remoteDir, local) => {
            const q = window.__QUILLON__;
            const { runTransfer } = await import(new URL("js/browser/transfers.js", location.href).href);
            const w = /** @type {any} */ (window);
            w.__huge = runTransfer("huge.bin", "down", sessionId, (/** @type {unknown} */ onProgress) =>
                q.invoke("fs_download", { sessionId, remote: `${remoteDir}/huge.bin`, local, onProgress }),
            ).then((/** @type {boolean} */ ok) => {
                w.__hugeEnded = performance.now();
                return ok;
            });
        },
        sessionId,
        remoteDir,
        local,
    );
    const row = await waitFor(
        async () => {
            const [first] = (await panelOf()).rows;
            return first && /kaldı$/.test(first.left) ? first : null;
        },
        { what: "the row to show the time left" },
    );
    assert.match(row.now, /^anlık \d+(,\d)? (B|KB|MB|GB)\/sn$/);
    assert.match(row.left, /^(\d+ sn|\d+ dk \d+ sn|\d+ sa \d+ dk) kaldı$/);
    assert.match(row.speed, SPEED);
    assert.ok(row.value > 0 && row.value < row.max, `${row.value} of ${row.max}`);

    const clickedAt = await page.evaluate(() => performance.now());
    await page.click("#transfers .tr .tr-cancel");
    // The row leaves at once, the panel with it.
    const panel = await panelOf();
    assert.deepEqual([panel.hidden, panel.rows.length], [true, 0]);
    assert.equal(await page.evaluate(() => /** @type {any} */ (window).__huge), false);
    const took = await page.evaluate(() => /** @type {any} */ (window).__hugeEnded);
    assert.ok(took - clickedAt < 5000, `the download ended ${took - clickedAt} ms after the click`);
    assert.deepEqual(await toasts(), []);
    assert.equal(existsSync(local), false);
});

test("a failed single download offers to resume: it runs the same transfer again", async () => {
    const sessionId = await connect("sftp");
    const remote = path.join(remoteDir, "later.bin");
    const local = path.join(localDir, "later.bin");
    await clearToasts();
    const first = await page.evaluate(
        async (sessionId, remote, local) => {
            const q = window.__QUILLON__;
            const { runTransfer } = await import(new URL("js/browser/transfers.js", location.href).href);
            const w = /** @type {any} */ (window);
            w.__again = new Promise((resolve) => {
                w.__first = runTransfer(
                    "later.bin",
                    "down",
                    sessionId,
                    (/** @type {unknown} */ onProgress) =>
                        q.invoke("fs_download", { sessionId, remote, local, onProgress }),
                    { resumable: true, resumed: resolve },
                );
            });
            return w.__first;
        },
        sessionId,
        remote,
        local,
    );
    assert.equal(first, false);
    const shown = await page.$$eval("#toasts .toast", (els) =>
        els.map((el) => ({
            text: el.querySelector("span")?.textContent ?? "",
            action: el.querySelector(".toast-action")?.textContent ?? null,
        })),
    );
    assert.equal(shown.length, 1);
    assert.match(shown[0].text, /^later\.bin: /);
    assert.equal(shown[0].action, "Sürdür");
    // The source appears; the toast's button fetches it.
    const data = randomBytes(200_000);
    writeFileSync(remote, data);
    const owner = statSync(env.QL_TEST_HOME ?? "");
    chownSync(remote, owner.uid, owner.gid);
    await page.click("#toasts .toast .toast-action");
    assert.deepEqual(await toasts(), []);
    assert.equal(await page.evaluate(() => /** @type {any} */ (window).__again), true);
    assert.ok(readFileSync(local).equals(data));
    assert.deepEqual(
        (await panelOf()).rows.map((r) => [r.name, r.done]),
        [["later.bin", true]],
    );
    // Without the flag a failure's toast has no such button.
    await clearToasts();
    await page.evaluate(
        async (sessionId, remoteDir) => {
            const q = window.__QUILLON__;
            const { runTransfer } = await import(new URL("js/browser/transfers.js", location.href).href);
            await runTransfer("tree", "down", sessionId, (/** @type {unknown} */ onProgress) =>
                q.invoke("fs_download_tree", {
                    sessionId,
                    remotes: [`${remoteDir}/no-such-folder`],
                    localDir: "/nonexistent-dir",
                    onProgress,
                }),
            );
        },
        sessionId,
        remoteDir,
    );
    assert.equal((await toasts()).length, 1);
    assert.equal(await page.$("#toasts .toast-action"), null);
    await clearToasts();
    await panelGone();
});

test("screenshots: running and finished rows and a failure's toast, light and dark", async () => {
    const sessionId = await connect("sftp");
    await page.evaluate(
        async (sessionId, remoteDir, localDir) => {
            const q = window.__QUILLON__;
            const { runTransfer } = await import(new URL("js/browser/transfers.js", location.href).href);
            // Still running when the shots are taken; the app's end stops it.
            runTransfer("huge.bin", "down", sessionId, (/** @type {unknown} */ onProgress) =>
                q.invoke("fs_download", {
                    sessionId,
                    remote: `${remoteDir}/huge.bin`,
                    local: "/dev/null",
                    onProgress,
                }),
            );
            await Promise.all([
                runTransfer("notes (final).bin", "up", sessionId, (/** @type {unknown} */ onProgress) =>
                    q.invoke("fs_upload", {
                        sessionId,
                        local: `${localDir}/up.bin`,
                        remote: `${remoteDir}/notes (final).bin`,
                        onProgress,
                    }),
                ),
                runTransfer("missing.bin", "down", sessionId, (/** @type {unknown} */ onProgress) =>
                    q.invoke("fs_download", {
                        sessionId,
                        remote: `${remoteDir}/missing.bin`,
                        local: "/dev/null",
                        onProgress,
                    }),
                ),
            ]);
        },
        sessionId,
        remoteDir,
        localDir,
    );
    await waitFor(
        async () => {
            const rows = (await panelOf()).rows;
            return rows.length === 2 && rows[0].speed !== "" && !rows[0].done && rows[1].done;
        },
        { what: "a running row with progress above a finished one" },
    );
    assert.equal((await toasts()).length, 1);
    for (const scheme of ["light", "dark"]) {
        await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
        await app.screenshot(page, `transfers-${scheme}`);
    }
    await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
});

test("screenshots: running, queued and finished rows, light and dark", async () => {
    const sessionId = await connect("sftp");
    await setLimit(1);
    await page.evaluate(
        async (sessionId, remoteDir) => {
            const q = window.__QUILLON__;
            const { runTransfer } = await import(new URL("js/browser/transfers.js", location.href).href);
            // Still running when the shots are taken, and the other two waiting behind it.
            for (const [name, remote] of [
                ["huge copy.bin", "huge.bin"],
                ["big.bin", "big.bin"],
                ["empty.bin", "empty.bin"],
            ])
                runTransfer(name, "down", sessionId, (/** @type {unknown} */ onProgress) =>
                    q.invoke("fs_download", {
                        sessionId,
                        remote: `${remoteDir}/${remote}`,
                        local: "/dev/null",
                        onProgress,
                    }),
                );
        },
        sessionId,
        remoteDir,
    );
    const rows = await waitFor(
        async () => {
            const rows = (await panelOf()).rows;
            const copy = rows.find((r) => r.name === "huge copy.bin");
            return copy && /kaldı$/.test(copy.left) ? rows : null;
        },
        { what: "the new running row to show its time left" },
    );
    assert.deepEqual(
        rows.filter((r) => r.name !== "huge.bin" && !r.done).map((r) => [r.name, r.queued, r.state]),
        [
            ["huge copy.bin", false, ""],
            ["big.bin", true, "Sırada"],
            ["empty.bin", true, "Sırada"],
        ],
    );
    assert.ok(rows.some((r) => r.done));
    for (const scheme of ["light", "dark"]) {
        await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
        await app.screenshot(page, `transfers-queue-${scheme}`);
    }
    await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
});
