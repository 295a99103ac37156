// Comparing a server's folder with a local one through the real app (compare_folders from the
// page, with a real channel, as the comparison dialog calls it) next to `rsync -rlni --delete`
// over a warm OpenSSH master connection to the same server: two trees of --files files (100
// folders) that differ in 100. Both server modes, by time and size and by content
// (`--checksum`), on loopback and through a relay that holds every chunk back for half of a
// --relay-ms round trip each way. Prints the medians, the best, and the ratio Quillon / rsync.
//
// Needs the fixtures' environment. Options: --rounds N (default 3), --files N (default 10000),
// --relay-ms N (default 25), --only a,b (cases: sftp, shell, content, relay), --program PATH.
import { execFileSync, spawnSync } from "node:child_process";
import { chownSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { parseArgs } from "node:util";
import { requireFixtureEnv, startDelayRelay } from "./bench-env.mjs";
import { appPath, launchApp, saveKeyServers } from "../tests/e2e/harness.mjs";

requireFixtureEnv(["QL_SSHD_PORT", "QL_SSHD_NOSFTP_PORT", "QL_TEST_USER", "QL_TEST_HOME", "QL_KEY_ED25519"]);
const env = /** @type {Record<string, string>} */ (process.env);
const { values: opts } = parseArgs({
    options: {
        rounds: { type: "string", default: "3" },
        files: { type: "string", default: "10000" },
        "relay-ms": { type: "string", default: "25" },
        only: { type: "string", default: "sftp,shell,content,relay" },
        program: { type: "string", default: appPath },
    },
});
const rounds = Number(opts.rounds);
const files = Number(opts.files);
const only = new Set(String(opts.only).split(","));

const q = (/** @type {string} */ s) => `'${s.replaceAll("'", "'\\''")}'`;
const host = env.QL_SSH_HOST || "127.0.0.1";
const target = `${env.QL_TEST_USER}@${host}`;
const baseOpts = `-q -o BatchMode=yes -o UserKnownHostsFile=${q(env.QL_KNOWN_HOSTS)} -i ${q(env.QL_KEY_ED25519)}`;

/** A master connection to the server on `port`, opened before any timing. */
function openMaster(/** @type {string} */ port, extra = "") {
    const socket = path.join(os.tmpdir(), `ql-compare-bench-${process.pid}-${port}`);
    execFileSync("sh", [
        "-c",
        `ssh ${baseOpts} ${extra} -p ${port} -M -S ${q(socket)} -o ControlPersist=yes -fN ${target}`,
    ]);
    return {
        ssh: `ssh ${baseOpts} ${extra} -p ${port} -o ControlPath=${q(socket)}`,
        close: () => spawnSync("ssh", ["-q", "-S", socket, "-O", "exit", target]),
    };
}

/** rsync's itemised differences of the server's `remote` against `local`: lines and seconds. */
function runRsync(
    /** @type {string} */ ssh,
    /** @type {string} */ remote,
    /** @type {string} */ local,
    checksum = false,
) {
    const start = performance.now();
    const r = spawnSync(
        "rsync",
        [
            "-rlni",
            ...(checksum ? ["--checksum"] : []),
            "--delete",
            "-e",
            ssh,
            `${target}:${remote}/`,
            `${local}/`,
        ],
        { encoding: "utf8", maxBuffer: 1 << 28 },
    );
    const wall = (performance.now() - start) / 1000;
    if (r.status !== 0) throw new Error(`rsync failed (${r.status}): ${r.stderr}`);
    return { wall, lines: r.stdout.split("\n").filter((l) => l !== "").length };
}

const median = (/** @type {number[]} */ xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const f = (/** @type {number} */ x) => x.toFixed(3);

// ---- the trees: the server's (the test user's, on this machine) and a local copy ----

const work = path.join(env.QL_TEST_HOME, `compare-bench-${process.pid}`);
const remote = path.join(work, "tree");
const local = path.join(os.tmpdir(), `ql-compare-bench-${process.pid}`, "tree");
const owner = (() => {
    const id = execFileSync("id", [env.QL_TEST_USER], { encoding: "utf8" });
    return { uid: Number(/uid=(\d+)/.exec(id)?.[1]), gid: Number(/gid=(\d+)/.exec(id)?.[1]) };
})();

function makeTrees() {
    const perFolder = Math.ceil(files / 100);
    for (let d = 0; d < 100; d++) {
        mkdirSync(path.join(remote, `d${d}`), { recursive: true });
        for (let i = 0; i < perFolder && d * perFolder + i < files; i++)
            writeFileSync(path.join(remote, `d${d}`, `f${i}.txt`), `file ${d}/${i}\n`);
    }
    execFileSync("chown", ["-R", `${owner.uid}:${owner.gid}`, work]);
    mkdirSync(path.dirname(local), { recursive: true });
    execFileSync("cp", ["-a", remote, local]);
    // 100 differences: 40 changed, 30 only on the server, 30 only here.
    for (let d = 0; d < 40; d++) writeFileSync(path.join(local, `d${d}`, "f0.txt"), "changed here, longer\n");
    for (let d = 40; d < 70; d++) rmSync(path.join(local, `d${d}`, "f1.txt"));
    for (let d = 70; d < 100; d++) writeFileSync(path.join(local, `d${d}`, "extra.txt"), "only here\n");
}

/** @type {Awaited<ReturnType<typeof launchApp>>} */
let app;
/** @type {import("puppeteer-core").Page} */
let page;

/** compare_folders from the page: seconds (timed in the page) and the rows it listed. */
async function runApp(/** @type {string} */ sessionId, content = false) {
    const request = { here: { sessionId, path: remote }, there: { sessionId: null, path: local }, content };
    return page.evaluate(async (request) => {
        const api = window.__QUILLON__;
        const t0 = performance.now();
        const out = await api.invoke("compare_folders", { request, onProgress: new api.Channel() });
        return { wall: (performance.now() - t0) / 1000, lines: /** @type {any} */ (out).rows.length };
    }, request);
}

/**
 * Runs both sides `rounds` times, alternating, and prints one line.
 * @param {string} name
 * @param {() => Promise<{ wall: number, lines: number }>} quillon
 * @param {() => { wall: number, lines: number }} rsync
 */
async function race(name, quillon, rsync) {
    const a = [];
    const b = [];
    for (let i = 0; i < rounds; i++) {
        a.push(await quillon());
        b.push(rsync());
    }
    const aw = median(a.map((r) => r.wall));
    const bw = median(b.map((r) => r.wall));
    console.log(
        `${name.padEnd(40)} quillon ${f(aw)} (best ${f(Math.min(...a.map((r) => r.wall)))}) rows ${a[0].lines}` +
            ` | rsync -rlni ${f(bw)} (best ${f(Math.min(...b.map((r) => r.wall)))}) lines ${b[0].lines}` +
            ` | ratio ${(aw / bw).toFixed(2)}`,
    );
}

const load = () =>
    os
        .loadavg()
        .map((x) => x.toFixed(2))
        .join(" ");
console.log(`load average at start: ${load()}; rounds ${rounds}; ${files} files; median (best) seconds`);
rmSync(work, { recursive: true, force: true });
makeTrees();
/** @type {(() => void)[]} */
const closers = [];
try {
    app = await launchApp({ program: String(opts.program) });
    page = await app.page("main");
    const servers = await saveKeyServers(app, page, [
        ["sftp", env.QL_SSHD_PORT],
        ["shell", env.QL_SSHD_NOSFTP_PORT],
    ]);
    /** @param {string} id */
    const connect = async (id) => {
        const r = await app.invoke(page, "ssh_connect", { id });
        if (!r.ok) throw new Error(`connect: ${r.error}`);
        return /** @type {string} */ (r.value);
    };
    for (const mode of /** @type {const} */ (["sftp", "shell"])) {
        if (!only.has(mode)) continue;
        const port = mode === "sftp" ? env.QL_SSHD_PORT : env.QL_SSHD_NOSFTP_PORT;
        const master = openMaster(port);
        closers.push(master.close);
        const session = await connect(servers[mode].id);
        await race(
            `warm ${mode}: by time and size`,
            () => runApp(session),
            () => runRsync(master.ssh, remote, local),
        );
        if (only.has("content"))
            await race(
                `warm ${mode}: by content`,
                () => runApp(session, true),
                () => runRsync(master.ssh, remote, local, true),
            );
    }
    if (only.has("relay")) {
        const rtt = Number(opts["relay-ms"]);
        for (const [mode, port] of [
            ["sftp", env.QL_SSHD_PORT],
            ["shell", env.QL_SSHD_NOSFTP_PORT],
        ]) {
            const relay = await startDelayRelay(port, rtt);
            closers.push(relay.close);
            const [far] = Object.values(
                await saveKeyServers(app, page, [[`far-${mode}-${rtt}`, relay.port]]),
            );
            const session = await connect(far.id);
            const master = openMaster(String(relay.port), `-o HostKeyAlias=${q(`[${host}]:${port}`)}`);
            closers.push(master.close);
            await race(
                `${rtt} ms link, warm ${mode}: time and size`,
                () => runApp(session),
                () => runRsync(master.ssh, remote, local),
            );
        }
    }
    console.log(`load average at end: ${load()}`);
} finally {
    await app?.close();
    for (const close of closers) close();
    rmSync(work, { recursive: true, force: true });
    rmSync(path.dirname(local), { recursive: true, force: true });
}
