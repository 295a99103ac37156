// A page script opens a real shell through the bridge, types into it and reads its bytes.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launchApp } from "./harness.mjs";

/** @type {Awaited<ReturnType<typeof launchApp>>} */
let app;
before(async () => {
    app = await launchApp();
});
after(() => app?.close());

test("a shell opened from the page streams its output as ordered byte chunks", async () => {
    const page = await app.page("main");
    const server = {
        id: "",
        name: "fixture",
        host: process.env.QL_SSH_HOST,
        port: Number(process.env.QL_SSHD_PORT),
        user: process.env.QL_TEST_USER,
        auth: "password",
    };
    const result = await page.evaluate(
        async (srv, password) => {
            const q = window.__QUILLON__;
            /** @type {{ id: string }} */
            const saved = await q.invoke("servers_save", { server: srv, password });
            const sessionId = await q.invoke("ssh_connect", { id: saved.id });
            /** @type {Uint8Array[]} */
            const chunks = [];
            /** @type {(value?: unknown) => void} */
            let ended = () => {};
            const done = new Promise((resolve) => (ended = resolve));
            const channel = new q.Channel((/** @type {Uint8Array} */ bytes) => {
                chunks.push(bytes);
                if (bytes.length === 0) ended();
            });
            const shellId = await q.invoke("shell_open", { sessionId, cols: 80, rows: 24, onData: channel });
            const type = (/** @type {string} */ text) =>
                q.invoke("shell_write", { shellId, data: Array.from(new TextEncoder().encode(text)) });
            await type('for i in 1 2 3 4 5; do echo "line-$i-çğ"; done; exit\n');
            await done;
            const text = new TextDecoder().decode(
                chunks.reduce((all, c) => {
                    const m = new Uint8Array(all.length + c.length);
                    m.set(all);
                    m.set(c, all.length);
                    return m;
                }, new Uint8Array()),
            );
            const writeAfter = await type("x").then(
                () => "written",
                (/** @type {unknown} */ e) => e,
            );
            return {
                allBytes: chunks.every((c) => c instanceof Uint8Array),
                empties: chunks.filter((c) => c.length === 0).length,
                lastIsEmpty: chunks[chunks.length - 1].length === 0,
                text,
                writeAfter,
            };
        },
        server,
        process.env.QL_TEST_PASSWORD,
    );

    assert.ok(result.allBytes, "every chunk is a Uint8Array");
    assert.equal(result.empties, 1);
    assert.ok(result.lastIsEmpty);
    const lines = result.text.match(/line-\d-çğ\r\n/g);
    assert.deepEqual(lines, [
        "line-1-çğ\r\n",
        "line-2-çğ\r\n",
        "line-3-çğ\r\n",
        "line-4-çğ\r\n",
        "line-5-çğ\r\n",
    ]);
    assert.equal(result.writeAfter, "shell not found");
});
