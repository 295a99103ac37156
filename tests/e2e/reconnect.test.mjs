// A server tab whose server goes away, in the real app against an sshd of the test's own (the
// shared fixture servers are never killed): killed while the tab lists a folder, runs a shell
// and downloads a file; stopped for longer than the keepalive rule allows, then continued;
// restarted on the same port. Each time the tab says the connection is lost, connects again by
// itself once the server answers, and comes back with its folder and selection, a terminal
// that offers a new shell, and the download to resume; nothing of the old session stays in
// the app's process.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import {
    chownSync,
    copyFileSync,
    existsSync,
    mkdirSync,
    readdirSync,
    readFileSync,
    readlinkSync,
    rmSync,
    statSync,
    writeFileSync,
} from "node:fs";
import net from "node:net";
import path from "node:path";
import { after, before, test } from "node:test";
import { retryPauseMs } from "../../ui/js/workspace/reconnect-rules.js";
import { freePort, launchApp, makeDesktop, saveKeyServers, waitFor } from "./harness.mjs";

const env = process.env;
const HOME = env.QL_TEST_HOME ?? "";
/** The keepalive rule of the app under test: a silent server is given up after about 3 s. */
const KEEPALIVE_MS = 1000;
const KEEPALIVE_MISSED = 2;
/** What the brief allows between the server answering again and the tab being back. */
const BACK_WITHIN_MS = 35_000;
/** Server to app bytes per second through the relay: a download takes seconds, not milliseconds. */
const RELAY_RATE = 6 * 1048576;

/**
 * @typedef {import("puppeteer-core").Page} Page
 */

/** @type {Awaited<ReturnType<typeof launchApp>>} */
let app;
/** @type {ReturnType<typeof makeDesktop>} */
let desktop;
/** @type {Page} */
let page;
/** @type {import("../../ui/js/foundation/api.js").Server} */
let server;
/** @type {OwnSshd} */
let sshd;
/** @type {{ port: number, close: () => void }} */
let relay;
let remoteDir = "";
let localDir = "";
const bigData = randomBytes(24 * 1048576 + 77);
/** @type {string[]} page errors, which no test expects */
const pageErrors = [];

/** An sshd of this test on a fixed port, in the fixture's SFTP server configuration. */
class OwnSshd {
    /** @param {string} dir */
    constructor(dir) {
        this.dir = dir;
        mkdirSync(dir, { recursive: true });
        this.config = path.join(dir, "sshd_config");
        copyFileSync(path.join(env.QL_FIXTURE_DIR ?? "", "sshd", "sftp", "sshd_config"), this.config);
        this.port = 0;
        /** @type {import("node:child_process").ChildProcess | null} */
        this.proc = null;
    }

    /**
     * Makes the next start present this one host key (a private key file) instead of the
     * fixture's keys.
     * @param {string} key
     */
    useHostKey(key) {
        const fixture = readFileSync(
            path.join(env.QL_FIXTURE_DIR ?? "", "sshd", "sftp", "sshd_config"),
            "utf8",
        );
        const lines = fixture.split("\n").filter((l) => !/^HostKey\s/.test(l));
        writeFileSync(this.config, [`HostKey ${key}`, ...lines].join("\n"));
    }

    /** @returns {number} the connections the running sshd has accepted so far */
    connections() {
        return (readFileSync(path.join(this.dir, "sshd.log"), "utf8").match(/Connection from /g) ?? [])
            .length;
    }

    /** Starts it (again) on its port; resolves once it accepts connections. */
    async start() {
        if (!this.port) this.port = await freePort();
        const log = path.join(this.dir, "sshd.log");
        writeFileSync(log, "");
        this.proc = spawn(
            "/usr/sbin/sshd",
            [
                "-D",
                "-f",
                this.config,
                "-o",
                `Port=${this.port}`,
                "-o",
                `PidFile=${path.join(this.dir, "pid")}`,
                "-E",
                log,
            ],
            { stdio: "ignore" },
        );
        await waitFor(() => readFileSync(log, "utf8").includes("Server listening"), {
            what: "the test's sshd to listen",
        });
    }

    /** @returns {number[]} the listener and every process it started (one per connection) */
    tree() {
        const pid = this.proc?.pid;
        if (!pid || !this.running()) return [];
        const rows = execFileSync("ps", ["-e", "-o", "pid=,ppid="], { encoding: "utf8" })
            .trim()
            .split("\n")
            .map((l) => l.trim().split(/\s+/).map(Number));
        const found = [pid];
        for (let i = 0; i < found.length; i++)
            for (const [child, parent] of rows)
                if (parent === found[i] && !found.includes(child)) found.push(child);
        return found;
    }

    running() {
        return this.proc !== null && this.proc.exitCode === null && this.proc.signalCode === null;
    }

    /** @param {NodeJS.Signals} signal */
    signal(signal) {
        for (const pid of this.tree()) {
            try {
                process.kill(pid, signal);
            } catch {
                // gone already
            }
        }
    }

    /**
     * Ends the listener and every connection's process with the signal; resolves once the
     * listener is gone.
     * @param {NodeJS.Signals} signal
     */
    async stop(signal) {
        const proc = this.proc;
        if (!proc || proc.exitCode !== null || proc.signalCode !== null) return;
        const ended = new Promise((resolve) => proc.once("exit", resolve));
        this.signal("SIGCONT");
        this.signal(signal);
        await ended;
    }
}

/**
 * A relay in front of the test's sshd that passes the server's bytes on at `RELAY_RATE`, as a
 * modest link does, so a download is still running when the server goes. Either side's end
 * ends the other, as with a direct connection.
 * @param {() => number} targetPort
 */
function pacedRelay(targetPort) {
    /** @type {Set<net.Socket>} */
    const sockets = new Set();
    const listener = net.createServer((client) => {
        const upstream = net.connect(targetPort(), "127.0.0.1");
        for (const s of [client, upstream]) {
            sockets.add(s);
            s.on("error", () => {});
            s.on("close", () => sockets.delete(s));
        }
        client.pipe(upstream);
        upstream.on("data", (chunk) => {
            upstream.pause();
            client.write(chunk);
            setTimeout(() => upstream.resume(), (chunk.length / RELAY_RATE) * 1000);
        });
        upstream.on("end", () => client.end());
        client.on("close", () => upstream.destroy());
        upstream.on("close", () => client.destroy());
    });
    return new Promise((resolve) => {
        listener.listen(0, "127.0.0.1", () =>
            resolve({
                port: /** @type {net.AddressInfo} */ (listener.address()).port,
                close: () => {
                    for (const s of sockets) s.destroy();
                    listener.close();
                },
            }),
        );
    });
}

/**
 * What a session holds in the app: its connection's I/O threads (named "ssh-io") and its
 * sockets. The task pool's and Qt's own threads and descriptors come and go with the load, so
 * they are left out.
 */
function resources() {
    const pid = app.proc.pid;
    const names = readdirSync(`/proc/${pid}/task`).map((t) => {
        try {
            return readFileSync(`/proc/${pid}/task/${t}/comm`, "utf8").trim();
        } catch {
            return ""; // the thread ended meanwhile
        }
    });
    const targets = readdirSync(`/proc/${pid}/fd`).map((fd) => {
        try {
            return readlinkSync(`/proc/${pid}/fd/${fd}`);
        } catch {
            return "";
        }
    });
    return {
        ioThreads: names.filter((n) => n === "ssh-io").length,
        sockets: targets.filter((t) => t.startsWith("socket:")).length,
    };
}

/** The server's tab as the test reads it. */
const tabState = () =>
    page.evaluate(async (id) => {
        const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
        const tab = findTab(id);
        if (!tab) return null;
        const found = tab.view.querySelector(".lost-bar");
        // No bar at all reads as a tab that never says it is lost.
        const bar = found instanceof HTMLElement ? found : document.createElement("div");
        if (!found) bar.hidden = true;
        /** @type {any[]} */
        const panes = tab.term.groups.flatMap((/** @type {any} */ g) => g.panes);
        return {
            sessionId: /** @type {string} */ (tab.sessionId),
            cwd: /** @type {string} */ (tab.cwd),
            selected: /** @type {string[]} */ (tab.list.selectedNames()),
            rows: /** @type {number} */ (tab.list.rows.length),
            lost: !bar.hidden,
            lostText: bar.hidden ? "" : (bar.textContent ?? ""),
            lostState: bar.dataset.state ?? "",
            attempts: /** @type {number} */ (tab.retries?.attempts ?? 0),
            panes: panes.map((p) => {
                const buffer = p.term.buffer.active;
                const lines = [];
                for (let i = 0; i < buffer.length; i++)
                    lines.push(buffer.getLine(i)?.translateToString(true) ?? "");
                return {
                    text: lines.join("\n"),
                    shell: p.shellId !== null,
                    notice: p.notice?.textContent ?? null,
                };
            }),
        };
    }, server.id);

/** @param {string} text */
/**
 * Types into a terminal pane of the tab.
 * @param {string} text
 * @param {number} [group] the terminal tab, in creation order
 */
const typeInPane = (text, group = 0) =>
    page.evaluate(
        async (id, text, group) => {
            const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
            await findTab(id).term.groups[group].panes[0].write(text);
        },
        server.id,
        text,
        group,
    );

/**
 * Runs a command on the server as the test user, outside the app.
 * @param {string} line
 */
const asTestUser = (line) =>
    execFileSync("runuser", ["-u", env.QL_TEST_USER ?? "", "--", "sh", "-c", line], { encoding: "utf8" });

/** The text a tmux session of the test user shows now. */
const tmuxScreen = (/** @type {string} */ name) => {
    try {
        return asTestUser(`tmux capture-pane -p -t '=${name}:'`);
    } catch {
        return "";
    }
};

/**
 * Starts downloading the file the way the tab's download does (a resumable SFTP transfer on
 * the tab's session), to `local`.
 * @param {string} remote
 * @param {string} local
 */
const startDownload = (remote, local) =>
    page.evaluate(
        async (id, remote, local, name) => {
            const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
            const { runTransfer } = await import(new URL("js/browser/transfers.js", location.href).href);
            const { api } = await import(new URL("js/foundation/api.js", location.href).href);
            const tab = findTab(id);
            void runTransfer(
                name,
                "down",
                tab.sessionId,
                (/** @type {any} */ channel) => api.fsDownload(tab.sessionId, remote, local, channel),
                { resumable: tab.transfers.resumable() },
            );
        },
        server.id,
        remote,
        local,
        path.basename(local),
    );

/** @returns {Promise<number>} the bytes the running download's row shows as done */
const downloadProgress = () =>
    page.evaluate(() => {
        const bar = document.querySelector("#transfers .tr:not(.done) progress");
        return bar instanceof HTMLProgressElement ? bar.value : 0;
    });

const toastTexts = () => page.$$eval("#toasts .toast > span", (els) => els.map((e) => e.textContent ?? ""));

before(async () => {
    desktop = makeDesktop();
    sshd = new OwnSshd(path.join(desktop.root, "sshd"));
    await sshd.start();
    relay = await pacedRelay(() => sshd.port);
    app = await launchApp({
        env: {
            ...desktop.env,
            LANG: "en_US.UTF-8",
            LANGUAGE: undefined,
            LC_ALL: undefined,
            QL_KEEPALIVE_INTERVAL_MS: String(KEEPALIVE_MS),
            QL_KEEPALIVE_MAX_MISSED: String(KEEPALIVE_MISSED),
        },
    });
    page = await app.page("main");
    page.on("pageerror", (e) => pageErrors.push(String(e)));
    ({ own: server } = await saveKeyServers(app, page, [["own", relay.port]]));
    // The sidebar reads the catalogue when the page starts.
    await page.reload();
    page = await app.page("main");
    page.on("pageerror", (e) => pageErrors.push(String(e)));

    remoteDir = path.join(HOME, `e2e-reconnect-${process.pid}`);
    mkdirSync(remoteDir, { recursive: true });
    writeFileSync(path.join(remoteDir, "big.bin"), bigData);
    for (const name of ["alpha.txt", "beta.txt", "gamma.txt"])
        writeFileSync(path.join(remoteDir, name), name);
    const owner = statSync(HOME);
    for (const name of ["", "big.bin", "alpha.txt", "beta.txt", "gamma.txt"])
        chownSync(path.join(remoteDir, name), owner.uid, owner.gid);
    localDir = path.join(app.home, "downloads");
    mkdirSync(localDir, { recursive: true });
});

after(async () => {
    await app?.close();
    relay?.close();
    await sshd?.stop("SIGKILL");
    if (remoteDir) rmSync(remoteDir, { recursive: true, force: true });
    if (desktop) rmSync(desktop.root, { recursive: true, force: true });
});

/**
 * Opens the server's tab in the test folder with two rows selected and a terminal open in it.
 */
async function openTab() {
    await page.evaluate(
        async (id, dir) => {
            const { connectServer } = await import(new URL("js/workspace/sidebar.js", location.href).href);
            const { api } = await import(new URL("js/foundation/api.js", location.href).href);
            const servers = await api.serversList();
            await connectServer(
                servers.find((/** @type {any} */ s) => s.id === id),
                dir,
            );
        },
        server.id,
        remoteDir,
    );
    await waitFor(async () => (await tabState())?.cwd === remoteDir, { what: "the tab in the test folder" });
    await page.evaluate(async (id) => {
        const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
        findTab(id).list.select(["alpha.txt", "gamma.txt"]);
    }, server.id);
    await page.click('[data-act="term"]');
    await waitFor(async () => (await tabState())?.panes[0]?.shell, { what: "the terminal's shell" });
    await typeInPane("echo before-$((6*7))\n");
    await waitFor(async () => (await tabState())?.panes[0]?.text.includes("before-42"), {
        what: "the shell's answer",
    });
}

/**
 * Starts a tmux session on the server and attaches to it from a second terminal tab, the way
 * the log view's attach does.
 * @param {string} name
 */
async function attachTmux(name) {
    asTestUser(`tmux new-session -d -s '${name}'`);
    await page.evaluate(
        async (id, name) => {
            const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
            const { attachCommand } = await import(new URL("js/insight/mux-sessions.js", location.href).href);
            await findTab(id).term.runInNewTab(attachCommand({ k: "tmux", id: name, name }));
        },
        server.id,
        name,
    );
    await typeInPane("echo attached-$((6*7))\n", 1);
    await waitFor(() => tmuxScreen(name).includes("attached-42"), { what: "the tmux session attached" });
}

/** Closes the server's tab, ending its session. */
const closeTab = () =>
    page.evaluate(async (id) => {
        const { findTab, closeTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
        const tab = findTab(id);
        if (tab) closeTab(tab);
    }, server.id);

/**
 * @typedef {object} Fault
 * @property {string} name
 * @property {() => Promise<void>} cut makes the server go away
 * @property {() => Promise<void>} restore makes it answer again
 * @property {RegExp} reason the reason the tab shows
 */

/** @type {Fault[]} */
const faults = [
    {
        name: "sshd killed",
        cut: () => sshd.stop("SIGKILL"),
        restore: () => sshd.start(),
        reason: /./,
    },
    {
        name: "sshd stopped past the keepalive rule",
        cut: async () => sshd.signal("SIGSTOP"),
        restore: async () => sshd.signal("SIGCONT"),
        reason: /stopped answering keepalives/,
    },
    {
        name: "sshd restarted on the same port",
        cut: () => sshd.stop("SIGTERM"),
        restore: () => sshd.start(),
        reason: /./,
    },
];

for (const fault of faults) {
    test(`${fault.name}: the tab comes back by itself with its folder, selection, terminal and download`, async (t) => {
        // A failed case leaves no tab behind for the next.
        t.after(async () => {
            if (!t.passed)
                console.log(JSON.stringify({ state: await tabState(), toasts: await toastTexts() }));
            await closeTab();
            await page.evaluate(() => document.querySelector("#toasts")?.replaceChildren());
            try {
                asTestUser(`tmux kill-session -t '=ql-reconnect-${process.pid}-${faults.indexOf(fault)}'`);
            } catch {
                // none was started
            }
            // The next case meets a running server.
            sshd.signal("SIGCONT");
            if (!sshd.running()) await sshd.start();
        });
        await openTab();
        const tmux = `ql-reconnect-${process.pid}-${faults.indexOf(fault)}`;
        await attachTmux(tmux);
        // Back to the first terminal tab, where the new shell is offered.
        await page.evaluate(async (id) => {
            const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
            const drawer = findTab(id).term;
            drawer.select(drawer.groups[0]);
        }, server.id);
        const before = await tabState();
        assert.ok(before);
        assert.deepEqual(before.selected, ["alpha.txt", "gamma.txt"]);
        // The session's I/O threads and sockets with the tab's session, its shell and a listing,
        // once a transfer has run, so what a transfer starts on first use is counted too.
        const warm = path.join(localDir, `warm-${Date.now()}.txt`);
        await startDownload(path.join(remoteDir, "alpha.txt"), warm);
        await waitFor(() => existsSync(warm), { what: "the warm-up download" });
        const baseline = resources();

        const local = path.join(localDir, `big-${Date.now()}.bin`);
        await startDownload(path.join(remoteDir, "big.bin"), local);
        await waitFor(async () => (await downloadProgress()) > 1048576, { what: "the download under way" });
        await fault.cut();

        const lost = await waitFor(
            async () => {
                const state = await tabState();
                return state?.lost ? state : null;
            },
            { what: "the tab to show the connection lost", timeout: 30_000 },
        );
        assert.match(lost.lostText, /connection lost/);
        assert.match(lost.lostText, fault.reason);
        // The old session is gone from the backend at once.
        const gone = await app.invoke(page, "ssh_exec", { sessionId: before.sessionId, cmd: "true" });
        assert.equal(gone.ok, false);
        assert.equal(gone.error, "session not found (disconnected?)");
        await waitFor(
            async () => (await tabState())?.panes[0]?.text.includes("The shell ended with the connection."),
            {
                what: "the terminal to say its shell ended",
            },
        );
        assert.equal((await tabState())?.panes.length, 2, "the panes stay");
        // The download was cut part of the way and is kept for a resume.
        await waitFor(async () => (await toastTexts()).some((t) => t.startsWith(path.basename(local))), {
            what: "the download's failure",
        });
        const partial = path.join(localDir, `.${path.basename(local)}.ql-part-resume`);
        assert.ok(existsSync(partial), "a partial file to continue");
        assert.ok(statSync(partial).size > 0 && statSync(partial).size < bigData.length);

        if (fault.name === "sshd killed") {
            // While nothing answers, the tab keeps trying and says so: the screenshots.
            await waitFor(
                async () => {
                    const state = await tabState();
                    return state && state.attempts >= 1 && state.lostState === "waiting";
                },
                { what: "a failed retry", timeout: 30_000 },
            );
            for (const scheme of ["light", "dark"]) {
                await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
                await app.screenshot(page, `reconnecting-${scheme}`);
            }
            await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
        }

        await fault.restore();
        const answering = Date.now();
        const back = await waitFor(
            async () => {
                const state = await tabState();
                return state && !state.lost && state.sessionId !== before.sessionId && state.rows > 0
                    ? state
                    : null;
            },
            { what: "the tab back on a new session", timeout: BACK_WITHIN_MS },
        );
        assert.ok(Date.now() - answering <= BACK_WITHIN_MS);
        assert.equal(back.cwd, remoteDir);
        assert.deepEqual(back.selected, ["alpha.txt", "gamma.txt"]);

        // The terminal offers a new shell in the tab's folder.
        await waitFor(async () => (await tabState())?.panes[0]?.notice?.includes("New shell"), {
            what: "the offer of a new shell",
        });
        if (fault.name === "sshd killed") {
            for (const scheme of ["light", "dark"]) {
                await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
                await app.screenshot(page, `reconnected-${scheme}`);
            }
            await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
        }
        await page.click(".term-new-shell");
        await waitFor(async () => (await tabState())?.panes[0]?.shell, { what: "the new shell" });
        await typeInPane("echo after-$((6*7)) in $(pwd)\n");
        await waitFor(async () => (await tabState())?.panes[0]?.text.includes(`after-42 in ${remoteDir}`), {
            what: "the new shell's answer in the tab's folder",
        });

        // The pane attached to the tmux session attached again by itself.
        await waitFor(async () => (await tabState())?.panes[1]?.shell, { what: "the tmux pane's new shell" });
        await typeInPane("echo reattached-$((6*7))\n", 1);
        await waitFor(() => tmuxScreen(tmux).includes("reattached-42"), {
            what: "the tmux session attached again",
        });

        // The cut download is offered for resuming, and continues to the whole file.
        const resume = await waitFor(
            () =>
                page.evaluate(() => {
                    for (const t of document.querySelectorAll("#toasts .toast")) {
                        if (!t.textContent?.includes("cut by the lost connection")) continue;
                        const button = t.querySelector(".toast-action");
                        if (button instanceof HTMLElement) {
                            button.click();
                            return true;
                        }
                    }
                    return false;
                }),
            { what: "the cut download's resume" },
        );
        assert.ok(resume);
        await waitFor(() => existsSync(local) && statSync(local).size === bigData.length, {
            what: "the resumed download",
            timeout: 60_000,
        });
        assert.ok(readFileSync(local).equals(bigData), "the resumed download is the file");
        assert.ok(!existsSync(partial));

        // Nothing of the old session is left: the counts come back to those with one session.
        assert.ok(baseline.ioThreads >= 1, `the session's I/O thread is seen: ${JSON.stringify(baseline)}`);
        await waitFor(
            () => {
                const now = resources();
                return now.ioThreads <= baseline.ioThreads && now.sockets <= baseline.sockets;
            },
            { what: `I/O threads and sockets back to ${JSON.stringify(baseline)}`, timeout: 90_000 },
        );

        assert.deepEqual(pageErrors, []);
    });
}

/**
 * What `ssh-keygen -lf` prints for a public key file: its fingerprint and type.
 * @param {string} file
 */
function keygen(file) {
    const out = execFileSync("ssh-keygen", ["-lf", file], { encoding: "utf8" }).trim();
    const match = /^\d+ (SHA256:\S+) .*\((\S+)\)$/.exec(out);
    assert.ok(match, out);
    return { fingerprint: match[1], type: match[2] };
}

/** @param {string} file a public key file @returns {string} its type and key, as known_hosts holds them */
const publicKey = (file) => readFileSync(file, "utf8").split(" ").slice(0, 2).join(" ");

/** The changed-key review in the server's tab, as a person reads it; null when there is none. */
const tabReview = () =>
    page.evaluate(async (id) => {
        const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
        const view = findTab(id)?.view.querySelector(".host-key-view");
        if (!(view instanceof HTMLElement) || view.offsetParent === null) return null;
        return {
            text: view.innerText,
            old: view.querySelector(".hk-old .hk-fp")?.textContent,
            oldType: view.querySelector(".hk-old .hk-type")?.textContent,
            new: view.querySelector(".hk-new .hk-fp")?.textContent,
            newType: view.querySelector(".hk-new .hk-type")?.textContent,
            line: view.querySelector(".hk-line")?.textContent,
            buttons: [...view.querySelectorAll(".modal-actions button")].map((b) => b.textContent),
        };
    }, server.id);

/** @returns {string} the app's known_hosts */
const knownHostsPath = () => path.join(app.home, ".ssh", "known_hosts");

/**
 * Restarts the test's sshd on its port with another host key while the tab is open, and waits
 * for the tab's retries to stop on the changed key with the review shown in the tab.
 * @param {string} recordedPub the key the app's known_hosts holds for the server (public file)
 * @param {string} presentedKey the key the restarted server presents (private file)
 * @returns the known_hosts text and its server line's number (1-based) before the change, and
 *     the review shown
 */
async function restartWithKey(recordedPub, presentedKey) {
    await openTab();
    const before = await tabState();
    assert.ok(before);
    // Lines around the server's, which trusting the new key must leave as they are.
    const hostText = `[127.0.0.1]:${relay.port}`;
    const recorded = readFileSync(knownHostsPath(), "utf8")
        .split(/(?<=\n)/)
        .filter((l) => l.startsWith(`${hostText} `));
    assert.deepEqual(recorded, [`${hostText} ${publicKey(recordedPub)}\n`]);
    const kept = [`# kept as it is\n`, `other.example ${publicKey(`${env.QL_KEY_ED25519}.pub`)}\n`];
    const lines = [...kept, recorded[0], `later.example ${publicKey(`${env.QL_KEY_RSA}.pub`)} note`];
    writeFileSync(knownHostsPath(), lines.join(""));

    await sshd.stop("SIGTERM");
    sshd.useHostKey(presentedKey);
    await sshd.start();

    const stopped = await waitFor(
        async () => {
            const state = await tabState();
            return state?.lostState === "stopped" ? state : null;
        },
        { what: "the tab's retries to stop on the changed key", timeout: 60_000 },
    );
    assert.match(stopped.lostText, /connection lost/);
    assert.match(stopped.lostText, /HOST KEY CHANGED/);
    const review = await waitFor(tabReview, { what: "the review in the tab", timeout: 30_000 });
    return { lines, line: kept.length + 1, stopped, review, sessionId: before.sessionId };
}

/**
 * Whether the tab's retries are over: stopped, with no attempt due.
 * @returns {Promise<{ state: string, timer: boolean, dueAt: number | null, attempts: number }>}
 */
const retriesNow = () =>
    page.evaluate(async (id) => {
        const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
        const retries = findTab(id).retries;
        return {
            state: retries?.state ?? "none",
            timer: retries?.timer !== null,
            dueAt: retries?.dueAt ?? null,
            attempts: retries?.attempts ?? 0,
        };
    }, server.id);

test("sshd restarted with another host key: the retries stop, the tab shows the review, trusting replaces the line and the tab comes back", async (t) => {
    const keyDir = path.join(desktop.root, "rekey");
    mkdirSync(keyDir, { recursive: true });
    const newKey = path.join(keyDir, "ssh_host_ed25519_key");
    rmSync(newKey, { force: true });
    rmSync(`${newKey}.pub`, { force: true });
    execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-C", "", "-f", newKey]);
    const oldPub = String(env.QL_HOST_KEY_ED25519_PUB);
    const oldFp = keygen(oldPub);
    const newFp = keygen(`${newKey}.pub`);
    assert.notEqual(oldFp.fingerprint, newFp.fingerprint);
    t.after(async () => {
        if (!t.passed) console.log(JSON.stringify({ state: await tabState(), toasts: await toastTexts() }));
        await closeTab();
        await page.evaluate(() => document.querySelector("#toasts")?.replaceChildren());
        if (!sshd.running()) await sshd.start();
    });

    const { lines, line, stopped, review, sessionId } = await restartWithKey(oldPub, newKey);
    assert.equal(review.old, oldFp.fingerprint);
    assert.equal(review.oldType, oldFp.type);
    assert.equal(review.new, newFp.fingerprint);
    assert.equal(review.newType, newFp.type);
    assert.equal(review.line, lines[line - 1].trimEnd());
    assert.match(review.text, new RegExp(`~/\\.ssh/known_hosts, line ${line}:`));
    assert.deepEqual(review.buttons, ["Close", "Trust the new key"]);
    for (const scheme of ["light", "dark"]) {
        await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
        await app.screenshot(page, `rekey-review-${scheme}`);
    }
    await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);

    // No attempt is due, and none comes in the time the next one of the schedule would have.
    const over = await retriesNow();
    assert.deepEqual(over, { state: "stopped", timer: false, dueAt: null, attempts: stopped.attempts });
    const connections = sshd.connections();
    await new Promise((resolve) => setTimeout(resolve, retryPauseMs(over.attempts) + 2000));
    assert.equal(sshd.connections(), connections, "no connect after the retries stopped");
    assert.equal((await retriesNow()).attempts, over.attempts);
    assert.equal(readFileSync(knownHostsPath(), "utf8"), lines.join(""), "nothing trusted yet");

    await page.click(".view:not([hidden]) [data-hk-trust]");
    await page.waitForSelector(".modal .btn.danger[data-ok]", { visible: true });
    await page.click(".modal .btn.danger[data-ok]");
    const back = await waitFor(
        async () => {
            const state = await tabState();
            return state && !state.lost && state.sessionId !== sessionId && state.rows > 0 ? state : null;
        },
        { what: "the tab back on a new session", timeout: BACK_WITHIN_MS },
    );
    assert.equal(back.cwd, remoteDir);
    assert.equal(await tabReview(), null, "the review is gone");
    // The status bar showed the old session's key until the new session's is known.
    const want = `${newFp.type} ${newFp.fingerprint}`;
    await waitFor(
        async () =>
            (await page.$eval(".view:not([hidden]) .hostkey-status", (el) => el.textContent ?? "")) === want,
        { what: `the status bar to show ${want}` },
    );

    const expected = [...lines];
    expected[line - 1] = `[127.0.0.1]:${relay.port} ${publicKey(`${newKey}.pub`)}\n`;
    assert.equal(readFileSync(knownHostsPath(), "utf8"), expected.join(""));
    assert.deepEqual(pageErrors, []);
});

test("sshd restarted with another host key, then with the recorded one again: Reconnect brings the tab back without the review", async (t) => {
    t.after(async () => {
        if (!t.passed) console.log(JSON.stringify({ state: await tabState(), toasts: await toastTexts() }));
        await closeTab();
        await page.evaluate(() => document.querySelector("#toasts")?.replaceChildren());
        if (!sshd.running()) await sshd.start();
    });
    // The first case left the app trusting its new key; the fixture's own key is the change now.
    const recorded = path.join(desktop.root, "rekey", "ssh_host_ed25519_key");
    const other = path.join(env.QL_FIXTURE_DIR ?? "", "sshd", "sftp", "ssh_host_ed25519_key");
    const { lines, review, sessionId } = await restartWithKey(`${recorded}.pub`, other);
    assert.equal(review.new, keygen(`${other}.pub`).fingerprint);

    // The server's own key is back before the user decided; the lost bar's button connects.
    await sshd.stop("SIGTERM");
    sshd.useHostKey(recorded);
    await sshd.start();
    await page.click(".view:not([hidden]) .lost-retry");
    await waitFor(
        async () => {
            const state = await tabState();
            return state && !state.lost && state.sessionId !== sessionId && state.rows > 0;
        },
        { what: "the tab back on a new session", timeout: BACK_WITHIN_MS },
    );
    assert.equal(await tabReview(), null, "no review of a key the server no longer presents");
    assert.equal(readFileSync(knownHostsPath(), "utf8"), lines.join(""));
    assert.deepEqual(pageErrors, []);
});

test("sshd restarted with another host key: the review's Close closes the tab and trusts nothing", async (t) => {
    t.after(async () => {
        if (!t.passed) console.log(JSON.stringify({ state: await tabState(), toasts: await toastTexts() }));
        await closeTab();
        await page.evaluate(() => document.querySelector("#toasts")?.replaceChildren());
        if (!sshd.running()) await sshd.start();
    });
    // The first case left the app trusting the new key; the fixture's own key is the change now.
    const recordedPub = path.join(desktop.root, "rekey", "ssh_host_ed25519_key.pub");
    const original = path.join(env.QL_FIXTURE_DIR ?? "", "sshd", "sftp", "ssh_host_ed25519_key");
    const { lines, review } = await restartWithKey(recordedPub, original);
    assert.equal(review.old, keygen(recordedPub).fingerprint);
    assert.equal(review.new, keygen(`${original}.pub`).fingerprint);

    await page.click(".view:not([hidden]) [data-hk-close]");
    await waitFor(async () => (await tabState()) === null, { what: "the tab to close" });
    assert.equal(await page.$(".host-key-view"), null);
    assert.equal(readFileSync(knownHostsPath(), "utf8"), lines.join(""));
    assert.deepEqual(pageErrors, []);
});
