// Launches the real Quillon executable under the test display with its DevTools endpoint on a
// free loopback port, and drives its pages with puppeteer-core.
import { execFileSync, spawn } from "node:child_process";
import {
    appendFileSync,
    chmodSync,
    mkdtempSync,
    mkdirSync,
    readdirSync,
    readFileSync,
    rmSync,
    symlinkSync,
    writeFileSync,
} from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import puppeteer from "puppeteer-core";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const buildDir = process.env.QL_BUILD_DIR || path.join(root, "build");
export const appPath = path.join(buildDir, "src", "quillon");
export const shotsDir = path.join(buildDir, "e2e-shots");
// A file that receives the app's stderr as it comes, to the end of the process: sanitizers
// report leaks when the process ends, after a test has seen it exit.
const stderrFile = process.env.QL_APP_STDERR;

/** @returns {Promise<number>} */
export function freePort() {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.once("error", reject);
        server.listen(0, "127.0.0.1", () => {
            const { port } = /** @type {net.AddressInfo} */ (server.address());
            server.close(() => resolve(port));
        });
    });
}

/** @typedef {import("puppeteer-core").Page} Page */

/**
 * What a command call made from a test gives: its JSON result, or its error text. The result
 * is the JSON the backend sent, unchecked; a test reads what it asserts on.
 * @template [T=any]
 * @typedef {{ ok: true, value: T, error?: undefined } | { ok: false, value?: undefined, error: string }} Invoked
 */

/**
 * Polls `probe` until it returns a truthy value or the deadline passes.
 * @template T
 * @param {() => Promise<T> | T} probe
 * @param {{timeout?: number, interval?: number, what?: string}} [options]
 * @returns {Promise<Exclude<T, null | undefined | false | "" | 0>>} the first truthy value
 */
export async function waitFor(probe, { timeout = 20000, interval = 50, what = "condition" } = {}) {
    const deadline = Date.now() + timeout;
    let lastError;
    for (;;) {
        try {
            const value = await probe();
            if (value) return /** @type {Exclude<T, null | undefined | false | "" | 0>} */ (value);
        } catch (e) {
            lastError = e;
        }
        if (Date.now() > deadline)
            throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError}` : ""}`);
        await new Promise((r) => setTimeout(r, interval));
    }
}

/**
 * Pids of `root` and all its descendants alive now (from /proc).
 * @param {number} root
 */
export function processTree(root) {
    /** @type {Map<number, number[]>} */
    const children = new Map();
    for (const name of readdirSync("/proc")) {
        if (!/^\d+$/.test(name)) continue;
        try {
            const stat = readFileSync(`/proc/${name}/stat`, "utf8");
            const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
            children.set(ppid, [...(children.get(ppid) ?? []), Number(name)]);
        } catch {
            // gone meanwhile
        }
    }
    const out = [root];
    for (let i = 0; i < out.length; i++) out.push(...(children.get(out[i]) ?? []));
    return out;
}

/**
 * Starts the app in a sandboxed home (its own config, profile and temp folders).
 * @param {{env?: Record<string, string | undefined>, program?: string}} [options] extra environment
 *     (undefined removes a variable); the executable to start, the build's by default
 */
export async function launchApp({ env = {}, program = appPath } = {}) {
    if (!process.env.DISPLAY) throw new Error("DISPLAY is not set: start the test fixtures first");
    const home = mkdtempSync(path.join(os.tmpdir(), "ql-e2e-"));
    for (const dir of ["config", "data", "cache", "tmp", "runtime"])
        mkdirSync(path.join(home, dir), { mode: 0o700 });
    const port = await freePort();
    /** @type {NodeJS.ProcessEnv} */
    const childEnv = {
        ...process.env,
        HOME: home,
        XDG_CONFIG_HOME: path.join(home, "config"),
        XDG_DATA_HOME: path.join(home, "data"),
        XDG_CACHE_HOME: path.join(home, "cache"),
        XDG_RUNTIME_DIR: path.join(home, "runtime"),
        TMPDIR: path.join(home, "tmp"),
        QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
        // Chromium refuses its sandbox as root; only the tests turn it off.
        QTWEBENGINE_DISABLE_SANDBOX: "1",
        QTWEBENGINE_CHROMIUM_FLAGS:
            "--disable-gpu --disable-background-networking --disable-component-update",
        // The main window checks for updates a few seconds after it starts: tests never reach
        // the real update server, only a closed local port or the server a test names.
        QL_UPDATE_ENDPOINT: "https://127.0.0.1:9/updates/stable/latest.json",
        ...env,
    };
    for (const [key, value] of Object.entries(env)) if (value === undefined) delete childEnv[key];

    if (stderrFile) appendFileSync(stderrFile, "");
    const proc = spawn(program, [], { env: childEnv, stdio: ["ignore", "pipe", "pipe"] });
    let output = "";
    proc.stdout.on("data", (d) => (output += d));
    proc.stderr.on("data", (d) => {
        output += d;
        if (stderrFile) appendFileSync(stderrFile, d);
    });
    const exited = new Promise((resolve) => proc.once("exit", (code, signal) => resolve({ code, signal })));

    const browserURL = `http://127.0.0.1:${port}`;
    /** @type {import("puppeteer-core").Browser} */
    let browser;
    try {
        await waitFor(
            async () => {
                if (proc.exitCode !== null)
                    throw new Error(`app exited early (${proc.exitCode}):\n${output}`);
                // A hung endpoint must not hold a probe past the deadline.
                const res = await fetch(`${browserURL}/json/version`, { signal: AbortSignal.timeout(2000) });
                return res.ok;
            },
            { what: "the DevTools endpoint" },
        );
        browser = await puppeteer.connect({ browserURL, defaultViewport: null });
    } catch (e) {
        // No test gets this app to close: it must not outlive the failed start (its pipes
        // would keep the test process waiting).
        proc.kill("SIGKILL");
        await exited;
        rmSync(home, { recursive: true, force: true });
        throw e;
    }

    const app = {
        proc,
        browser,
        home,
        exited,
        output: () => output,
        /** The page of the window with this label, once its bridge answers. */
        async page(label = "main") {
            return waitFor(
                async () => {
                    for (const target of browser.targets()) {
                        if (target.type() !== "page" || !target.url().startsWith("quillon://app/")) continue;
                        const page = await target.page();
                        if (!page) continue;
                        const ready = await page
                            .evaluate(async (want) => {
                                const api = window.__QUILLON__;
                                if (window.__QUILLON_LABEL__ !== want || !api) return false;
                                await api.invoke("local_is_dir", { paths: [] });
                                return true;
                            }, label)
                            .catch(() => false);
                        if (ready) return page;
                    }
                    return null;
                },
                { what: `window "${label}"` },
            );
        },
        /**
         * Calls a command in a page; resolves to {ok, value} or {ok: false, error}.
         * @template [T=any]
         * @param {Page} page
         * @param {string} name
         * @param {unknown} [args] any JSON value: tests also send malformed arguments
         * @returns {Promise<Invoked<T>>}
         */
        async invoke(page, name, args = {}) {
            const invoked = await page.evaluate(
                async (n, a) => {
                    try {
                        const api = window.__QUILLON__;
                        if (!api) throw new Error("the page has no bridge");
                        return { ok: true, value: await api.invoke(n, /** @type {object} */ (a)) };
                    } catch (e) {
                        return { ok: false, error: String(e) };
                    }
                },
                name,
                args,
            );
            return /** @type {Invoked<T>} */ (invoked);
        },
        /**
         * @param {Page} page
         * @param {string} name the file's name in the shots folder, without ".png"
         */
        async screenshot(page, name) {
            mkdirSync(shotsDir, { recursive: true });
            const file = path.join(shotsDir, `${name}.png`);
            await page.screenshot({ path: file });
            return file;
        },
        /**
         * @param {Page} page
         * @param {string} selector
         */
        async click(page, selector) {
            await page.waitForSelector(selector, { visible: true });
            await page.click(selector);
        },
        /**
         * @param {Page} page
         * @param {string} selector
         * @param {string} text
         */
        async type(page, selector, text) {
            await page.waitForSelector(selector, { visible: true });
            await page.type(selector, text);
        },
        async close() {
            browser.disconnect();
            if (proc.exitCode === null) proc.kill("SIGTERM");
            const timer = setTimeout(() => proc.kill("SIGKILL"), 5000);
            await exited;
            clearTimeout(timer);
            rmSync(home, { recursive: true, force: true });
        },
    };
    return app;
}

/**
 * The password the keyring holds for a server, or null when it holds none.
 * @param {string} id
 */
export function keyringPassword(id) {
    try {
        return execFileSync("secret-tool", ["lookup", "service", "quillon", "account", id], {
            encoding: "utf8",
        });
    } catch {
        return null; // no entry
    }
}

/** A desktop whose only application is a text editor that records the paths it gets. */
export function makeDesktop() {
    const root = mkdtempSync(path.join(os.tmpdir(), "ql-e2e-desktop-"));
    const log = path.join(root, "editor.log");
    const recorder = path.join(root, "record");
    writeFileSync(recorder, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> ${log}; done\n`);
    chmodSync(recorder, 0o755);
    mkdirSync(path.join(root, "share", "applications"), { recursive: true });
    writeFileSync(
        path.join(root, "share", "applications", "quillon-e2e-editor.desktop"),
        `[Desktop Entry]\nType=Application\nName=editor\nExec=${recorder} %f\nMimeType=text/plain;\n`,
    );
    writeFileSync(
        path.join(root, "share", "applications", "mimeapps.list"),
        "[Default Applications]\ntext/plain=quillon-e2e-editor.desktop\n",
    );
    symlinkSync("/usr/share/mime", path.join(root, "share", "mime"));
    mkdirSync(path.join(root, "etc"));
    return {
        root,
        log,
        env: {
            XDG_DATA_DIRS: path.join(root, "share"),
            XDG_CONFIG_DIRS: path.join(root, "etc"),
            XDG_CURRENT_DESKTOP: undefined,
        },
    };
}

/**
 * A TCP relay to the fixture's sshd whose connections a test can cut, as a server that drops
 * does: each side's end ends the other.
 * @returns {Promise<{ port: number, cut: () => void, close: () => void }>}
 */
export function startRelay() {
    /** @type {Set<net.Socket>} */
    const sockets = new Set();
    const server = net.createServer((client) => {
        const upstream = net.connect(Number(process.env.QL_SSHD_PORT), "127.0.0.1");
        for (const s of [client, upstream]) {
            sockets.add(s);
            s.on("error", () => {});
            s.on("close", () => sockets.delete(s));
        }
        client.pipe(upstream);
        upstream.pipe(client);
        client.on("close", () => upstream.destroy());
        upstream.on("close", () => client.destroy());
    });
    return new Promise((resolve) => {
        server.listen(0, "127.0.0.1", () => {
            const cut = () => {
                for (const s of sockets) s.destroy();
            };
            resolve({
                port: /** @type {net.AddressInfo} */ (server.address()).port,
                cut,
                close: () => {
                    cut();
                    server.close();
                },
            });
        });
    });
}

/**
 * Saves servers on the fixture host that log in with the fixture's ed25519 key, so nothing of
 * them goes into the shared keyring.
 * @param {Awaited<ReturnType<typeof launchApp>>} app
 * @param {Page} page
 * @param {[string, string | number | undefined][]} entries each server's name and port
 * @returns {Promise<Record<string, import("../../ui/js/foundation/api.js").Server>>} by name
 */
export async function saveKeyServers(app, page, entries) {
    /** @type {Record<string, import("../../ui/js/foundation/api.js").Server>} */
    const servers = {};
    for (const [name, port] of entries) {
        const saved = await app.invoke(page, "servers_save", {
            server: {
                id: "",
                name,
                host: "127.0.0.1",
                port: Number(port),
                user: process.env.QL_TEST_USER,
                auth: "key",
                keyPath: process.env.QL_KEY_ED25519,
            },
        });
        if (!saved.ok) throw new Error(`saving ${name}: ${saved.error}`);
        servers[name] = saved.value;
    }
    return servers;
}

/**
 * Answers the app's native file dialog of this title: waits for its window, focuses it, types
 * the text into its name field and presses Enter. The dialog is a real top-level window of the
 * app's process, so the X server is asked for it by title and process; the app's own windows
 * have other titles.
 * @param {Awaited<ReturnType<typeof launchApp>>} app
 * @param {string} title the dialog's exact title
 * @param {string} text a path, or several as the dialog takes them ("a" "b")
 */
export async function answerFileDialog(app, title, text) {
    // The window system may show the application's name after the title. Names are compared
    // here, not by xdotool's pattern, which does not take every non-ASCII letter.
    const names = [title, `${title} — Quillon`];
    const id = await waitFor(
        () => {
            let ids;
            try {
                ids = execFileSync(
                    "xdotool",
                    ["search", "--onlyvisible", "--pid", String(app.proc.pid), "--name", "."],
                    {
                        encoding: "utf8",
                    },
                );
            } catch {
                return null; // none yet: xdotool fails when nothing matches
            }
            for (const id of ids.trim().split("\n")) {
                const name = execFileSync("xdotool", ["getwindowname", id], { encoding: "utf8" }).trim();
                if (names.includes(name)) return id;
            }
            return null;
        },
        { what: `the dialog "${title}"` },
    );
    execFileSync("xdotool", ["windowfocus", "--sync", id]);
    execFileSync("xdotool", ["key", "--clearmodifiers", "ctrl+a"]);
    execFileSync("xdotool", ["type", "--delay", "2", text]);
    execFileSync("xdotool", ["key", "Return"]);
}

/**
 * The texts of the toasts the page shows now, oldest first.
 * @param {Page} page
 * @returns {Promise<string[]>}
 */
export const toasts = (page) =>
    page.$$eval("#toasts .toast > span", (els) => els.map((e) => e.textContent ?? ""));

/**
 * Removes every toast, so that later clicks and checks meet none.
 * @param {Page} page
 */
export const clearToasts = (page) =>
    page.evaluate(() => document.querySelector("#toasts")?.replaceChildren());

/**
 * Scrolls a row of the server's tab into view and gives a point inside its name cell.
 * @param {Page} page
 * @param {string} serverId
 * @param {string} name
 * @returns {Promise<{ x: number, y: number }>}
 */
export const rowPoint = (page, serverId, name) =>
    waitFor(
        () =>
            page.evaluate(
                async (id, wanted) => {
                    const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                    const list = findTab(id).list;
                    const index = list.rows.findIndex((/** @type {any} */ r) => r.name === wanted);
                    if (index < 0) return null;
                    list.reveal(index);
                    list.render(true);
                    const cell = list.rowsEl.querySelector(`.row[data-i="${index}"] .c-name`);
                    if (!cell) return null;
                    const box = cell.getBoundingClientRect();
                    return { x: box.left + Math.min(20, box.width / 2), y: box.top + box.height / 2 };
                },
                serverId,
                name,
            ),
        { what: `the row ${name}` },
    );

/**
 * Clicks the server in the sidebar and waits until its tab has listed its first folder.
 * @param {Page} page
 * @param {string} serverId
 * @param {number} [timeout] how long the connect may take, in ms
 * @returns {Promise<{ sessionId: string }>} the tab's session
 */
export async function connectFromSidebar(page, serverId, timeout = 60000) {
    await waitFor(() => page.click(`#server-list [data-id="${serverId}"] .srv-name`).then(() => true), {
        what: `a click on the server ${serverId}`,
    });
    return waitFor(
        () =>
            page.evaluate(async (id) => {
                const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                const found = findTab(id);
                return found && found.cwd !== "" ? { sessionId: String(found.sessionId) } : null;
            }, serverId),
        { what: `the tab of ${serverId}`, timeout },
    );
}

/**
 * Clicks the enabled entry of the open context menu with this label.
 * @param {Page} page
 * @param {string} label
 */
export async function chooseMenu(page, label) {
    const point = await waitFor(
        () =>
            page.evaluate((wanted) => {
                for (const item of document.querySelectorAll(".menu .menu-item")) {
                    if (item.firstChild?.textContent !== wanted) continue;
                    if (/** @type {HTMLButtonElement} */ (item).disabled) return null;
                    const box = item.getBoundingClientRect();
                    return { x: box.left + 20, y: box.top + box.height / 2 };
                }
                return null;
            }, label),
        { what: `the menu entry ${label}` },
    );
    await page.mouse.click(point.x, point.y);
}
