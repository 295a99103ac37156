// Every command of the command table called through the real bridge with missing, mistyped,
// huge and malicious arguments. Each answer is a clear error or a correct result, the app keeps
// answering, and nothing runs on a server that the user did not ask for: the servers here are
// sshd instances of this test whose every command line is logged byte for byte by a forced
// command, and the logged lines are compared with what each command is meant to send.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import {
    chmodSync,
    existsSync,
    mkdirSync,
    mkdtempSync,
    readFileSync,
    readdirSync,
    rmSync,
    writeFileSync,
} from "node:fs";
import net from "node:net";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { freePort, launchApp, waitFor } from "./harness.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

/**
 * The argument kinds of the command table, and each command's arguments as it declares them.
 * @typedef {"string" | "boolean" | "u32" | "bytes" | "strings" | "channel" | "object" | "request" | "plan" | "watch"} Kind
 * @type {Record<string, Record<string, Kind>>}
 */
const COMMANDS = {
    fs_home: { sessionId: "string" },
    fs_list: { sessionId: "string", path: "string" },
    fs_mkdir: { sessionId: "string", path: "string" },
    fs_rename: { sessionId: "string", from: "string", to: "string" },
    fs_delete: { sessionId: "string", path: "string", recursive: "boolean" },
    fs_download: { sessionId: "string", remote: "string", local: "string", onProgress: "channel" },
    fs_upload: { sessionId: "string", local: "string", remote: "string", onProgress: "channel" },
    fs_upload_tree: { sessionId: "string", locals: "strings", remoteDir: "string", onProgress: "channel" },
    fs_download_tree: { sessionId: "string", remotes: "strings", localDir: "string", onProgress: "channel" },
    fs_copy: {
        srcSession: "string",
        srcPaths: "strings",
        dstSession: "string",
        dstDir: "string",
        onProgress: "channel",
    },
    transfer_cancel: { onProgress: "channel" },
    fs_open: { sessionId: "string", remote: "string" },
    fs_edit: { sessionId: "string", remote: "string" },
    fs_edit_resolve: { sessionId: "string", editId: "string", choice: "string" },
    drag_out_folder: {},
    local_is_dir: { paths: "strings" },
    servers_list: {},
    servers_save: { server: "object" },
    servers_delete: { id: "string" },
    server_status: { id: "string" },
    ssh_connect: { id: "string" },
    ssh_disconnect: { sessionId: "string" },
    ssh_exec: { sessionId: "string", cmd: "string" },
    shell_open: { sessionId: "string", cols: "u32", rows: "u32", onData: "channel" },
    shell_write: { shellId: "string", data: "bytes" },
    shell_resize: { shellId: "string", cols: "u32", rows: "u32" },
    shell_close: { shellId: "string" },
    ssh_forwards: { sessionId: "string" },
    session_host_key: { sessionId: "string" },
    host_key_review: { id: "string" },
    host_key_trust: { id: "string", fingerprint: "string" },
    known_hosts_list: {},
    known_hosts_remove: { line: "u32", fingerprint: "string" },
    ssh_config_hosts: {},
    servers_import: { aliases: "strings" },
    compare_folders: { request: "request", onProgress: "channel" },
    compare_sync: { plan: "plan", onProgress: "channel" },
    folder_watch: { request: "watch", onProgress: "channel" },
};

/**
 * Values of the wrong kind for an argument of each kind. In-page recipes: {$channel: 1} is a
 * new channel, {$repeat: text, times: n} the text n times, {$fill: value, times: n} an array.
 * @type {Record<Kind, unknown[]>}
 */
const WRONG = {
    string: [42, true, ["a"], { a: 1 }, 1.5],
    boolean: ["true", 1, [], {}],
    u32: [-1, 2 ** 32, 1.5, "80", true],
    bytes: [[256], [-1], [1.5], "AAAA", [["x"]]],
    strings: ["a", [1], [null], [["a"]], { 0: "a" }],
    channel: [{ __channel: "1" }, { __channel: -1 }, 7, "channel", { __channel: 1, extra: 2 }],
    object: ["server", [1], 3],
    request: ["request", [1], 3, { here: { path: "/" } }, { here: { path: "/" }, there: { path: 5 } }],
    plan: ["plan", [1], 3, { id: "c", rows: [-1], direction: "here-to-there" }, { id: "c", rows: [] }],
    watch: ["watch", [1], 3, { sessionId: "s", remote: "/" }, { sessionId: 1, remote: "/", local: "/" }],
};

/** A good value of each kind, for the arguments a case does not vary. */
const GOOD = {
    string: "x",
    boolean: false,
    u32: 80,
    bytes: [65],
    strings: ["/nonexistent-ql"],
    channel: { $channel: 1 },
    object: { id: "", name: "n", host: "127.0.0.1", port: 22, user: "u", auth: "agent" },
    request: { here: { path: "/nonexistent-ql" }, there: { path: "/nonexistent-ql" } },
    plan: { id: "nope", rows: [0], direction: "here-to-there" },
    watch: { sessionId: "nope", remote: "/nonexistent-ql", local: "/nonexistent-ql" },
};

const quote = (/** @type {string} */ s) => `'${s.replaceAll("'", "'\\''")}'`;

/**
 * An sshd of this test, in the shape of the fixture's, whose test user's every command line is
 * appended to a log (NUL after each) and then run; a login shell is logged as "<shell>".
 * @param {boolean} withSftp
 */
async function startLoggedSshd(withSftp) {
    const dir = mkdtempSync("/tmp/ql-logged-sshd-");
    chmodSync(dir, 0o755);
    const log = path.join(dir, "commands.log");
    writeFileSync(log, "");
    chmodSync(log, 0o666);
    const wrapper = path.join(dir, "log-command");
    writeFileSync(
        wrapper,
        [
            "#!/bin/sh",
            `if [ -z "\${SSH_ORIGINAL_COMMAND+set}" ]; then printf '%s\\0' '<shell>' >>${quote(log)}; exec /bin/sh -l; fi`,
            `printf '%s\\0' "$SSH_ORIGINAL_COMMAND" >>${quote(log)}`,
            'exec /bin/sh -c "$SSH_ORIGINAL_COMMAND"',
            "",
        ].join("\n"),
        { mode: 0o755 },
    );
    const fixture = /** @type {string} */ (process.env.QL_FIXTURE_DIR);
    const port = await freePort();
    const config = readFileSync(path.join(fixture, "sshd", "sftp", "sshd_config"), "utf8")
        .split("\n")
        .filter((line) => !/^(Port|PidFile|Subsystem) /.test(line))
        .concat([
            `Port ${port}`,
            `PidFile ${dir}/sshd.pid`,
            // Under ForceCommand a subsystem runs the forced command too, with the subsystem's
            // program as the original command: the wrapper logs and starts it.
            ...(withSftp ? ["Subsystem sftp /usr/lib/openssh/sftp-server"] : []),
            `ForceCommand ${wrapper}`,
        ])
        .join("\n");
    writeFileSync(path.join(dir, "sshd_config"), `${config}\n`);
    const proc = spawn(
        "/usr/sbin/sshd",
        ["-D", "-f", path.join(dir, "sshd_config"), "-E", path.join(dir, "sshd.log")],
        {
            stdio: "ignore",
        },
    );
    await waitFor(
        () =>
            new Promise((resolve) => {
                if (proc.exitCode !== null) throw new Error(readFileSync(path.join(dir, "sshd.log"), "utf8"));
                const socket = net.connect(port, "127.0.0.1", () => {
                    socket.destroy();
                    resolve(true);
                });
                socket.on("error", () => resolve(false));
            }),
        { what: "the logged sshd" },
    );
    let seen = 0;
    return {
        port,
        /** The command lines logged since the last call. */
        take() {
            const all = readFileSync(log, "latin1").split("\0").slice(0, -1);
            const fresh = all.slice(seen);
            seen = all.length;
            return fresh.map((line) => Buffer.from(line, "latin1").toString("utf8"));
        },
        stop() {
            proc.kill("SIGTERM");
            rmSync(dir, { recursive: true, force: true });
        },
    };
}

describe("commands under hostile arguments from the page", () => {
    /** @type {Awaited<ReturnType<typeof launchApp>>} */
    let app;
    /** @type {import("puppeteer-core").Page} */
    let main;
    /** @type {Awaited<ReturnType<typeof startLoggedSshd>>} */
    let shellServer;
    /** @type {Awaited<ReturnType<typeof startLoggedSshd>>} */
    let sftpServer;
    /** sessions on the server without and with SFTP */
    let shellSession = "";
    let sftpSession = "";
    const nonce = `${process.pid}-${Date.now()}`;
    const canary = `/tmp/ql-pwned-${nonce}`;
    const scratch = `/tmp/ql-hostile-${nonce}`;
    let tried = 0;

    /**
     * Calls a command with arguments built in the page from a recipe.
     * @param {string} name
     * @param {unknown} recipe
     * @returns {Promise<{ok: boolean, value?: any, error?: string}>}
     */
    async function call(name, recipe) {
        tried++;
        return main.evaluate(
            async (n, r) => {
                const q = window.__QUILLON__;
                /** @param {any} v @returns {any} */
                const build = (v) => {
                    if (Array.isArray(v)) return v.map(build);
                    if (v === null || typeof v !== "object") return v;
                    if ("$channel" in v) return new q.Channel();
                    if ("$repeat" in v) return String(v.$repeat).repeat(v.times);
                    if ("$fill" in v) return new Array(v.times).fill(v.$fill);
                    return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, build(x)]));
                };
                try {
                    return { ok: true, value: await q.invoke(n, build(r)) };
                } catch (e) {
                    return { ok: false, error: String(e) };
                }
            },
            name,
            recipe,
        );
    }

    async function assertAlive() {
        assert.equal(app.proc.exitCode, null, `the app exited:\n${app.output().slice(-3000)}`);
        assert.deepEqual(await app.invoke(main, "local_is_dir", { paths: ["/"] }), {
            ok: true,
            value: [true],
        });
    }

    /** @param {number} port */
    async function connect(port) {
        const saved = await app.invoke(main, "servers_save", {
            server: {
                id: "",
                name: `logged ${port}`,
                host: "127.0.0.1",
                port,
                user: process.env.QL_TEST_USER,
                auth: "key",
                keyPath: process.env.QL_KEY_ED25519,
            },
        });
        assert.ok(saved.ok, saved.error);
        const connected = await app.invoke(main, "ssh_connect", { id: saved.value.id });
        assert.ok(connected.ok, connected.error);
        return /** @type {string} */ (connected.value);
    }

    before(async () => {
        shellServer = await startLoggedSshd(false);
        sftpServer = await startLoggedSshd(true);
        app = await launchApp();
        main = await app.page("main");
        shellSession = await connect(shellServer.port);
        sftpSession = await connect(sftpServer.port);
        const made = await app.invoke(main, "fs_mkdir", { sessionId: shellSession, path: scratch });
        assert.ok(made.ok, made.error);
        shellServer.take();
        sftpServer.take();
    });
    after(async () => {
        await app?.close();
        shellServer?.stop();
        sftpServer?.stop();
        rmSync(scratch, { recursive: true, force: true });
        rmSync(canary, { force: true });
        console.log(`hostile arguments tried: ${tried}`);
    });

    test("the table here lists every command the backend registers", () => {
        const sources = readdirSync(path.join(root, "src/commands"))
            .filter((f) => f.endsWith(".cpp"))
            .map((f) => readFileSync(path.join(root, "src/commands", f), "utf8"))
            .join("\n");
        const registered = [...sources.matchAll(/table\.add\(\s*\{\s*"([a-z_|]+)"/g)].map((m) => m[1]).sort();
        assert.deepEqual(registered, Object.keys(COMMANDS).sort());
    });

    test("missing, mistyped and non-object arguments are refused before anything runs", async () => {
        for (const [name, args] of Object.entries(COMMANDS)) {
            /** @type {Record<string, unknown>} */
            const good = {};
            for (const [key, kind] of Object.entries(args)) good[key] = GOOD[kind];
            for (const bad of ["text", [1, 2], 5]) {
                const answer = await call(name, bad);
                assert.equal(answer.ok, false, `${name} took ${JSON.stringify(bad)}`);
                assert.match(
                    answer.error ?? "",
                    new RegExp(`invalid args for command \`${name}\`: expected an object`),
                );
            }
            for (const key of Object.keys(args)) {
                const { [key]: _dropped, ...missing } = good;
                const answer = await call(name, missing);
                assert.equal(answer.ok, false, `${name} without ${key}`);
                assert.equal(
                    answer.error,
                    `invalid args \`${key}\` for command \`${name}\`: missing required key`,
                );
                for (const wrong of WRONG[args[key]]) {
                    const mistyped = await call(name, { ...good, [key]: wrong });
                    assert.equal(mistyped.ok, false, `${name} took ${key} = ${JSON.stringify(wrong)}`);
                    assert.match(
                        mistyped.error ?? "",
                        new RegExp(`^invalid args \`${key}\` for command \`${name}\`: expected `),
                        `${name} ${key} = ${JSON.stringify(wrong)}`,
                    );
                }
            }
        }
        const unknown = await call("fs_list; touch /tmp/x", {});
        assert.equal(unknown.error, "command fs_list; touch /tmp/x not found");
        await assertAlive();
        assert.deepEqual(shellServer.take(), [], "an argument error reached the server");
        assert.deepEqual(sftpServer.take(), []);
    });

    test("10 MB strings and arrays of a million entries get an answer, and the app lives on", async () => {
        const big = { $repeat: "a", times: 10 * 1024 * 1024 };
        const million = (/** @type {unknown} */ v) => ({ $fill: v, times: 1_000_000 });
        // Built per call: a session a case broke is replaced before the next one.
        /** @type {[string, () => Record<string, unknown>][]} */
        const cases = [
            ["local_is_dir", () => ({ paths: million("/nonexistent-ql") })],
            ["local_is_dir", () => ({ paths: [big] })],
            ["fs_list", () => ({ sessionId: big, path: "/" })],
            ["fs_list", () => ({ sessionId: shellSession, path: big })],
            ["fs_list", () => ({ sessionId: sftpSession, path: big })],
            ["fs_mkdir", () => ({ sessionId: sftpSession, path: big })],
            ["fs_delete", () => ({ sessionId: shellSession, path: big, recursive: true })],
            ["fs_rename", () => ({ sessionId: sftpSession, from: big, to: big })],
            ["ssh_exec", () => ({ sessionId: shellSession, cmd: big })],
            [
                "fs_download_tree",
                () => ({
                    sessionId: sftpSession,
                    remotes: million("/nonexistent-ql"),
                    localDir: "/tmp",
                    onProgress: { $channel: 1 },
                }),
            ],
            [
                "fs_copy",
                () => ({
                    srcSession: sftpSession,
                    srcPaths: million("/nonexistent-ql/a"),
                    dstSession: sftpSession,
                    dstDir: scratch,
                    onProgress: { $channel: 1 },
                }),
            ],
            ["shell_write", () => ({ shellId: "nope", data: million(65) })],
            ["servers_save", () => ({ server: { ...GOOD.object, name: big } })],
            ["servers_delete", () => ({ id: big })],
            ["server_status", () => ({ id: big })],
            ["ssh_connect", () => ({ id: big })],
        ];
        const broken = /** @type {string[]} */ ([]);
        for (const [name, args] of cases) {
            const answer = await call(name, args());
            if (!answer.ok) {
                assert.ok(typeof answer.error === "string" && answer.error.length > 0, `${name}: no text`);
            }
            await assertAlive();
            // The sessions still work after their servers were sent what the case asked for.
            for (const [which, port] of /** @type {const} */ ([
                ["shell", shellServer.port],
                ["sftp", sftpServer.port],
            ])) {
                const sessionId = which === "shell" ? shellSession : sftpSession;
                const listed = await app.invoke(main, "fs_list", { sessionId, path: scratch });
                if (listed.ok) continue;
                broken.push(`${name} broke the ${which} session: ${listed.error}`);
                if (which === "shell") shellSession = await connect(port);
                else sftpSession = await connect(port);
            }
        }
        assert.deepEqual(broken, []);
        // What reached the servers: only what the commands build, never a huge line that a
        // server would take as more than one request.
        for (const line of [...shellServer.take(), ...sftpServer.take()]) {
            assert.ok(!line.includes("\n"), `a line feed split a logged command: ${line.slice(0, 200)}`);
        }
    });

    test("names holding quotes, line feeds, $(…), backticks, -- and NUL reach the server quoted, never run", async () => {
        const evil = [
            `q'uote`,
            `d"quote`,
            `line\nfeed`,
            `$(touch ${canary})`,
            `\`touch ${canary}\``,
            `'; touch ${canary}; '`,
            `--`,
            `-rf`,
            `*`,
            `~`,
            `back\\slash`,
            `sub/../up`,
            "x".repeat(255),
        ];
        for (const [i, name] of evil.entries()) {
            const p = `${scratch}/${name}`;
            const q = quote(p);
            const moved = `${scratch}/moved-${i}`;
            // Without SFTP every file command is one command line: exactly these.
            /** @type {[string, Record<string, unknown>, string[]][]} */
            const shellCases = [
                ["fs_mkdir", { path: p }, [`mkdir -p -- ${q}`]],
                // A folder is listed through a trailing "/", so that a link to one shows its entries.
                ["fs_list", { path: p }, [`LC_ALL=C ls -lanp -- ${quote(`${p}/`)}`]],
                ["fs_rename", { from: p, to: moved }, [`mv -f -- ${q} ${quote(moved)}`]],
                ["fs_rename", { from: moved, to: p }, [`mv -f -- ${quote(moved)} ${q}`]],
            ];
            for (const [command, args, expected] of shellCases) {
                const answer = await call(command, { sessionId: shellSession, ...args });
                const sent = shellServer.take();
                assert.deepEqual(
                    sent,
                    expected,
                    `${command} ${JSON.stringify(name)}: ${answer.error ?? "ok"}`,
                );
            }
            // The deletion's line, decided on the path's normal form.
            const deleted = await call("fs_delete", { sessionId: shellSession, path: p, recursive: true });
            assert.ok(deleted.ok, deleted.error);
            const [deleteLine, ...more] = shellServer.take();
            assert.deepEqual(more, []);
            assert.match(deleteLine, /^rm -rf -- '/);

            // With SFTP the same names travel as SFTP strings: no command line at all.
            for (const [command, args] of /** @type {[string, Record<string, unknown>][]} */ ([
                ["fs_mkdir", { path: p }],
                ["fs_list", { path: p }],
                ["fs_rename", { from: p, to: moved }],
                ["fs_delete", { path: moved, recursive: true }],
            ])) {
                const answer = await call(command, { sessionId: sftpSession, ...args });
                assert.ok(answer.ok, `${command} ${JSON.stringify(name)}: ${answer.error}`);
            }
            assert.deepEqual(sftpServer.take(), []);

            // A command the page builds arrives byte for byte, once.
            const cmd = `printf %s ${quote(name)}`;
            const ran = await call("ssh_exec", { sessionId: shellSession, cmd });
            assert.ok(ran.ok, ran.error);
            assert.deepEqual(shellServer.take(), [cmd]);
            assert.equal(ran.value, name);
        }
        assert.equal(existsSync(canary), false, "a name was run as a command");
        await assertAlive();
    });

    test("NUL in a name or command line is refused, never cut short", async () => {
        const p = `${scratch}/keep\u0000/../..`;
        mkdirSync(`${scratch}/keep`, { recursive: true });
        /** @type {[string, Record<string, unknown>][]} */
        const cases = [
            ["fs_delete", { sessionId: shellSession, path: p, recursive: true }],
            ["fs_delete", { sessionId: sftpSession, path: `${scratch}/keep\u0000x`, recursive: true }],
            ["fs_mkdir", { sessionId: sftpSession, path: `${scratch}/new\u0000` }],
            ["fs_list", { sessionId: shellSession, path: p }],
            ["ssh_exec", { sessionId: shellSession, cmd: `true\u0000; touch ${canary}` }],
        ];
        for (const [name, args] of cases) {
            const answer = await call(name, args);
            assert.equal(answer.ok, false, `${name} took a NUL`);
            assert.match(answer.error ?? "", /NUL/, name);
        }
        assert.deepEqual(shellServer.take(), []);
        assert.deepEqual(sftpServer.take(), []);
        assert.ok(existsSync(`${scratch}/keep`), "a cut name deleted another folder");
        assert.equal(existsSync(canary), false);
        // The SFTP session is still whole.
        const listed = await app.invoke(main, "fs_list", { sessionId: sftpSession, path: scratch });
        assert.ok(listed.ok, listed.error);
        rmSync(`${scratch}/keep`, { recursive: true });
        await assertAlive();
    });
});

describe("arguments nested without bound", () => {
    /** @type {Awaited<ReturnType<typeof launchApp>>} */
    let app;
    /** @type {import("puppeteer-core").Page} */
    let main;
    before(async () => {
        app = await launchApp();
        main = await app.page("main");
    });
    after(async () => {
        await app?.close();
    });

    test("a value nested 100 000 levels deep is refused with a clear text, a sensible one still runs", async () => {
        /**
         * Sends `text` as a call's arguments exactly as written: the page's JSON writer cannot
         * write such a value, so it is handed the text in place of one.
         * @param {string} name
         * @param {string} text
         */
        const raw = (name, text) =>
            main.evaluate(
                async (n, t) => {
                    const write = JSON.stringify;
                    const marker = { rawArguments: true };
                    // Only the call's own arguments: the web channel writes its messages too.
                    JSON.stringify = /** @type {any} */ (
                        (/** @type {unknown} */ v, /** @type {any[]} */ ...rest) =>
                            v === marker ? t : write.call(JSON, v, ...rest)
                    );
                    try {
                        const pending = window.__QUILLON__.invoke(n, marker);
                        // The text is taken when the call is sent, after the bridge is ready.
                        await new Promise((r) => setTimeout(r, 0));
                        return { ok: true, value: await pending };
                    } catch (e) {
                        return { ok: false, error: String(e) };
                    } finally {
                        JSON.stringify = write;
                    }
                },
                name,
                text,
            );
        const deep = (/** @type {number} */ n) => `{"paths":${"[".repeat(n)}${"]".repeat(n)}}`;
        const deepEvent = (/** @type {number} */ n) =>
            `{"event":"ql-deep","payload":${'{"a":'.repeat(n)}1${"}".repeat(n)}}`;
        /** @type {string[]} */
        const wrong = [];
        for (const [name, text] of [
            ["servers_save", `{"server":${deep(100_000)}}`],
            ["fs_list", `{"sessionId":${deep(100_000)},"path":"/"}`],
            ["local_is_dir", deep(100_000)],
            ["shell|emit", deepEvent(100_000)],
        ]) {
            // A crash closes the page under the call.
            const answer = await raw(name, text).catch((e) => ({ ok: false, error: `the app went: ${e}` }));
            if (!/invalid args: nested deeper than 64 levels$/.test(answer.error ?? "")) {
                wrong.push(`${name}: ${answer.ok ? "ok" : answer.error}`);
            }
            if (app.proc.exitCode !== null || app.proc.signalCode !== null) break;
        }
        assert.deepEqual(wrong, []);
        assert.equal(app.proc.exitCode, null, `the app exited:\n${app.output().slice(-3000)}`);
        // Depth within the bound is ordinary input: a command's own check answers it.
        const shallow = await raw("local_is_dir", deep(40));
        assert.equal(shallow.ok, false);
        assert.match(shallow.error ?? "", /invalid args `paths` for command `local_is_dir`: expected /);
        const emitted = await raw("shell|emit", deepEvent(40));
        assert.equal(emitted.ok, true, emitted.error);
        assert.deepEqual(await app.invoke(main, "local_is_dir", { paths: ["/"] }), {
            ok: true,
            value: [true],
        });
    });
});
