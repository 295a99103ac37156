// The bridge under input it must survive: peers' bytes that are not UTF-8 in results, and window
// services called with arguments of the wrong shape. The process answers each with a text and
// keeps running.
import assert from "node:assert/strict";
import net from "node:net";
import { after, before, describe, test } from "node:test";
import { launchApp } from "./harness.mjs";

/**
 * A TCP server on 127.0.0.1 that greets every client with `greeting` and keeps the connection
 * open until the client goes.
 * @param {Buffer} greeting
 * @returns {Promise<{port: number, close: () => void}>}
 */
function greeter(greeting) {
    const sockets = new Set();
    const server = net.createServer((socket) => {
        sockets.add(socket);
        socket.on("error", () => {});
        socket.on("close", () => sockets.delete(socket));
        socket.write(greeting);
        socket.resume();
    });
    return new Promise((resolve) => {
        server.listen(0, "127.0.0.1", () => {
            const { port } = /** @type {net.AddressInfo} */ (server.address());
            resolve({
                port,
                close: () => {
                    for (const s of sockets) s.destroy();
                    server.close();
                },
            });
        });
    });
}

describe("the bridge under hostile input", () => {
    /** @type {Awaited<ReturnType<typeof launchApp>>} */
    let app;
    /** @type {import("puppeteer-core").Page} */
    let main;
    before(async () => {
        app = await launchApp();
        main = await app.page("main");
    });
    after(() => app?.close());

    /** The process still runs and still answers commands. */
    async function assertAlive() {
        assert.equal(app.proc.exitCode, null, `the app exited:\n${app.output().slice(-2000)}`);
        assert.equal(app.proc.signalCode, null, `the app was killed:\n${app.output().slice(-2000)}`);
        assert.deepEqual(await app.invoke(main, "local_is_dir", { paths: [] }), { ok: true, value: [] });
    }

    test("a server whose version line is not UTF-8 gives texts with U+FFFD, and the app lives on", async () => {
        // A version line the client refuses: its bytes come back in the client's error text.
        const peer = await greeter(
            Buffer.concat([Buffer.from("SSH-3.0-"), Buffer.from([0xff, 0xfe, 0x41, 0x0d, 0x0a])]),
        );
        try {
            const server = {
                id: "",
                name: "garbled",
                host: "127.0.0.1",
                port: peer.port,
                user: "u",
                auth: "agent",
            };
            const saved = await app.invoke(main, "servers_save", { server });
            assert.equal(saved.ok, true, saved.error);
            const { id } = saved.value;

            const connect = await app.invoke(main, "ssh_connect", { id });
            assert.equal(connect.ok, false);
            assert.match(connect.error, /SSH-3\.0-\uFFFD+A/);
            await assertAlive();

            // The status is a JSON result with the same text inside.
            const status = await app.invoke(main, "server_status", { id });
            assert.equal(status.ok, true, status.error);
            assert.equal(status.value.online, true);
            assert.equal(status.value.oomCount, null);
            assert.match(status.value.error, /SSH-3\.0-\uFFFD+A/);
            await assertAlive();
            assert.deepEqual((await app.invoke(main, "servers_list")).value, [{ ...server, id }]);
        } finally {
            peer.close();
        }
    });

    test("window services refuse arguments of the wrong shape with a text, and create no window", async () => {
        const cases = [
            ["window_create", [], "invalid args for command `window_create`: expected an object, got array"],
            [
                "window_create",
                "main",
                "invalid args for command `window_create`: expected an object, got string",
            ],
            [
                "window_create",
                { label: 7 },
                "invalid args `label` for command `window_create`: expected a string, got number",
            ],
            [
                "window_create",
                { label: "w-big", width: 1e300, height: 500 },
                "invalid args `width` for command `window_create`: expected an integer from 1 to 32767, got number",
            ],
            [
                "window_create",
                { label: "w-far", width: 700, height: 500, x: -1e20, y: 0 },
                "invalid args `x` for command `window_create`: expected an integer from -32768 to 32767, got number",
            ],
            [
                "window_create",
                { label: "w-far", width: 700, height: 500, x: 0, y: 40000 },
                "invalid args `y` for command `window_create`: expected an integer from -32768 to 32767, got number",
            ],
            [
                "window_create",
                { label: "w-half", width: 700.5, height: 500 },
                "invalid args `width` for command `window_create`: expected an integer from 1 to 32767, got number",
            ],
            [
                "window_create",
                { label: "w-flat", width: 700, height: 0 },
                "invalid args `height` for command `window_create`: expected an integer from 1 to 32767, got number",
            ],
            [
                "window_create",
                { label: "w-text", width: "700", height: 500 },
                "invalid args `width` for command `window_create`: expected an integer from 1 to 32767, got string",
            ],
            ["window_list", [1], "invalid args for command `window_list`: expected an object, got array"],
            [
                "window_focus",
                "main",
                "invalid args for command `window_focus`: expected an object, got string",
            ],
            ["window_focus", {}, "invalid args `label` for command `window_focus`: missing required key"],
            ["emit", ["ping"], "invalid args for command `emit`: expected an object, got array"],
            ["emit", { event: 1 }, "invalid args `event` for command `emit`: expected a string, got number"],
            ["dialog_open", [], "invalid args for command `dialog_open`: expected an object, got array"],
            [
                "dialog_open",
                { options: [] },
                "invalid args `options` for command `dialog_open`: expected an object, got array",
            ],
            [
                "dialog_open",
                { options: { title: 3 } },
                "invalid args `options` for command `dialog_open`: expected options whose `title` is a string, got object",
            ],
            [
                "dialog_open",
                { options: { multiple: "yes" } },
                "invalid args `options` for command `dialog_open`: expected options whose `multiple` is a boolean, got object",
            ],
            ["dialog_save", "x", "invalid args for command `dialog_save`: expected an object, got string"],
            ["join_path", [], "invalid args for command `join_path`: expected an object, got array"],
            [
                "join_path",
                { parts: ["a", 1] },
                "invalid args `parts` for command `join_path`: expected an array of strings, got array",
            ],
            ["start_drag", [], "invalid args for command `start_drag`: expected an object, got array"],
            [
                "start_drag",
                { item: "/tmp/a", icon: "" },
                "invalid args `item` for command `start_drag`: expected an array of strings, got string",
            ],
            [
                "start_drag",
                { item: ["/tmp/a"], icon: "", onEvent: { __channel: "x" } },
                "invalid args `onEvent` for command `start_drag`: expected a channel, got object",
            ],
            ["temp_dir", 5, "invalid args for command `temp_dir`: expected an object, got number"],
            ["no_such_service", {}, "unknown window service no_such_service"],
        ];
        for (const [service, args, error] of cases) {
            const result = await app.invoke(main, `shell|${service}`, args);
            assert.deepEqual(result, { ok: false, error }, `${service} ${JSON.stringify(args)}`);
            await assertAlive();
        }
        const labels = (await app.invoke(main, "shell|window_list")).value.map(
            (/** @type {any} */ w) => w.label,
        );
        assert.deepEqual(labels, ["main"]);
    });

    test("window services still take well-formed arguments", async () => {
        assert.deepEqual(await app.invoke(main, "shell|join_path", { parts: ["/tmp", "a b", "c"] }), {
            ok: true,
            value: "/tmp/a b/c",
        });
        assert.deepEqual(await app.invoke(main, "shell|join_path", {}), { ok: true, value: "" });
        assert.deepEqual(
            await app.invoke(main, "shell|emit", { event: "nobody-listens", payload: [1, { a: "ş" }] }),
            { ok: true, value: null },
        );
        const created = await app.invoke(main, "shell|window_create", {
            label: "edge",
            url: "index.html",
            title: "Quillon",
            width: 640,
            height: 480,
            x: -32768,
            y: 32767,
        });
        assert.deepEqual(created, { ok: true, value: null });
        await app.page("edge");
        const edge = (await app.invoke(main, "shell|window_list")).value.find(
            (/** @type {any} */ w) => w.label === "edge",
        );
        assert.deepEqual(edge.innerSize, { width: 640 * edge.scaleFactor, height: 480 * edge.scaleFactor });
    });
});
