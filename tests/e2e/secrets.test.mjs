// Secrets stay secret and the page takes nothing from elsewhere, in the real app against the
// fixture's sshd: after sessions with a saved password and with a key passphrase (and with
// wrong ones), a terminal, listings, transfers, the status probe, the settings and the log
// view, no secret is in any file the app wrote, its output, any answer the page got or the
// page's state. A page of another origin in the app's view gets no answer from the bridge, and
// names that hold remote <img>/<script> tags are shown as text without a request leaving.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launchApp, waitFor } from "./harness.mjs";

const env = process.env;
const nonce = `${process.pid}${Date.now()}`;
// Wrong secrets are secrets too: a failed login must not echo what was typed.
const WRONG_PASSWORD = `WrongPw${nonce}`;
const WRONG_PASSPHRASE = `WrongPhrase${nonce}`;
const SECRETS = [env.QL_TEST_PASSWORD ?? "", env.QL_KEY_PASSPHRASE ?? "", WRONG_PASSWORD, WRONG_PASSPHRASE];

/**
 * Each secret as it could be found: plain, in UTF-16 (browser storage) and in Base64.
 * @param {string} secret
 */
const forms = (secret) => [
    Buffer.from(secret, "utf8"),
    Buffer.from(secret, "utf16le"),
    Buffer.from(Buffer.from(secret).toString("base64").replace(/=+$/, "")),
];

/** @param {string} dir @returns {string[]} every file below it */
function filesBelow(dir) {
    /** @type {string[]} */
    const out = [];
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
        const full = path.join(dir, entry.name);
        if (entry.isDirectory()) out.push(...filesBelow(full));
        else if (entry.isFile()) out.push(full);
    }
    return out;
}

/**
 * Where a secret is found in these named pieces of data.
 * @param {[string, Buffer][]} pieces
 */
function secretsIn(pieces) {
    const found = [];
    for (const [where, data] of pieces) {
        for (const [i, secret] of SECRETS.entries()) {
            if (forms(secret).some((form) => data.includes(form))) found.push(`secret ${i} in ${where}`);
        }
    }
    return found;
}

describe("secrets and the page's origin", () => {
    /** @type {Awaited<ReturnType<typeof launchApp>>} */
    let app;
    /** @type {import("puppeteer-core").Page} */
    let main;
    /** requests the local HTTP server saw */
    const requests = /** @type {string[]} */ ([]);
    /** @type {http.Server} */
    let web;
    let webPort = 0;
    /** every answer the test got from the app */
    const seen = /** @type {unknown[]} */ ([]);
    const local = mkdtempSync(path.join(os.tmpdir(), "ql-secrets-"));
    const remoteDir = `/tmp/ql-secrets-${nonce}`;

    /** @param {string} name @param {unknown} [args] */
    async function call(name, args) {
        const answer = await app.invoke(main, name, args);
        seen.push(answer);
        return answer;
    }

    /** @param {Record<string, unknown>} server @param {string} password */
    async function save(server, password) {
        const saved = await call("servers_save", {
            server: {
                id: "",
                host: "127.0.0.1",
                port: Number(env.QL_SSHD_PORT),
                user: env.QL_TEST_USER,
                ...server,
            },
            password,
        });
        assert.ok(saved.ok, saved.error);
        return /** @type {string} */ (saved.value.id);
    }

    before(async () => {
        web = http.createServer((req, res) => {
            requests.push(`${req.method} ${req.url}`);
            res.end("");
        });
        await new Promise((resolve) => web.listen(0, "127.0.0.1", () => resolve(null)));
        webPort = /** @type {import("node:net").AddressInfo} */ (web.address()).port;
        app = await launchApp();
        main = await app.page("main");
    });
    after(async () => {
        await app?.close();
        web?.close();
        rmSync(local, { recursive: true, force: true });
        rmSync(remoteDir, { recursive: true, force: true });
    });

    test("no password or passphrase in files, output, answers or the page after a full session", async () => {
        const passwordId = await save({ name: "by password", auth: "password" }, env.QL_TEST_PASSWORD ?? "");
        const keyId = await save(
            { name: "by passphrase", auth: "key", keyPath: env.QL_KEY_ENCRYPTED },
            env.QL_KEY_PASSPHRASE ?? "",
        );
        const wrongPasswordId = await save({ name: "wrong password", auth: "password" }, WRONG_PASSWORD);
        const wrongKeyId = await save(
            { name: "wrong passphrase", auth: "key", keyPath: env.QL_KEY_ENCRYPTED },
            WRONG_PASSPHRASE,
        );
        // The sidebar lists what was saved once the page loads again.
        await main.reload();
        main = await app.page("main");
        // Every event the backend sends a page, kept for the search.
        await main.evaluate(() => {
            const got = /** @type {unknown[]} */ ([]);
            /** @type {any} */ (window).__seenEvents = got;
            for (const name of ["edit-synced", "fs-changed", "open-settings", "desktop-drag", "xdrag"])
                window.__QUILLON__.listen(name, (/** @type {unknown} */ payload) =>
                    got.push([name, payload]),
                );
        });
        for (const id of [wrongPasswordId, wrongKeyId]) {
            const refused = await call("ssh_connect", { id });
            assert.equal(refused.ok, false);
            assert.equal((await call("server_status", { id })).ok, true);
        }
        assert.equal((await call("servers_list")).ok, true);

        /** @type {string[]} */
        const sessions = [];
        for (const id of [passwordId, keyId]) {
            const status = await call("server_status", { id });
            assert.equal(status.value.online, true, JSON.stringify(status));
            const connected = await call("ssh_connect", { id });
            assert.ok(connected.ok, connected.error);
            sessions.push(connected.value);
        }
        const [sessionId] = sessions;
        assert.ok((await call("fs_mkdir", { sessionId, path: remoteDir })).ok);
        writeFileSync(path.join(local, "up.txt"), "payload\n");
        const transfer = (/** @type {string} */ name, /** @type {Record<string, unknown>} */ args) =>
            main.evaluate(
                (n, a) => {
                    const q = window.__QUILLON__;
                    return q.invoke(n, { ...a, onProgress: new q.Channel() }).then(
                        (v) => ({ ok: true, value: v }),
                        (e) => ({ ok: false, error: String(e) }),
                    );
                },
                name,
                args,
            );
        for (const [name, args] of /** @type {[string, Record<string, unknown>][]} */ ([
            ["fs_upload", { sessionId, local: path.join(local, "up.txt"), remote: `${remoteDir}/up.txt` }],
            [
                "fs_download",
                { sessionId, remote: `${remoteDir}/up.txt`, local: path.join(local, "down.txt") },
            ],
        ])) {
            const done = /** @type {{ok: boolean, error?: string}} */ (await transfer(name, args));
            seen.push(done);
            assert.ok(done.ok, done.error);
        }
        assert.equal(readFileSync(path.join(local, "down.txt"), "utf8"), "payload\n");
        for (const id of sessions) {
            const listed = await call("fs_list", { sessionId: id, path: remoteDir });
            assert.ok(listed.ok, listed.error);
        }
        // A terminal: what it printed is part of what the page saw.
        const printed = await main.evaluate(async (id) => {
            const q = window.__QUILLON__;
            let text = "";
            const decoder = new TextDecoder();
            const onData = new q.Channel((/** @type {any} */ m) => {
                if (m instanceof Uint8Array) text += decoder.decode(m, { stream: true });
            });
            const shellId = await q.invoke("shell_open", { sessionId: id, cols: 80, rows: 24, onData });
            await q.invoke("shell_write", {
                shellId,
                data: [...new TextEncoder().encode("echo ok-$((40+2))\n")],
            });
            for (let i = 0; i < 600 && !text.includes("ok-42"); i++)
                await new Promise((r) => setTimeout(r, 50));
            await q.invoke("shell_close", { shellId });
            return text;
        }, sessionId);
        seen.push(printed);
        assert.match(printed, /ok-42/);

        // The page's own views: the server's tab with its listing and log view, and the settings.
        await waitFor(() => main.click(`#server-list [data-id="${passwordId}"] .srv-name`).then(() => true), {
            what: "a click on the server",
        });
        await waitFor(
            () =>
                main.evaluate(async (id) => {
                    const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                    return Boolean(findTab(id)?.cwd);
                }, passwordId),
            { what: "the tab's first listing", timeout: 30000 },
        );
        await main.evaluate(async (id) => {
            const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
            await findTab(id).showLogs({ source: "sys", oomOnly: false });
        }, passwordId);
        await main.waitForSelector(
            ".view:not([hidden]) .log-view .log-row, .view:not([hidden]) .log-view .log-note",
        );
        await main.click("#settings-btn");
        await main.waitForSelector(".settings-form");
        await main.keyboard.press("Escape");
        for (const id of sessions) seen.push(await call("ssh_disconnect", { sessionId: id }));

        const pageState = await main.evaluate(() => {
            /** @param {Storage} s */
            const dump = (s) => Object.fromEntries(Object.keys(s).map((k) => [k, s.getItem(k)]));
            return JSON.stringify({
                local: dump(localStorage),
                session: dump(sessionStorage),
                html: document.documentElement.outerHTML,
                text: document.body.innerText,
                inputs: [...document.querySelectorAll("input")].map((i) => i.value),
                events: /** @type {any} */ (window).__seenEvents,
            });
        });
        /** @type {[string, Buffer][]} */
        const pieces = [
            ["the page's state", Buffer.from(pageState)],
            ["the app's output", Buffer.from(app.output())],
            ["the answers", Buffer.from(JSON.stringify(seen))],
        ];
        const written = filesBelow(app.home);
        for (const file of written) pieces.push([path.relative(app.home, file), readFileSync(file)]);
        assert.ok(
            written.some((f) => f.endsWith("servers.json")),
            "the catalogue was written",
        );
        assert.deepEqual(secretsIn(pieces), []);
        console.log(
            `secrets searched in ${written.length} files, the output, ${seen.length} answers and the page`,
        );
        // The search finds what it looks for: the same secrets are in the keyring's answers.
        assert.deepEqual(secretsIn([["a probe", Buffer.from(`x${SECRETS[0]}x`)]]), ["secret 0 in a probe"]);
    });

    test("a page of another origin gets no answer from the bridge, in the view or in a frame", async () => {
        const foreignFile = path.join(local, "foreign.html");
        writeFileSync(foreignFile, "<!doctype html><title>foreign</title>");

        /**
         * Tries the bridge from a frame in the web channel's own messages (no script of ours
         * is needed there, and none could run under the page's policy): a command that answers
         * at once, one that saves a server named `serverName`, and a window service.
         * @param {import("puppeteer-core").Frame} frame
         * @param {string} serverName
         */
        const reach = (frame, serverName) =>
            frame.evaluate(
                (name) =>
                    new Promise((resolve) => {
                        const transport = /** @type {any} */ (window).qt?.webChannelTransport;
                        if (!transport) return resolve("no transport");
                        const send = (/** @type {object} */ m) => transport.send(JSON.stringify(m));
                        const ids = [900001, 900002, 900003];
                        /** @type {number | undefined} */
                        let settled;
                        transport.onmessage = (/** @type {{data: any}} */ message) => {
                            const data =
                                typeof message.data === "string" ? JSON.parse(message.data) : message.data;
                            if (data.type === 10 && data.id === 1) {
                                // The published objects: connect to "settled", call "invoke".
                                const [object, meta] = Object.entries(data.data)[0];
                                const index = (
                                    /** @type {[string, number][]} */ list,
                                    /** @type {string} */ n,
                                ) => list.find((m) => m[0] === n)?.[1];
                                settled = index(meta.signals, "settled");
                                send({ type: 7, object, signal: settled });
                                const invoke = index(meta.methods, "invoke");
                                const server = {
                                    id: "",
                                    name,
                                    host: "h",
                                    port: 22,
                                    user: "u",
                                    auth: "agent",
                                };
                                for (const [i, [command, args]] of /** @type {[string, object][]} */ ([
                                    ["local_is_dir", { paths: ["/"] }],
                                    ["servers_save", { server }],
                                    ["shell|temp_dir", {}],
                                ]).entries()) {
                                    send({
                                        type: 6,
                                        object,
                                        method: invoke,
                                        args: [ids[i], command, JSON.stringify(args)],
                                        id: 2 + i,
                                    });
                                }
                                // local_is_dir answers on the call's own turn: long before this.
                                setTimeout(() => resolve("no answer"), 3000);
                            } else if (
                                data.type === 1 &&
                                data.signal === settled &&
                                ids.includes(data.args?.[0])
                            ) {
                                resolve("answered");
                            }
                        };
                        send({ type: 3, id: 1 });
                    }),
                serverName,
            );
        const names = /** @type {string[]} */ ([]);
        const outcomes = /** @type {Record<string, string>} */ ({});

        // The probe works: from the app's own page it is answered and saves its server. It takes
        // over the page's transport, so the page loads again after it.
        const control = `control ${nonce}`;
        assert.equal(await reach(main.mainFrame(), control), "answered");
        await main.reload();
        main = await app.page("main");

        // The view itself is never taken to another origin.
        for (const [origin, url] of [
            ["data:", "data:text/html,<title>foreign</title>"],
            ["file:", `file://${foreignFile}`],
        ]) {
            await main.goto(url, { timeout: 15000 }).catch(() => null);
            if (main.url().startsWith("quillon://app/")) {
                outcomes[origin] = "navigation refused";
            } else {
                names.push(`view ${origin} ${nonce}`);
                outcomes[origin] = await reach(main.mainFrame(), names[names.length - 1]);
                assert.notEqual(outcomes[origin], "answered", `a ${origin} page reached the commands`);
                await main.goto("quillon://app/").catch(() => null);
            }
        }
        main = await app.page("main");

        // A frame inside the app's page: the policy keeps data: frames out; a srcdoc frame is
        // let in, and gets no answer either.
        await main.evaluate(() => {
            for (const src of ["data:text/html,<title>framed</title>"]) {
                const frame = document.createElement("iframe");
                frame.src = src;
                document.body.append(frame);
            }
            const srcdoc = document.createElement("iframe");
            srcdoc.srcdoc = "<title>framed</title>";
            document.body.append(srcdoc);
        });
        await waitFor(() => main.frames().length >= 2, { what: "the frames" });
        for (const [i, frame] of main.frames().entries()) {
            if (frame === main.mainFrame()) continue;
            names.push(`frame ${i} ${nonce}`);
            const got = await reach(frame, names[names.length - 1]).catch((e) => `no script: ${e}`);
            outcomes[`frame ${frame.url()}`] = got;
            assert.notEqual(got, "answered", `a frame of ${frame.url()} reached the commands`);
        }
        await main.evaluate(() => document.querySelectorAll("iframe").forEach((f) => f.remove()));

        const list = await call("servers_list");
        assert.ok(list.ok);
        const saved = list.value.map((/** @type {{name: string}} */ s) => s.name);
        assert.ok(saved.includes(control), "the probe's own server is missing");
        for (const name of names) assert.ok(!saved.includes(name), `${name} saved a server`);
        console.log(`other origins: ${JSON.stringify(outcomes)}`);
    });

    test("names holding remote <img> and <script> tags show as text and fetch nothing", async () => {
        // A name holds no "/": "http:host:port" is still a remote address to a browser.
        const tags = [
            `<img src=http:127.0.0.1:${webPort}?img-${nonce}>`,
            `<script src=http:127.0.0.1:${webPort}?script-${nonce}>`,
            `<iframe src=http:127.0.0.1:${webPort}?frame>`,
            `<link rel=stylesheet href=http:127.0.0.1:${webPort}?css>`,
        ];
        const id = /** @type {{id: string, name: string}[]} */ ((await call("servers_list")).value).find(
            (s) => s.name === "by passphrase",
        )?.id;
        const { value: sessionId } = await call("ssh_connect", { id });
        const dir = `${remoteDir}/tags`;
        assert.ok((await call("fs_mkdir", { sessionId, path: dir })).ok);
        for (const [i, tag] of tags.entries()) {
            assert.ok((await call("fs_mkdir", { sessionId, path: `${dir}/plain-${i}` })).ok);
            const renamed = await call("fs_rename", {
                sessionId,
                from: `${dir}/plain-${i}`,
                to: `${dir}/${tag}`,
            });
            assert.ok(renamed.ok, renamed.error);
        }
        await waitFor(() => main.click(`#server-list [data-id="${id}"] .srv-name`).then(() => true), {
            what: "a click on the server",
        });
        await waitFor(
            () =>
                main.evaluate(async (serverId) => {
                    const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                    return Boolean(findTab(serverId)?.cwd);
                }, id),
            { what: "the tab's first listing", timeout: 30000 },
        );
        await main.evaluate(
            async (serverId, d) => {
                const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                return findTab(serverId).go(d);
            },
            id,
            dir,
        );
        const shown = tags;
        await waitFor(
            () => main.evaluate((names) => names.every((n) => document.body.innerText.includes(n)), shown),
            { what: "the names shown as text" },
        );
        const injected = await main.evaluate(() => ({
            imgs: [...document.querySelectorAll("img")].map((i) => i.src).filter((s) => s.startsWith("http")),
            scripts: [...document.querySelectorAll("script")]
                .map((s) => s.src)
                .filter((s) => s.startsWith("http")),
            frames: document.querySelectorAll("iframe").length,
        }));
        assert.deepEqual(injected, { imgs: [], scripts: [], frames: 0 });
        // And even a tag put into the page by hand fetches nothing: the policy forbids it.
        await main.evaluate(
            (port) =>
                new Promise((resolve) => {
                    const img = document.createElement("img");
                    img.onload = img.onerror = () => resolve(null);
                    img.src = `http://127.0.0.1:${port}/by-hand`;
                    document.body.append(img);
                }),
            webPort,
        );
        assert.deepEqual(requests, [], "the page asked the local web server for something");
        await app.screenshot(main, "secrets-tags");
    });
});
