// File-list benchmark through the real app: a folder of 100 000 entries opened in a server
// tab, split into the `fs_list` call and the page's part (rows, sort, first paint), then a
// scroll from top to bottom with every frame timed; next to OpenSSH's `sftp` running `ls -l` on
// the same folder over a warm ControlMaster connection. Needs the fixtures' environment
// (bench/run.sh provides it). Prints median and best of several runs.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { openServerTab, requireFixtureEnv } from "./bench-env.mjs";
import { launchApp, waitFor } from "../tests/e2e/harness.mjs";

const env = process.env;
requireFixtureEnv([
    "QL_SSHD_PORT",
    "QL_SSH_HOST",
    "QL_TEST_USER",
    "QL_TEST_HOME",
    "QL_KEY_ED25519",
    "QL_KNOWN_HOSTS",
    "DISPLAY",
]);
const COUNT = Number(env.QL_BENCH_ENTRIES || 100000);
const RUNS = Number(env.QL_BENCH_RUNS || 5);
/** Pages scrolled per frame: the scroll covers the whole list in COUNT × 24 px ÷ (pages × view). */
const SCROLL_PAGES = Number(env.QL_BENCH_SCROLL_PAGES || 2);

/** @param {number[]} v */
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
/** @param {number} x */
const ms = (x) => `${x.toFixed(1)} ms`;

const folder = path.join(env.QL_TEST_HOME ?? "", "list-page-bench");
// Made by the server's user, so the listing sees ordinary files of that user.
execFileSync("su", [
    "-s",
    "/bin/sh",
    env.QL_TEST_USER ?? "",
    "-c",
    `rm -rf '${folder}' && mkdir -p '${folder}' && cd '${folder}' && seq 1 ${COUNT} | sed 's/^/file-/' | xargs touch`,
]);

const scratch = mkdtempSync(path.join(os.tmpdir(), "ql-list-bench-"));
const controlPath = path.join(scratch, "cm");
const sshOptions = [
    "-o",
    "BatchMode=yes",
    "-o",
    `UserKnownHostsFile=${env.QL_KNOWN_HOSTS}`,
    "-o",
    `ControlPath=${controlPath}`,
    "-i",
    env.QL_KEY_ED25519 ?? "",
];
const master = spawn(
    "ssh",
    [...sshOptions, "-M", "-N", "-p", env.QL_SSHD_PORT ?? "", `${env.QL_TEST_USER}@${env.QL_SSH_HOST}`],
    {
        stdio: "ignore",
    },
);
const app = await launchApp();
try {
    await waitFor(
        () => {
            try {
                execFileSync(
                    "ssh",
                    [
                        ...sshOptions,
                        "-O",
                        "check",
                        "-p",
                        env.QL_SSHD_PORT ?? "",
                        `${env.QL_TEST_USER}@${env.QL_SSH_HOST}`,
                    ],
                    { stdio: "ignore" },
                );
                return true;
            } catch {
                return false;
            }
        },
        { what: "the ControlMaster connection" },
    );
    const batch = path.join(scratch, "batch");
    writeFileSync(batch, `ls -l ${folder}\n`);
    /** @type {number[]} */
    const sftpTimes = [];
    for (let i = 0; i < RUNS; i++) {
        const start = performance.now();
        execFileSync(
            "sftp",
            [
                "-q",
                "-b",
                batch,
                ...sshOptions,
                "-P",
                env.QL_SSHD_PORT ?? "",
                `${env.QL_TEST_USER}@${env.QL_SSH_HOST}`,
            ],
            {
                stdio: ["ignore", "ignore", "inherit"],
                maxBuffer: 1 << 30,
            },
        );
        sftpTimes.push(performance.now() - start);
    }

    const { page, id } = await openServerTab(app);

    // One opening: the listing, then the tab showing it up to the frame painted after it.
    const open = () =>
        page.evaluate(
            async (sid, dir, count) => {
                const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                const { api } = await import(new URL("js/foundation/api.js", location.href).href);
                const tab = findTab(sid);
                const t0 = performance.now();
                const listing = await api.fsList(tab.sessionId, dir);
                const t1 = performance.now();
                await tab.go(dir, true, listing);
                // Painted: the frame after the rows were put in place has been drawn.
                await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
                const t2 = performance.now();
                if (tab.list.rows.length !== count) throw new Error(`listed ${tab.list.rows.length} rows`);
                await tab.go(tab.home, false);
                return { list: t1 - t0, page: t2 - t1 };
            },
            id,
            folder,
            COUNT,
        );
    /** @type {{ list: number, page: number }[]} */
    const opens = [];
    for (let i = 0; i < RUNS; i++) opens.push(await open());

    // The scroll: each frame moves the body down, and the frame's work is timed from the
    // scroll event to the end of the list's drawing in the next animation frame.
    const scroll = await page.evaluate(
        async (sid, dir, pages) => {
            const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
            const tab = findTab(sid);
            await tab.go(dir);
            const list = tab.list;
            const body = list.body;
            const render = list.render.bind(list);
            /** @type {number[]} */
            const work = [];
            list.render = (/** @type {boolean} */ force) => {
                const start = performance.now();
                render(force);
                work.push(performance.now() - start);
            };
            /** @type {number[]} */
            const frames = [];
            let maxRows = 0;
            await new Promise((done) => {
                let last = performance.now();
                const step = () => {
                    const now = performance.now();
                    frames.push(now - last);
                    last = now;
                    maxRows = Math.max(maxRows, list.rowsEl.children.length);
                    if (body.scrollTop + body.clientHeight >= body.scrollHeight - 1) return done(undefined);
                    body.scrollTop += body.clientHeight * pages;
                    requestAnimationFrame(step);
                };
                requestAnimationFrame(step);
            });
            list.render = render;
            const lastName = list.rowsEl.lastElementChild?.querySelector(".c-name")?.textContent;
            return { work, frames: frames.slice(1), maxRows, lastName, view: body.clientHeight };
        },
        id,
        folder,
        SCROLL_PAGES,
    );

    const list = opens.map((o) => o.list);
    const pagePart = opens.map((o) => o.page);
    const whole = opens.map((o) => o.list + o.page);
    const sftp = median(sftpTimes);
    console.log(`list page bench: ${COUNT} entries, ${RUNS} runs (median / best)`);
    console.log(`  fs_list (SFTP)            ${ms(median(list))} / ${ms(Math.min(...list))}`);
    console.log(
        `  page (rows, sort, paint)  ${ms(median(pagePart))} / ${ms(Math.min(...pagePart))}   goal < 100 ms`,
    );
    console.log(`  whole                     ${ms(median(whole))} / ${ms(Math.min(...whole))}`);
    console.log(`  sftp ls -l, warm master   ${ms(sftp)} / ${ms(Math.min(...sftpTimes))}`);
    console.log(`  whole ÷ sftp (median)     ${(median(whole) / sftp).toFixed(2)}   goal < 1`);
    const sortedWork = [...scroll.work].sort((a, b) => a - b);
    const sortedFrames = [...scroll.frames].sort((a, b) => a - b);
    console.log(
        `  scroll: ${scroll.frames.length} frames of ${SCROLL_PAGES} pages (${scroll.view} px view), ` +
            `at most ${scroll.maxRows} row elements, last row ${scroll.lastName}`,
    );
    console.log(
        `  drawing per frame         median ${ms(median(sortedWork))}, worst ${ms(sortedWork[sortedWork.length - 1])}   goal < 16 ms`,
    );
    console.log(
        `  frame interval            median ${ms(median(sortedFrames))}, worst ${ms(sortedFrames[sortedFrames.length - 1])}, ` +
            `over 16.7 ms: ${sortedFrames.filter((f) => f > 16.7).length}`,
    );
} finally {
    await app.close();
    master.kill();
    rmSync(scratch, { recursive: true, force: true });
    rmSync(folder, { recursive: true, force: true });
}
