// The server catalogue driven from the page of the real app, with the fixtures' keyring.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launchApp } from "./harness.mjs";

/** @param {string} home the app's sandbox */
const serversFile = (home) => path.join(home, "config", "com.ostrand.quillon", "servers.json");

/**
 * The password that the keyring holds for a server, read with the desktop's own client.
 * @param {string} id
 * @returns {string | null} null when there is no entry
 */
function keyringPassword(id) {
    const out = spawnSync("secret-tool", ["lookup", "service", "quillon", "account", id], {
        encoding: "utf8",
    });
    return out.status === 0 ? out.stdout : null;
}

const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe("server catalogue from the page", () => {
    /** @type {Awaited<ReturnType<typeof launchApp>>} */
    let app;
    /** @type {import("puppeteer-core").Page} */
    let main;
    const password = `pw-${Date.now()}-ş€`;
    before(async () => {
        if (!process.env.DBUS_SESSION_BUS_ADDRESS)
            throw new Error("DBUS_SESSION_BUS_ADDRESS is not set: start the test fixtures first");
        app = await launchApp();
        main = await app.page("main");
    });
    after(() => app?.close());

    test("a saved server is listed back, its password in the keyring and nowhere else", async () => {
        assert.deepEqual(await app.invoke(main, "servers_list"), { ok: true, value: [] });

        const server = { id: "", name: "web", host: "127.0.0.1", port: 2222, user: "ana", auth: "password" };
        const saved = await app.invoke(main, "servers_save", { server, password });
        assert.equal(saved.ok, true, saved.error);
        const { id } = saved.value;
        assert.match(id, uuid);
        assert.deepEqual(saved.value, { ...server, id });
        assert.deepEqual(await app.invoke(main, "servers_list"), { ok: true, value: [{ ...server, id }] });
        assert.equal(keyringPassword(id), password);

        // Edited as a key server without a password: the saved password stays.
        const keyed = { ...server, id, auth: "key", keyPath: "/home/ana/.ssh/id_ed25519" };
        assert.deepEqual(await app.invoke(main, "servers_save", { server: keyed }), {
            ok: true,
            value: keyed,
        });
        assert.deepEqual(await app.invoke(main, "servers_list"), { ok: true, value: [keyed] });
        assert.equal(keyringPassword(id), password);

        const file = readFileSync(serversFile(app.home), "utf8");
        assert.equal(file, JSON.stringify([keyed], null, 2));
        assert.ok(!file.includes(password));

        assert.deepEqual(await app.invoke(main, "servers_delete", { id }), { ok: true, value: null });
        assert.deepEqual(await app.invoke(main, "servers_list"), { ok: true, value: [] });
        assert.equal(readFileSync(serversFile(app.home), "utf8"), "[]");
        assert.equal(keyringPassword(id), null);
        assert.ok(!app.output().includes(password), "the password is not in the app output");
    });

    test("a server that does not fit is refused before anything is stored", async () => {
        const before = readFileSync(serversFile(app.home), "utf8");
        const server = { id: "", name: "web", host: "h", port: 70000, user: "u", auth: "password" };
        const result = await app.invoke(main, "servers_save", { server, password });
        assert.deepEqual(result, {
            ok: false,
            error: "invalid args `server` for command `servers_save`: expected a server whose `port` is an integer from 0 to 65535, got object",
        });
        assert.equal(readFileSync(serversFile(app.home), "utf8"), before);
    });
});

describe("server catalogue without a keyring", () => {
    test('saving a password fails with "keychain: …" and leaves the file as it was', async () => {
        const app = await launchApp({
            env: { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/quillon-test-bus" },
        });
        try {
            const main = await app.page("main");
            const plain = { id: "plain", name: "agent box", host: "h", port: 22, user: "u", auth: "agent" };
            assert.deepEqual(await app.invoke(main, "servers_save", { server: plain }), {
                ok: true,
                value: plain,
            });
            const before = readFileSync(serversFile(app.home), "utf8");

            const password = `never-stored-${Date.now()}`;
            const server = { id: "", name: "web", host: "h", port: 22, user: "u", auth: "password" };
            const result = await app.invoke(main, "servers_save", { server, password });
            assert.equal(result.ok, false);
            assert.match(result.error, /^keychain: \S/);
            assert.ok(!result.error.includes(password));
            assert.equal(readFileSync(serversFile(app.home), "utf8"), before);
            assert.ok(!existsSync(`${serversFile(app.home)}.tmp`));
            assert.ok(!app.output().includes(password));
        } finally {
            await app.close();
        }
    });
});
