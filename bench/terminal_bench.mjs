// Terminal benchmark through the real app: shell output drawn by a terminal pane next to the
// rate the backend's shell channel delivers it, the page's worst timer lateness meanwhile, and
// keystroke-to-echo time through the page next to OpenSSH's `ssh -tt` over a warm master
// connection. Needs the fixtures' environment (bench/run.sh provides it). Prints median and
// best of several runs, and their ratios.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { requireFixtureEnv } from "./bench-env.mjs";
import { launchApp } from "../tests/e2e/harness.mjs";

const env = process.env;
requireFixtureEnv([
    "QL_SSHD_PORT",
    "QL_SSH_HOST",
    "QL_TEST_USER",
    "QL_KEY_ED25519",
    "QL_KNOWN_HOSTS",
    "DISPLAY",
]);
const RUNS = Number(env.QL_BENCH_RUNS || 3);
const ECHO_SAMPLES = Number(env.QL_BENCH_ECHOES || 100);
// Keys are typed this many ms apart, as a fast typist does; closer keys wait for the frame the
// previous echo painted, which takes up to ~20 ms under the test display's software rendering.
const ECHO_GAP_MS = Number(env.QL_BENCH_ECHO_GAP_MS || 50);
// 37.5 MB of zeros in base64: 50 MB of text in lines of 76 characters.
const FLOOD_INPUT = Number(env.QL_BENCH_FLOOD_INPUT || 37_500_000);
// The marker is typed with a break in it, so only the command's output matches it.
const FLOOD = `head -c ${FLOOD_INPUT} /dev/zero | base64; echo FLOOD""-DONE\n`;
const MARKER = "FLOOD-DONE";

/** @param {number[]} v */
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
/** @param {number[]} v @param {boolean} [high] the best is the highest value */
const best = (v, high = false) => (high ? Math.max(...v) : Math.min(...v));
/** @param {number} x */
const f = (x) => x.toFixed(x < 10 ? 3 : 1);

const app = await launchApp();
const page = await app.page("main");

/** Connects the fixture's server with key authentication; the page keeps the session. */
const sessionId = await page.evaluate(
    async (host, port, user, keyPath) => {
        const q = window.__QUILLON__;
        /** @type {{ id: string }} */
        const saved = await q.invoke("servers_save", {
            server: { id: "", name: "bench", host, port, user, auth: "key", keyPath },
        });
        return /** @type {string} */ (await q.invoke("ssh_connect", { id: saved.id }));
    },
    env.QL_SSH_HOST ?? "",
    Number(env.QL_SSHD_PORT),
    env.QL_TEST_USER ?? "",
    env.QL_KEY_ED25519 ?? "",
);

// One way for every run to mount a drawer of the session in a view of its own, shown.
await page.evaluate(() => {
    /** @type {HTMLElement} */ (document.querySelector("#home")).hidden = true;
    /** @param {string} sessionId */
    /** @type {any} */ (window).__benchDrawer = async (sessionId) => {
        const { TerminalDrawer } = await import("./js/workspace/terminal-drawer.js");
        const view = document.createElement("div");
        view.style.cssText = "display:flex;flex-direction:column;flex:1;min-height:0";
        view.innerHTML = '<div style="flex:1"></div><div></div><div></div>';
        /** @type {HTMLElement} */ (document.querySelector("#views")).append(view);
        const drawer = new TerminalDrawer(sessionId, view.children[2], view.children[1]);
        await drawer.show();
        return { drawer, view };
    };
});

/**
 * The backend channel alone: a plain `shell_open` whose channel counts bytes; seconds from the
 * command's write to the marker's arrival, and the bytes received.
 */
async function channelRun() {
    return page.evaluate(
        async (sessionId, flood, marker) => {
            const q = window.__QUILLON__;
            let bytes = 0;
            let tail = "";
            /** @type {(v?: unknown) => void} */
            let seen = () => {};
            /** @type {string} */
            let want = "";
            const decoder = new TextDecoder();
            const channel = new q.Channel((/** @type {Uint8Array} */ chunk) => {
                bytes += chunk.length;
                tail = (tail + decoder.decode(chunk.subarray(Math.max(0, chunk.length - 64)))).slice(-128);
                if (want && tail.includes(want)) seen();
            });
            /** @type {string} */
            const shellId = await q.invoke("shell_open", { sessionId, cols: 200, rows: 50, onData: channel });
            /** @param {string} text */
            const type = (text) =>
                q.invoke("shell_write", { shellId, data: Array.from(new TextEncoder().encode(text)) });
            /** @param {string} m */
            const until = (m) =>
                new Promise((resolve) => {
                    want = m;
                    seen = resolve;
                    if (tail.includes(m)) resolve(undefined);
                });
            await type("stty -echo; PS1=''; echo RE\"\"ADY\n");
            await until("READY");
            bytes = 0;
            tail = "";
            const start = performance.now();
            await type(flood);
            await until(marker);
            const seconds = (performance.now() - start) / 1000;
            const received = bytes;
            await q.invoke("shell_close", { shellId });
            channel.close();
            return { seconds, bytes: received };
        },
        sessionId,
        FLOOD,
        MARKER,
    );
}

/**
 * A terminal pane of a drawer: seconds from the command's write to the marker in xterm's
 * buffer, the bytes that passed, and the worst lateness of a 50 ms timer meanwhile.
 */
async function terminalRun() {
    return page.evaluate(
        async (sessionId, flood, marker) => {
            const { drawer, view } = await /** @type {any} */ (window).__benchDrawer(sessionId);
            const pane = drawer.pane;
            const term = pane.term;
            /** @param {string} m */
            const shows = (m) => {
                const b = term.buffer.active;
                for (let i = Math.max(0, b.length - term.rows - 2); i < b.length; i++) {
                    if (b.getLine(i)?.translateToString(true) === m) return true;
                }
                return false;
            };
            /** @param {string} m */
            const until = (m) =>
                new Promise((resolve) => {
                    if (shows(m)) return resolve(undefined);
                    const sub = term.onWriteParsed(() => {
                        if (!shows(m)) return;
                        sub.dispose();
                        resolve(undefined);
                    });
                });
            await pane.write("stty -echo; PS1=''; clear; echo RE\"\"ADY\n");
            await until("READY");
            let bytes = 0;
            const channel = pane.channel;
            const deliver = channel.onmessage;
            channel.onmessage = (/** @type {Uint8Array} */ chunk) => {
                bytes += chunk.length;
                deliver(chunk);
            };
            let worst = 0;
            let expected = performance.now() + 50;
            const timer = setInterval(() => {
                const now = performance.now();
                worst = Math.max(worst, now - expected);
                expected = now + 50;
            }, 50);
            const start = performance.now();
            await pane.write(flood);
            await until(marker);
            const seconds = (performance.now() - start) / 1000;
            clearInterval(timer);
            drawer.dispose();
            view.remove();
            return { seconds, bytes, worstLateMs: worst };
        },
        sessionId,
        FLOOD,
        MARKER,
    );
}

/**
 * The page's own part: the same amount of output pushed in 4 KB pieces (as the shell's
 * output mostly comes) straight into a pane's output path, without the backend and the bridge.
 */
async function emulatorRun(/** @type {number} */ bytes) {
    return page.evaluate(
        async (sessionId, total) => {
            const { drawer, view } = await /** @type {any} */ (window).__benchDrawer(sessionId);
            const pane = drawer.pane;
            const line = new TextEncoder().encode(`${"A".repeat(76)}\r\n`);
            const piece = new Uint8Array(4096);
            for (let i = 0; i < piece.length; i++) piece[i] = line[i % line.length];
            let worst = 0;
            let expected = performance.now() + 50;
            const timer = setInterval(() => {
                const now = performance.now();
                worst = Math.max(worst, now - expected);
                expected = now + 50;
            }, 50);
            const start = performance.now();
            // All of it at once: it waits in the pane and goes into the emulator as it parses.
            for (let left = total; left > 0; left -= piece.length) pane.output.push(piece.slice());
            await new Promise((resolve) => {
                const sub = pane.term.onWriteParsed(() => {
                    if (pane.output.held > 0 || pane.output.inSink > 0) return;
                    sub.dispose();
                    resolve(undefined);
                });
            });
            const seconds = (performance.now() - start) / 1000;
            clearInterval(timer);
            drawer.dispose();
            view.remove();
            return { seconds, bytes: total, worstLateMs: worst };
        },
        sessionId,
        bytes,
    );
}

/** Keystroke to echo through the page: a key typed into xterm.js until its echo is parsed. */
async function pageEcho() {
    return page.evaluate(
        async (sessionId, samples, gap) => {
            const { drawer, view } = await /** @type {any} */ (window).__benchDrawer(sessionId);
            const term = drawer.pane.term;
            await drawer.pane.write("PS1=''; stty echo -icanon; clear; echo RE\"\"ADY; cat >/dev/null\n");
            await new Promise((resolve) => {
                const ready = () => {
                    const b = term.buffer.active;
                    for (let i = 0; i < b.length; i++)
                        if (b.getLine(i)?.translateToString(true) === "READY") return true;
                    return false;
                };
                if (ready()) return resolve(undefined);
                const sub = term.onWriteParsed(() => {
                    if (!ready()) return;
                    sub.dispose();
                    resolve(undefined);
                });
            });
            /** @type {number[]} */
            const times = [];
            for (let i = 0; i < samples; i++) {
                const before = term.buffer.active.cursorX + term.buffer.active.cursorY * 100000;
                const start = performance.now();
                await new Promise((resolve) => {
                    const sub = term.onWriteParsed(() => {
                        const now = term.buffer.active.cursorX + term.buffer.active.cursorY * 100000;
                        if (now === before) return;
                        sub.dispose();
                        resolve(undefined);
                    });
                    // As a key press reaches xterm.js: its data event, then the pane's write.
                    term.input(String.fromCharCode(97 + (i % 26)), true);
                });
                times.push(performance.now() - start);
                await new Promise((r) => setTimeout(r, gap));
            }
            drawer.dispose();
            view.remove();
            return times;
        },
        sessionId,
        ECHO_SAMPLES,
        ECHO_GAP_MS,
    );
}

/** OpenSSH's options for the fixture: key, known hosts, no questions. */
const sshOptions = [
    "-q",
    "-o",
    "BatchMode=yes",
    "-o",
    `UserKnownHostsFile=${env.QL_KNOWN_HOSTS}`,
    "-i",
    env.QL_KEY_ED25519 ?? "",
    "-p",
    env.QL_SSHD_PORT ?? "",
];
const target = `${env.QL_TEST_USER}@${env.QL_SSH_HOST}`;

/** Keystroke to echo through `ssh -tt` on a warm master connection, driven over pipes. */
async function sshEcho(/** @type {string} */ socket, /** @type {number} */ gap) {
    const ssh = spawn("ssh", [...sshOptions, "-S", socket, "-tt", target], {
        stdio: ["pipe", "pipe", "ignore"],
    });
    let tail = "";
    /** @type {((text: string) => void) | null} */
    let watcher = null;
    ssh.stdout.on("data", (d) => {
        tail = (tail + d.toString("latin1")).slice(-4096);
        watcher?.(tail);
    });
    /** @param {(text: string) => boolean} test */
    const until = (test) =>
        new Promise((resolve) => {
            if (test(tail)) return resolve(undefined);
            watcher = (t) => {
                if (!test(t)) return;
                watcher = null;
                resolve(undefined);
            };
        });
    ssh.stdin.write("PS1=''; stty echo -icanon; echo RE\"\"ADY; cat >/dev/null\n");
    await until((t) => t.includes("READY"));
    /** @type {number[]} */
    const times = [];
    for (let i = 0; i < ECHO_SAMPLES; i++) {
        const key = String.fromCharCode(97 + (i % 26));
        tail = "";
        const start = performance.now();
        const seen = until((t) => t.includes(key));
        ssh.stdin.write(key);
        await seen;
        times.push(performance.now() - start);
        await new Promise((r) => setTimeout(r, gap));
    }
    ssh.kill("SIGTERM");
    return times;
}

const masterDir = mkdtempSync(path.join(os.tmpdir(), "ql-bench-term-"));
const socket = path.join(masterDir, "master");
try {
    /** @type {{ seconds: number, bytes: number }[]} */
    const channel = [];
    /** @type {{ seconds: number, bytes: number, worstLateMs: number }[]} */
    const terminal = [];
    /** @type {{ seconds: number, bytes: number, worstLateMs: number }[]} */
    const emulator = [];
    for (let i = 0; i < RUNS; i++) {
        channel.push(await channelRun());
        terminal.push(await terminalRun());
        emulator.push(await emulatorRun(terminal[i].bytes));
    }
    const emulatorRates = emulator.map((r) => r.bytes / 1e6 / r.seconds);
    const channelRates = channel.map((r) => r.bytes / 1e6 / r.seconds);
    const termRates = terminal.map((r) => r.bytes / 1e6 / r.seconds);
    const late = terminal.map((r) => r.worstLateMs);
    const mb = (terminal[0].bytes / 1e6).toFixed(1);
    console.log(
        `shell output, ${mb} MB (${RUNS} runs, median / best): terminal ${f(median(termRates))} / ` +
            `${f(best(termRates, true))} MB/s, backend channel ${f(median(channelRates))} / ` +
            `${f(best(channelRates, true))} MB/s, ratio ${(median(termRates) / median(channelRates)).toFixed(2)} / ` +
            `${(best(termRates, true) / best(channelRates, true)).toFixed(2)}`,
    );
    console.log(
        `the page's part alone (output pushed into a pane in 4 KB pieces, no backend): ` +
            `${f(median(emulatorRates))} / ${f(best(emulatorRates, true))} MB/s, 50 ms timer at worst ` +
            `${f(median(emulator.map((r) => r.worstLateMs)))} / ${f(best(emulator.map((r) => r.worstLateMs)))} ms late`,
    );
    console.log(
        `50 ms timer during the flood, worst lateness (median / best of runs): ${f(median(late))} / ${f(best(late))} ms`,
    );

    // The master goes to the background and keeps its output open: no pipes to wait on.
    execFileSync("ssh", [...sshOptions, "-M", "-S", socket, "-o", "ControlPersist=yes", "-fN", target], {
        stdio: "ignore",
    });
    const ours = await pageEcho();
    const theirs = await sshEcho(socket, ECHO_GAP_MS);
    console.log(
        `keystroke echo (${ECHO_SAMPLES} keys ${ECHO_GAP_MS} ms apart, median / best): page ${f(median(ours))} / ${f(best(ours))} ms, ` +
            `ssh -tt ${f(median(theirs))} / ${f(best(theirs))} ms, added ${f(median(ours) - median(theirs))} / ` +
            `${f(best(ours) - best(theirs))} ms, ratio ${(median(ours) / median(theirs)).toFixed(2)}`,
    );
} finally {
    try {
        execFileSync("ssh", ["-q", "-S", socket, "-O", "exit", target], { stdio: "ignore" });
    } catch {
        // no master was started
    }
    rmSync(masterDir, { recursive: true, force: true });
    await app.close();
}
