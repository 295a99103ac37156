// Load on the real app: 20 server tabs on 5 servers (the fixture's two sshd and three of the
// test's own), a terminal in each printing numbered marker lines, metrics polled every 2 s and
// downloads and uploads running the whole time. It runs for QL_LOAD_SECONDS (60 here; the
// README's long run, scripts/load-run.sh, gives it 600) and stops by itself.
//
// Every few seconds it records the app's process tree: its private memory, its threads and its
// open descriptors. They must stay within the bounds below while the load runs and come back
// once the tabs are closed; every transfer must be byte-identical, and every terminal must
// have shown every one of its marker lines. The curve goes to build/load/<start time>.csv.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import {
    chownSync,
    mkdirSync,
    readdirSync,
    readFileSync,
    readlinkSync,
    rmSync,
    statSync,
    writeFileSync,
} from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { buildDir, freePort, launchApp, processTree, saveKeyServers, waitFor } from "./harness.mjs";

const env = process.env;
const SECONDS = Number(env.QL_LOAD_SECONDS || 60);
const SERVERS = 5;
const TABS = 20;
// A marker line every 2 s in every terminal.
const MARK_EVERY = 2;
const MARKS = Math.max(1, Math.floor(SECONDS / MARK_EVERY));
const SAMPLE_MS = 5000;
const FILE_BYTES = 4 << 20;
// Bounds, over the tree as it was once every tab was open and working (the warm state).
// The tree's memory rises and falls with the transfers' buffers and the page's heap; the app
// gives what its allocator holds free back to the system once calls settle.
const MEMORY_GROWTH_MB = 250;
const THREAD_GROWTH = 40;
const FD_GROWTH = 60;
// After the tabs are closed, over the tree before any tab was opened: threads (at the start),
// and memory (with the servers listed, as the page is then; its heap and the engine's caches
// keep some); after a second round of the same tabs,
// memory and descriptors over those after the first (nothing is kept per tab).
const AFTER_THREADS = 10;
const AFTER_FDS = 10;
const AFTER_MEMORY_MB = 100;

/** @typedef {import("puppeteer-core").Page} Page */
/** @typedef {{ t: number, phase: string, memoryMb: number, appMb: number, threads: number, fds: number, procs: number }} Sample */

/** @type {Awaited<ReturnType<typeof launchApp>>} */
let app;
/** @type {Page} */
let page;
/** @type {import("node:child_process").ChildProcess[]} */
const sshds = [];
const work = path.join(env.QL_TEST_HOME ?? "", `e2e-load-${process.pid}`);
const local = path.join(buildDir, "load", `work-${process.pid}`);

/**
 * The app tree now: memory no other process shares (private clean and dirty pages), threads
 * and open descriptors, summed over its processes.
 * @param {string} phase
 * @param {number} started
 * @returns {Sample}
 */
function sample(phase, started) {
    let kb = 0;
    let appKb = 0;
    let threads = 0;
    let fds = 0;
    const pids = processTree(/** @type {number} */ (app.proc.pid));
    for (const pid of pids) {
        try {
            const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
            for (const key of ["Private_Clean", "Private_Dirty"]) {
                const m = new RegExp(`^${key}:\\s+(\\d+) kB`, "m").exec(rollup);
                kb += m ? Number(m[1]) : 0;
                if (pid === app.proc.pid) appKb += m ? Number(m[1]) : 0;
            }
            const status = readFileSync(`/proc/${pid}/status`, "utf8");
            threads += Number(/^Threads:\s+(\d+)/m.exec(status)?.[1] ?? 0);
            fds += readdirSync(`/proc/${pid}/fd`).length;
        } catch {
            // a helper that ended meanwhile
        }
    }
    return {
        t: Math.round((Date.now() - started) / 1000),
        phase,
        memoryMb: kb / 1024,
        appMb: appKb / 1024,
        threads,
        fds,
        procs: pids.length,
    };
}

/**
 * What the descriptors of the app tree's processes point at, counted by kind ("socket",
 * "pipe", "anon_inode:[eventfd]", a file's folder), per process: shows where a count that did
 * not come back went.
 * @returns {Record<string, Record<string, number>>}
 */
function descriptorKinds() {
    /** @type {Record<string, Record<string, number>>} */
    const out = {};
    for (const pid of processTree(/** @type {number} */ (app.proc.pid))) {
        try {
            const name = `${readFileSync(`/proc/${pid}/comm`, "utf8").trim()}[${pid}]`;
            /** @type {Record<string, number>} */
            const kinds = {};
            out[name] = kinds;
            for (const fd of readdirSync(`/proc/${pid}/fd`)) {
                let target = "";
                try {
                    target = readlinkSync(`/proc/${pid}/fd/${fd}`);
                } catch {
                    continue;
                }
                const kind = target.startsWith("/") ? path.dirname(target) : target.replace(/:\[\d+\]$/, "");
                kinds[kind] = (kinds[kind] ?? 0) + 1;
            }
        } catch {
            // gone meanwhile
        }
    }
    return out;
}

/**
 * Starts an sshd of the test's own on the fixture's configuration; resolves to its port.
 * @param {number} index
 */
async function startSshd(index) {
    const port = await freePort();
    const dir = path.join(local, `sshd-${index}`);
    mkdirSync(dir, { recursive: true });
    const log = path.join(dir, "sshd.log");
    writeFileSync(log, "");
    const proc = spawn("/usr/sbin/sshd", [
        "-D",
        "-f",
        path.join(env.QL_FIXTURE_DIR ?? "", "sshd/sftp/sshd_config"),
        "-o",
        `Port=${port}`,
        "-o",
        `PidFile=${path.join(dir, "sshd.pid")}`,
        "-E",
        log,
    ]);
    sshds.push(proc);
    await waitFor(() => readFileSync(log, "utf8").includes("Server listening"), { what: `sshd ${index}` });
    return port;
}

const sha = (/** @type {Buffer} */ data) => createHash("sha256").update(data).digest("hex");

before(async () => {
    mkdirSync(local, { recursive: true });
    mkdirSync(work, { recursive: true });
    const owner = statSync(env.QL_TEST_HOME ?? "");
    chownSync(work, owner.uid, owner.gid);
    app = await launchApp();
    page = await app.page("main");
});

after(async () => {
    await app?.close();
    for (const proc of sshds) proc.kill("SIGTERM");
    rmSync(work, { recursive: true, force: true });
    rmSync(local, { recursive: true, force: true });
});

/**
 * Opens a tab for each server, one after the other, each once it has listed its folder.
 * @param {{ id: string, name: string }[]} servers
 */
async function openAll(servers) {
    for (const server of servers) {
        await waitFor(() => page.click(`#server-list [data-id="${server.id}"] .srv-name`).then(() => true), {
            what: `a click on ${server.name}`,
        });
        await waitFor(
            () =>
                page.evaluate(async (id) => {
                    const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                    return findTab(id)?.cwd ? true : false;
                }, server.id),
            { what: `the tab of ${server.name} to list its folder`, timeout: 60000 },
        );
    }
}

/**
 * Closes every tab, then samples the tree once its threads are back near `idle` (the task
 * pool lets idle threads go after 30 s), or after 90 s.
 * @param {Sample} idle
 * @param {string} phase
 * @param {number} started
 */
async function closeAll(idle, phase, started) {
    await page.evaluate(async () => {
        const { openTabs, closeTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
        for (const tab of [...openTabs()]) closeTab(tab);
    });
    let closed = sample(phase, started);
    await waitFor(
        async () => {
            closed = sample(phase, started);
            return closed.threads <= idle.threads + 2;
        },
        { what: "threads to come back", timeout: 90000 },
    ).catch(() => null);
    return closed;
}

test(`20 tabs on 5 servers under load for ${SECONDS} s stay within bounds and come back`, async () => {
    const started = Date.now();
    /** @type {Sample[]} */
    const samples = [];
    const ports = [Number(env.QL_SSHD_PORT), Number(env.QL_SSHD_NOSFTP_PORT)];
    for (let i = ports.length; i < SERVERS; i++) ports.push(await startSshd(i));

    // Metrics every 2 s, as the settings dialog stores it.
    await page.evaluate(async () => {
        const { loadSettings, SETTINGS_KEY } = await import(
            new URL("js/foundation/settings.js", location.href).href
        );
        localStorage.setItem(SETTINGS_KEY, JSON.stringify({ ...loadSettings(), metricsSec: 2 }));
    });
    samples.push(sample("idle", started));
    const idle = samples[0];
    const idleKinds = descriptorKinds();

    /** @type {[string, number][]} */
    const entries = [];
    for (let i = 0; i < TABS; i++) entries.push([`load-${i}`, ports[i % SERVERS]]);
    const servers = Object.values(await saveKeyServers(app, page, entries));
    // The sidebar lists the catalogue as it was when the page loaded.
    await page.reload();
    page = await app.page("main");
    await waitFor(
        () => page.evaluate((n) => document.querySelectorAll("#server-list .srv").length === n, TABS),
        {
            what: "the saved servers in the sidebar",
        },
    );
    // The memory bound after the tabs close counts from here: the same page, no tab yet.
    const ready = sample("ready", started);
    samples.push(ready);
    await openAll(servers);

    // Each terminal prints its numbered marker lines, then a last line.
    for (const [n, server] of servers.entries()) {
        await page.evaluate(
            async (id, line) => {
                const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                await findTab(id).term.run(line);
            },
            server.id,
            `i=0; while [ $i -lt ${MARKS} ]; do i=$((i+1)); printf 'mk-%s-%s\\n' ${n} $i; sleep ${MARK_EVERY}; done; printf 'end-%s\\n' ${n}\n`,
        );
    }

    // Transfers the whole time: a file down from a server and back up to it, round the tabs.
    const source = randomBytes(FILE_BYTES);
    const sourceSha = sha(source);
    writeFileSync(path.join(work, "source.bin"), source);
    chownSync(path.join(work, "source.bin"), statSync(work).uid, statSync(work).gid);
    let transfers = 0;
    /** @type {string[]} */
    const mismatches = [];
    let running = true;
    const transferLoop = (async () => {
        for (let k = 0; running; k++) {
            const server = servers[k % servers.length];
            const down = path.join(local, `down-${k}.bin`);
            const up = path.join(work, `up-${k}.bin`);
            const result = await page.evaluate(
                async (id, remote, down, up) => {
                    const q = window.__QUILLON__;
                    const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                    const sessionId = findTab(id).sessionId;
                    try {
                        await q.invoke("fs_download", {
                            sessionId,
                            remote,
                            local: down,
                            onProgress: new q.Channel(),
                        });
                        await q.invoke("fs_upload", {
                            sessionId,
                            local: down,
                            remote: up,
                            onProgress: new q.Channel(),
                        });
                        return "";
                    } catch (e) {
                        return String(e);
                    }
                },
                server.id,
                path.join(work, "source.bin"),
                down,
                up,
            );
            assert.equal(result, "", `transfer ${k} on ${server.name}`);
            if (sha(readFileSync(down)) !== sourceSha) mismatches.push(`download ${k}`);
            if (sha(readFileSync(up)) !== sourceSha) mismatches.push(`upload ${k}`);
            rmSync(down);
            rmSync(up);
            transfers++;
        }
    })();

    // The load runs until the terminals have printed their last lines. The first sample under
    // load, once every tab works, is the warm state the bounds are counted from.
    /** @type {Sample | undefined} */
    let warm;
    const deadline = started + (SECONDS + 120) * 1000;
    /** @type {string[][]} */
    let screens = [];
    for (;;) {
        await new Promise((resolve) => setTimeout(resolve, SAMPLE_MS));
        samples.push(sample("load", started));
        warm ??= samples[samples.length - 1];
        screens = await page.evaluate(
            async (ids) => {
                const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                return ids.map((/** @type {string} */ id) => {
                    const buffer = findTab(id).term.pane.term.buffer.active;
                    /** @type {string[]} */
                    const lines = [];
                    for (let i = 0; i < buffer.length; i++)
                        lines.push(buffer.getLine(i).translateToString(true));
                    return lines;
                });
            },
            servers.map((s) => s.id),
        );
        const finished = screens.every((lines, n) => lines.some((l) => l.endsWith(`end-${n}`)));
        if (finished || Date.now() > deadline) break;
    }
    running = false;
    await transferLoop;

    for (const [n, lines] of screens.entries()) {
        // Typed before the shell was ready, the loop's line is echoed before the first prompt:
        // its first output may follow that prompt on the same line.
        const seen = new Set(
            lines.map((l) => l.slice(l.lastIndexOf(" ") + 1)).filter((l) => l.startsWith(`mk-${n}-`)),
        );
        /** @type {number[]} */
        const missing = [];
        for (let i = 1; i <= MARKS; i++) if (!seen.has(`mk-${n}-${i}`)) missing.push(i);
        assert.deepEqual(missing, [], `terminal ${n} missed marker lines`);
        assert.ok(
            lines.some((l) => l.endsWith(`end-${n}`)),
            `terminal ${n} did not finish`,
        );
    }
    assert.deepEqual(mismatches, [], "transfers that were not byte-identical");
    assert.ok(transfers >= 1, "no transfer finished");

    // Every tab closed: the sessions end and the tree gives back what they took. The first
    // close shows what the tabs' work left behind; a second round of the same tabs (each with
    // a terminal) must leave no more than the first, or something is kept per tab.
    const closed = await closeAll(idle, "closed", started);
    samples.push(closed);
    await openAll(servers);
    for (const server of servers) {
        await page.evaluate(async (id) => {
            const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
            await findTab(id).term.run("echo again\n");
        }, server.id);
    }
    const again = await closeAll(idle, "closed-again", started);
    samples.push(again);

    assert.ok(warm, "no sample under load");
    const loaded = samples.filter((s) => s.phase === "load");
    const peak = {
        memoryMb: Math.max(...loaded.map((s) => s.memoryMb)),
        appMb: Math.max(...loaded.map((s) => s.appMb)),
        threads: Math.max(...loaded.map((s) => s.threads)),
        fds: Math.max(...loaded.map((s) => s.fds)),
    };
    mkdirSync(path.join(buildDir, "load"), { recursive: true });
    const csv = path.join(buildDir, "load", `${new Date(started).toISOString().replace(/[:.]/g, "-")}.csv`);
    writeFileSync(
        csv,
        "seconds,phase,private_mb,app_private_mb,threads,fds,processes\n" +
            samples
                .map(
                    (s) =>
                        `${s.t},${s.phase},${s.memoryMb.toFixed(1)},${s.appMb.toFixed(1)},${s.threads},${s.fds},${s.procs}`,
                )
                .join("\n") +
            "\n",
    );
    console.log(
        `load: ${SECONDS} s, ${TABS} tabs on ${SERVERS} servers, ${transfers} transfers of ${FILE_BYTES >> 20} MiB each way, ` +
            `${MARKS} markers per terminal; idle ${idle.memoryMb.toFixed(0)} MB/${idle.threads} threads/${idle.fds} fds, ` +
            `before the tabs ${ready.memoryMb.toFixed(0)} MB, ` +
            `warm ${warm.memoryMb.toFixed(0)}/${warm.threads}/${warm.fds}, peak ${peak.memoryMb.toFixed(0)} (app process ${peak.appMb.toFixed(0)})/${peak.threads}/${peak.fds}, ` +
            `closed ${closed.memoryMb.toFixed(0)}/${closed.threads}/${closed.fds}, ` +
            `closed again ${again.memoryMb.toFixed(0)}/${again.threads}/${again.fds}; curve in ${csv}`,
    );

    assert.ok(peak.memoryMb <= warm.memoryMb + MEMORY_GROWTH_MB, `memory peaked at ${peak.memoryMb} MB`);
    assert.ok(peak.threads <= warm.threads + THREAD_GROWTH, `threads peaked at ${peak.threads}`);
    assert.ok(peak.fds <= warm.fds + FD_GROWTH, `descriptors peaked at ${peak.fds}`);
    assert.ok(closed.threads <= idle.threads + AFTER_THREADS, `${closed.threads} threads after closing`);
    assert.ok(again.threads <= idle.threads + AFTER_THREADS, `${again.threads} threads after closing again`);
    assert.ok(
        again.fds <= closed.fds + AFTER_FDS,
        `${again.fds} descriptors after the second round, ${closed.fds} after the first; ` +
            `before the tabs: ${JSON.stringify(idleKinds)}, now: ${JSON.stringify(descriptorKinds())}`,
    );
    assert.ok(
        closed.memoryMb <= ready.memoryMb + AFTER_MEMORY_MB,
        `${closed.memoryMb.toFixed(0)} MB after closing, ${ready.memoryMb.toFixed(0)} MB before the tabs`,
    );
    assert.ok(
        again.memoryMb <= closed.memoryMb + AFTER_MEMORY_MB,
        `${again.memoryMb} MB after closing again`,
    );
});
