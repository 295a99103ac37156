// Quillon through the real app and its page next to OpenSSH's tools, on two footings in one
// run: warm (OpenSSH over a master connection opened before timing, Quillon on its open
// session) and cold (both sides connect and authenticate inside the timing). Every command of
// Quillon goes through window.__QUILLON__ with a real progress channel, as a user's transfer
// does. Prints wall time and client processor time (Quillon: the app and its children;
// OpenSSH: the ssh, sftp, scp and tar clients and the master connection), the median beside the
// best, and the ratio Quillon / OpenSSH of the medians.
//
// Needs the fixtures' environment. Options: --rounds N (default 3), --mb N (file size, default
// 256), --gib (adds a 1 GiB download and upload), --files N (small files per folder, default
// 10000), --entries N (listing size, default 100000), --only a,b (cases: sftp, scp, tree, list,
// start, relay, memory), --relay-ms N (the relay's round trip, default 25), --relay-mb N (the
// file sent through it, default 64), --program PATH (the executable, the build's by default),
// --threads (prints Quillon's processor time by thread under each line),
// --ssh-options="…" (added to every OpenSSH command; "-c aes128-gcm@openssh.com" gives OpenSSH
// the cipher Quillon takes on a processor with AES instructions).
import { execFileSync, spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import {
    chownSync,
    closeSync,
    mkdirSync,
    openSync,
    readdirSync,
    readFileSync,
    rmSync,
    writeSync,
} from "node:fs";
import os from "node:os";
import path from "node:path";
import { parseArgs } from "node:util";
import { requireFixtureEnv, startDelayRelay } from "./bench-env.mjs";
import {
    appPath,
    connectFromSidebar,
    launchApp,
    processTree,
    saveKeyServers,
    waitFor,
} from "../tests/e2e/harness.mjs";

requireFixtureEnv([
    "QL_SSHD_PORT",
    "QL_SSHD_NOSFTP_PORT",
    "QL_TEST_USER",
    "QL_TEST_HOME",
    "QL_KEY_ED25519",
    "QL_KNOWN_HOSTS",
    "QL_SSH_HOST",
]);
const env = /** @type {Record<string, string>} */ (process.env);
const { values: opts } = parseArgs({
    options: {
        rounds: { type: "string", default: "3" },
        mb: { type: "string", default: "256" },
        gib: { type: "boolean", default: false },
        files: { type: "string", default: "10000" },
        entries: { type: "string", default: "100000" },
        only: { type: "string", default: "sftp,scp,tree,list,start,relay,memory" },
        "relay-ms": { type: "string", default: "25" },
        "relay-mb": { type: "string", default: "64" },
        program: { type: "string", default: appPath },
        "ssh-options": { type: "string", default: "" },
        threads: { type: "boolean", default: false },
    },
});
const rounds = Number(opts.rounds);
const only = new Set(String(opts.only).split(","));
const TICK = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));

// ---- processes: processor time and memory of a process tree ----

/** Seconds of processor time of the tree's processes, their waited-for children included. */
function treeCpu(/** @type {number} */ pid) {
    let ticks = 0;
    for (const p of processTree(pid)) {
        try {
            const stat = readFileSync(`/proc/${p}/stat`, "utf8");
            const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
            // utime stime cutime cstime are fields 14-17; f starts at field 3
            ticks += Number(f[11]) + Number(f[12]) + Number(f[13]) + Number(f[14]);
        } catch {
            // gone meanwhile
        }
    }
    return ticks / TICK;
}

/**
 * Ticks of processor time by thread name over the tree: the app process's threads by their own
 * names, the engine's processes as "engine <name>".
 * @param {number} pid
 */
function threadTicks(pid) {
    /** @type {Map<string, number>} */
    const ticks = new Map();
    for (const p of processTree(pid)) {
        let tids = [];
        try {
            tids = readdirSync(`/proc/${p}/task`);
        } catch {
            continue;
        }
        for (const tid of tids) {
            try {
                const stat = readFileSync(`/proc/${p}/task/${tid}/stat`, "utf8");
                const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
                const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
                const key = p === pid ? name : `engine ${name}`;
                ticks.set(key, (ticks.get(key) ?? 0) + Number(f[11]) + Number(f[12]));
            } catch {
                // gone meanwhile
            }
        }
    }
    return ticks;
}

/** Proportional set size of the tree in MB. */
function treePss(/** @type {number} */ pid) {
    let kb = 0;
    for (const p of processTree(pid)) {
        try {
            const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${p}/smaps_rollup`, "utf8"));
            if (m) kb += Number(m[1]);
        } catch {
            // gone meanwhile
        }
    }
    return kb / 1024;
}

// ---- OpenSSH ----

const q = (/** @type {string} */ s) => `'${s.replaceAll("'", "'\\''")}'`;
const target = `${env.QL_TEST_USER}@${env.QL_SSH_HOST}`;
const baseOpts = `-q -o BatchMode=yes -o UserKnownHostsFile=${q(env.QL_KNOWN_HOSTS)} -i ${q(env.QL_KEY_ED25519)} ${opts["ssh-options"]}`;

/** A master connection to the server on `port`, opened before any timing. */
function openMaster(/** @type {string} */ port, extra = "") {
    const socket = path.join(os.tmpdir(), `ql-app-bench-${process.pid}-${port}`);
    execFileSync("sh", [
        "-c",
        `ssh ${baseOpts} ${extra} -p ${port} -M -S ${q(socket)} -o ControlPersist=yes -fN ${target}`,
    ]);
    const check = spawnSync("ssh", ["-S", socket, "-O", "check", target], { encoding: "utf8" });
    const pid = Number(/pid=(\d+)/.exec(check.stderr + check.stdout)?.[1]);
    if (!pid) throw new Error(`no master for port ${port}: ${check.stderr}`);
    return {
        pid,
        opts: `${baseOpts} ${extra} -o ControlPath=${q(socket)}`,
        close: () => spawnSync("ssh", ["-q", "-S", socket, "-O", "exit", target]),
    };
}

/**
 * Runs a shell command line; its wall time and the processor time of its children (and of the
 * master connection, which does the warm footing's cryptography).
 * @param {string} line @param {number} [masterPid]
 */
function runOpenssh(line, masterPid) {
    const before = masterPid ? treeCpu(masterPid) : 0;
    const start = performance.now();
    const r = spawnSync("bash", ["-c", `${line}\ntimes`], { encoding: "utf8", maxBuffer: 1 << 30 });
    const wall = (performance.now() - start) / 1000;
    if (r.status !== 0) throw new Error(`failed (${r.status}): ${line}\n${r.stderr}`);
    // `times` prints the shell's own line and then its children's: "0m1.234s 0m0.567s"
    const lines = r.stdout.trim().split("\n");
    const [u, s] = lines[lines.length - 1].split(" ").map((t) => {
        const m = /(\d+)m([\d.]+)s/.exec(t);
        return m ? Number(m[1]) * 60 + Number(m[2]) : 0;
    });
    const cpu = u + s + (masterPid ? treeCpu(masterPid) - before : 0);
    return { wall, cpu };
}

// ---- Quillon through the app ----

/** @type {Awaited<ReturnType<typeof launchApp>>} */
let app;
/** @type {import("puppeteer-core").Page} */
let page;

/**
 * Calls commands in the page, each with a progress channel that counts its messages, and
 * times them there. `steps` is a list of [command, args]; "$session" in args stands for the
 * session the first step (ssh_connect) gave, when there is one.
 * @param {[string, Record<string, unknown>][]} steps
 */
async function runApp(steps) {
    const threadsBefore = opts.threads ? threadTicks(app.proc.pid) : new Map();
    const before = treeCpu(app.proc.pid);
    const start = performance.now();
    const out = await page.evaluate(async (steps) => {
        const api = window.__QUILLON__;
        let session = "";
        let messages = 0;
        const t0 = performance.now();
        for (const [name, args] of steps) {
            const a = /** @type {Record<string, unknown>} */ ({});
            for (const [k, v] of Object.entries(args)) a[k] = v === "$session" ? session : v;
            if (name.startsWith("fs_download") || name.startsWith("fs_upload"))
                a.onProgress = new api.Channel(() => messages++);
            const value = await api.invoke(name, a);
            if (name === "ssh_connect") session = /** @type {string} */ (value);
            if (name === "fs_list") messages = /** @type {unknown[]} */ (value).length;
        }
        return { page: (performance.now() - t0) / 1000, messages };
    }, steps);
    const wall = (performance.now() - start) / 1000;
    const cpu = treeCpu(app.proc.pid) - before;
    /** @type {Map<string, number>} */
    const threads = new Map();
    if (opts.threads) {
        for (const [name, t] of threadTicks(app.proc.pid)) {
            const spent = (t - (threadsBefore.get(name) ?? 0)) / TICK;
            if (spent > 0) threads.set(name, spent);
        }
    }
    return { wall, cpu, messages: out.messages, pageWall: out.page, threads };
}

// ---- figures ----

const median = (/** @type {number[]} */ xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const f = (/** @type {number} */ x) => x.toFixed(3);

/**
 * Runs both sides `rounds` times, alternating, and prints one line.
 * @param {string} name
 * @param {() => Promise<{wall: number, cpu: number, messages?: number, threads?: Map<string, number>}>} quillon
 * @param {() => {wall: number, cpu: number}} openssh
 * @param {() => void} [reset] runs before every run of either side (clears the target)
 */
async function compare(name, quillon, openssh, reset = () => {}) {
    /** @type {{wall: number, cpu: number, messages?: number, threads?: Map<string, number>}[]} */
    const a = [];
    /** @type {{wall: number, cpu: number}[]} */
    const b = [];
    for (let i = 0; i < rounds; i++) {
        reset();
        a.push(await quillon());
        reset();
        b.push(openssh());
    }
    const aw = median(a.map((r) => r.wall));
    const bw = median(b.map((r) => r.wall));
    const ac = median(a.map((r) => r.cpu));
    const bc = median(b.map((r) => r.cpu));
    console.log(
        `${name.padEnd(44)} quillon wall ${f(aw)} (best ${f(Math.min(...a.map((r) => r.wall)))}) cpu ${f(ac)}` +
            ` | openssh wall ${f(bw)} (best ${f(Math.min(...b.map((r) => r.wall)))}) cpu ${f(bc)}` +
            ` | ratio wall ${(aw / bw).toFixed(2)} cpu ${(ac / bc).toFixed(2)}` +
            (a[0].messages !== undefined ? ` | msgs ${median(a.map((r) => r.messages ?? 0))}` : ""),
    );
    if (opts.threads) printThreads(a);
}

/**
 * Quillon's processor time per run by thread, the largest first.
 * @param {{threads?: Map<string, number>}[]} runs
 */
function printThreads(runs) {
    /** @type {Map<string, number>} */
    const sum = new Map();
    for (const run of runs) {
        for (const [name, t] of run.threads ?? []) sum.set(name, (sum.get(name) ?? 0) + t);
    }
    const parts = [...sum]
        .sort((x, y) => y[1] - x[1])
        .filter(([, t]) => t / runs.length >= 0.005)
        .map(([name, t]) => `${name} ${(t / runs.length).toFixed(3)}`);
    console.log(`${"".padEnd(44)} quillon cpu by thread: ${parts.join(", ")}`);
}

// ---- fixtures on the server's disk (this machine's) ----

const work = path.join(env.QL_TEST_HOME, `app-bench-${process.pid}`);
const local = mkdtempLocal();
function mkdtempLocal() {
    const dir = path.join(os.tmpdir(), `ql-app-bench-${process.pid}`);
    mkdirSync(dir, { recursive: true });
    return dir;
}
const owner = (() => {
    const id = execFileSync("id", [env.QL_TEST_USER], { encoding: "utf8" });
    return { uid: Number(/uid=(\d+)/.exec(id)?.[1]), gid: Number(/gid=(\d+)/.exec(id)?.[1]) };
})();
/** Makes a folder on the server's side that the test user owns. */
function serverDir(/** @type {string} */ dir) {
    mkdirSync(dir, { recursive: true });
    chownSync(dir, owner.uid, owner.gid);
    return dir;
}
function writeBig(/** @type {string} */ file, /** @type {number} */ bytes) {
    const fd = openSync(file, "w");
    const block = randomBytes(1 << 20);
    for (let done = 0; done < bytes; done += block.length)
        writeSync(fd, block, 0, Math.min(block.length, bytes - done));
    closeSync(fd);
}
function writeSmall(/** @type {string} */ dir, /** @type {number} */ count, /** @type {number} */ size) {
    mkdirSync(dir, { recursive: true });
    const body = randomBytes(size);
    for (let i = 0; i < count; i++) {
        const fd = openSync(path.join(dir, `f${i}`), "w");
        if (size) writeSync(fd, body);
        closeSync(fd);
    }
}

// ---- the run ----

const load = () =>
    os
        .loadavg()
        .map((x) => x.toFixed(2))
        .join(" ");
console.log(`load average at start: ${load()}; rounds ${rounds}; median (best) seconds`);
serverDir(work);
/** Ends the long link's relay, when one runs. */
let closeRelay = () => {};
const masters = { sftp: openMaster(env.QL_SSHD_PORT), scp: openMaster(env.QL_SSHD_NOSFTP_PORT) };
try {
    if (only.has("start")) {
        // A fresh app each round: spawn to the page's first and largest contentful paint of the
        // home view, then the memory of the whole tree.
        const origins = [];
        const loaded = [];
        const painted = [];
        const psss = [];
        for (let i = 0; i < rounds; i++) {
            const spawned = Date.now();
            const fresh = await launchApp({ program: String(opts.program) });
            const p = await fresh.page("main");
            // The home view's largest paint is its heading, which the start-up script fills.
            const times = await p.evaluate(
                () =>
                    new Promise((resolve) => {
                        const nav = /** @type {PerformanceNavigationTiming} */ (
                            performance.getEntriesByType("navigation")[0]
                        );
                        new PerformanceObserver((list) => {
                            const e = list.getEntries();
                            resolve({
                                origin: performance.timeOrigin,
                                loaded: nav.domContentLoadedEventEnd,
                                painted: e[e.length - 1].startTime,
                            });
                        }).observe({ type: "largest-contentful-paint", buffered: true });
                    }),
            );
            origins.push((times.origin - spawned) / 1000);
            loaded.push((times.origin + times.loaded - spawned) / 1000);
            painted.push((times.origin + times.painted - spawned) / 1000);
            await new Promise((r) => setTimeout(r, 1000)); // settle before reading memory
            psss.push(treePss(fresh.proc.pid));
            await fresh.close();
        }
        const line = (/** @type {number[]} */ xs) => `${f(median(xs))} (best ${f(Math.min(...xs))})`;
        console.log(
            `start to: the page's navigation ${line(origins)}, its modules run ${line(loaded)}, ` +
                `home painted ${line(painted)}; PSS home ${median(psss).toFixed(0)} MB`,
        );
    }

    if (only.has("memory")) {
        // What a user's window holds, in an app of its own and alone (another instance would share
        // its pages): the home view, one tab with a
        // terminal, then during and after a 1 GiB download in that tab's session.
        const fresh = await launchApp({ program: String(opts.program) });
        let p = await fresh.page("main");
        const saved = await saveKeyServers(fresh, p, [["memory", env.QL_SSHD_PORT]]);
        // The sidebar lists the saved server once the page has loaded again.
        await p.reload();
        p = await fresh.page("main");
        await new Promise((r) => setTimeout(r, 3000)); // settle: the app gives freed memory back
        const home = treePss(fresh.proc.pid);
        const id = saved.memory.id;
        const { sessionId } = await connectFromSidebar(p, id);
        await p.evaluate(async (id) => {
            const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
            // The output differs from the typed line, which the terminal echoes (and a prompt
            // that comes late may stand before the output on its line).
            await findTab(id).term.run("echo terminal-$((6 * 7))-ready\n");
        }, id);
        await waitFor(
            () =>
                p.evaluate(async (id) => {
                    const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                    const buffer = findTab(id).term.pane.term.buffer.active;
                    for (let i = 0; i < buffer.length; i++)
                        if (buffer.getLine(i).translateToString(true).endsWith("terminal-42-ready"))
                            return true;
                    return false;
                }, id),
            { what: "the terminal's output" },
        );
        await new Promise((r) => setTimeout(r, 3000));
        const withTab = treePss(fresh.proc.pid);
        const remote = path.join(work, "memory.bin");
        writeBig(remote, 1 << 30);
        chownSync(remote, owner.uid, owner.gid);
        const got = path.join(local, "memory-got.bin");
        let peak = withTab;
        const sampler = setInterval(() => (peak = Math.max(peak, treePss(fresh.proc.pid))), 100);
        const t0 = performance.now();
        await p.evaluate(
            (sessionId, remote, local) =>
                window.__QUILLON__.invoke("fs_download", {
                    sessionId,
                    remote,
                    local,
                    onProgress: new window.__QUILLON__.Channel(() => {}),
                }),
            sessionId,
            remote,
            got,
        );
        const seconds = (performance.now() - t0) / 1000;
        clearInterval(sampler);
        await new Promise((r) => setTimeout(r, 3000));
        const after = treePss(fresh.proc.pid);
        await fresh.close();
        rmSync(remote, { force: true });
        rmSync(got, { force: true });
        const signed = (/** @type {number} */ mb) => `${mb >= 0 ? "+" : ""}${mb.toFixed(0)}`;
        console.log(
            `PSS of a fresh app: home ${home.toFixed(0)} MB, one tab with a terminal ${withTab.toFixed(0)} MB; ` +
                `1 GiB download in it (${f(seconds)} s): peak ${peak.toFixed(0)} MB (${signed(peak - withTab)}), ` +
                `3 s after ${after.toFixed(0)} MB (${signed(after - withTab)})`,
        );
    }
    app = await launchApp({ program: String(opts.program) });
    page = await app.page("main");
    const servers = await saveKeyServers(app, page, [
        ["sftp", env.QL_SSHD_PORT],
        ["scp", env.QL_SSHD_NOSFTP_PORT],
    ]);
    /** @type {Record<string, string>} */
    const sessions = {};
    for (const mode of ["sftp", "scp"]) {
        const r = await app.invoke(page, "ssh_connect", { id: servers[mode].id });
        if (!r.ok) throw new Error(`connect ${mode}: ${r.error}`);
        sessions[mode] = r.value;
    }
    console.log(`PSS with the app connected (no tab): ${treePss(app.proc.pid).toFixed(0)} MB`);

    /**
     * Both footings of one case. `steps(session)` are the app's commands; `line(opts)` is
     * OpenSSH's command line with those ssh options.
     * @param {string} name @param {"sftp" | "scp"} mode
     * @param {(session: string) => [string, Record<string, unknown>][]} steps
     * @param {(sshOpts: string) => string} line @param {() => void} [reset]
     */
    async function both(name, mode, steps, line, reset) {
        const m = masters[mode];
        await compare(
            `warm ${name}`,
            () => runApp(steps(sessions[mode])),
            () => runOpenssh(line(m.opts), m.pid),
            reset,
        );
        await compare(
            `cold ${name}`,
            () =>
                runApp([
                    ["ssh_connect", { id: servers[mode].id }],
                    ...steps("$session"),
                    ["ssh_disconnect", { sessionId: "$session" }],
                ]),
            () => runOpenssh(line(baseOpts)),
            reset,
        );
    }

    const sizes = [Number(opts.mb) * 1048576, ...(opts.gib ? [1 << 30] : [])];
    for (const mode of /** @type {const} */ (["sftp", "scp"])) {
        if (!only.has(mode)) continue;
        const port = mode === "sftp" ? env.QL_SSHD_PORT : env.QL_SSHD_NOSFTP_PORT;
        for (const bytes of sizes) {
            const mb = bytes / 1048576;
            const remote = path.join(work, `big-${mb}.bin`);
            const localFile = path.join(local, `big-${mb}.bin`);
            writeBig(remote, bytes);
            chownSync(remote, owner.uid, owner.gid);
            writeBig(localFile, bytes);
            const got = path.join(local, "got.bin");
            const put = path.join(work, "put.bin");
            const tool =
                mode === "sftp"
                    ? {
                          get: (/** @type {string} */ o) =>
                              `echo ${q(`get ${remote} ${got}`)} | sftp ${o} -b - -P ${port} ${target} >/dev/null`,
                          put: (/** @type {string} */ o) =>
                              `echo ${q(`put ${localFile} ${put}`)} | sftp ${o} -b - -P ${port} ${target} >/dev/null`,
                      }
                    : {
                          get: (/** @type {string} */ o) =>
                              `scp -O ${o} -P ${port} ${target}:${q(remote)} ${q(got)}`,
                          put: (/** @type {string} */ o) =>
                              `scp -O ${o} -P ${port} ${q(localFile)} ${target}:${q(put)}`,
                      };
            const other = mode === "sftp" ? "sftp" : "scp -O";
            await both(
                `${mode} download ${mb} MiB vs ${other}`,
                mode,
                (s) => [["fs_download", { sessionId: s, remote, local: got }]],
                tool.get,
                () => rmSync(got, { force: true }),
            );
            await both(
                `${mode} upload ${mb} MiB vs ${other}`,
                mode,
                (s) => [["fs_upload", { sessionId: s, local: localFile, remote: put }]],
                tool.put,
                () => rmSync(put, { force: true }),
            );
            rmSync(remote, { force: true });
            rmSync(localFile, { force: true });
        }
    }

    if (only.has("tree")) {
        const files = Number(opts.files);
        const srcRemote = serverDir(path.join(work, "tree-src"));
        writeSmall(path.join(srcRemote, "small"), files, 1024);
        execFileSync("chown", ["-R", `${owner.uid}:${owner.gid}`, srcRemote]);
        writeSmall(path.join(local, "tree-src", "small"), files, 1024);
        const upDir = path.join(work, "tree-up");
        const downDir = path.join(local, "tree-down");
        await both(
            `folder upload ${files} x 1 KiB vs tar | ssh tar`,
            "sftp",
            (s) => [
                [
                    "fs_upload_tree",
                    { sessionId: s, locals: [path.join(local, "tree-src", "small")], remoteDir: upDir },
                ],
            ],
            (o) =>
                `tar c -C ${q(path.join(local, "tree-src"))} small | ssh ${o} -p ${env.QL_SSHD_PORT} ${target} tar x -C ${q(upDir)}`,
            () => {
                rmSync(upDir, { recursive: true, force: true });
                serverDir(upDir);
            },
        );
        await both(
            `folder download ${files} x 1 KiB vs ssh tar | tar`,
            "sftp",
            (s) => [
                [
                    "fs_download_tree",
                    { sessionId: s, remotes: [path.join(srcRemote, "small")], localDir: downDir },
                ],
            ],
            (o) =>
                `ssh ${o} -p ${env.QL_SSHD_PORT} ${target} tar c -C ${q(srcRemote)} small | tar x -C ${q(downDir)}`,
            () => {
                rmSync(downDir, { recursive: true, force: true });
                mkdirSync(downDir);
            },
        );
    }

    if (only.has("list")) {
        const entries = Number(opts.entries);
        const dir = serverDir(path.join(work, "many"));
        writeSmall(dir, entries, 0);
        execFileSync("chown", ["-R", `${owner.uid}:${owner.gid}`, dir]);
        await both(
            `fs_list ${entries} entries vs sftp ls -l`,
            "sftp",
            (s) => [["fs_list", { sessionId: s, path: dir }]],
            (o) => `echo ${q(`ls -l ${dir}`)} | sftp ${o} -b - -P ${env.QL_SSHD_PORT} ${target} >/dev/null`,
        );
    }
    if (only.has("relay")) {
        // A long link: the app's own session and an OpenSSH master both through the relay.
        const rtt = Number(opts["relay-ms"]);
        const relay = await startDelayRelay(env.QL_SSHD_PORT, rtt);
        closeRelay = relay.close;
        const [far] = Object.values(await saveKeyServers(app, page, [[`far-${rtt}`, relay.port]]));
        const farSession = await app.invoke(page, "ssh_connect", { id: far.id });
        if (!farSession.ok) throw new Error(`connect through the relay: ${farSession.error}`);
        const alias = `-o HostKeyAlias=${q(`[${env.QL_SSH_HOST}]:${env.QL_SSHD_PORT}`)}`;
        const master = openMaster(String(relay.port), alias);
        const bytes = Number(opts["relay-mb"]) * 1048576;
        const remote = path.join(work, "far.bin");
        writeBig(remote, bytes);
        chownSync(remote, owner.uid, owner.gid);
        const got = path.join(local, "far-got.bin");
        const name = `${rtt} ms link: sftp download ${opts["relay-mb"]} MiB vs sftp`;
        await compare(
            `warm ${name}`,
            () => runApp([["fs_download", { sessionId: farSession.value, remote, local: got }]]),
            () =>
                runOpenssh(
                    `echo ${q(`get ${remote} ${got}`)} | sftp ${master.opts} -b - -P ${relay.port} ${target} >/dev/null`,
                    master.pid,
                ),
            () => rmSync(got, { force: true }),
        );
        master.close();
        relay.close();
    }
    console.log(`PSS after the run: ${treePss(app.proc.pid).toFixed(0)} MB; load average at end: ${load()}`);
} finally {
    await app?.close();
    closeRelay();
    masters.sftp.close();
    masters.scp.close();
    rmSync(work, { recursive: true, force: true });
    rmSync(local, { recursive: true, force: true });
}
