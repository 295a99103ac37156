// A server behind a jump host, set up in the real app's editor and connected through it, with a
// local forward listed in the tab's status bar. The servers behind the jump host are in a network
// namespace of this test: a "gate" sshd on a veth address this computer reaches, and an "inner"
// sshd on the namespace's own loopback, which only the gate can reach.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { connectFromSidebar, freePort, launchApp, waitFor } from "./harness.mjs";

/**
 * @typedef {import("puppeteer-core").Page} Page
 * @typedef {import("../../ui/js/foundation/api.js").Server} Server
 */

const env = process.env;
const GATE_PORT = 2201;
const INNER_PORT = 2202;

/** @param {string[]} args */
const ip = (...args) => execFileSync("ip", args, { stdio: ["ignore", "ignore", "pipe"] });

/** The namespace, its link and its two sshd; stop() removes all of it. */
function hiddenNetwork() {
    const id = process.pid;
    const name = `qle${id}`;
    const outer = `${name}a`;
    const inner = `${name}b`;
    const subnet = `10.214.${id % 256}.`;
    const gateAddress = `${subnet}2`;
    const folder = path.join(os.tmpdir(), `ql-e2e-jumpnet-${id}`);
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder, { recursive: true });
    ip("netns", "add", name);
    ip("link", "add", outer, "type", "veth", "peer", "name", inner);
    ip("link", "set", inner, "netns", name);
    ip("addr", "add", `${subnet}1/30`, "dev", outer);
    ip("link", "set", outer, "up");
    ip("netns", "exec", name, "ip", "addr", "add", `${gateAddress}/30`, "dev", inner);
    ip("netns", "exec", name, "ip", "link", "set", inner, "up");
    ip("netns", "exec", name, "ip", "link", "set", "lo", "up");

    // The fixture's SFTP server configuration with addresses of our own.
    const base = readFileSync(path.join(String(env.QL_FIXTURE_DIR), "sshd", "sftp", "sshd_config"), "utf8")
        .split("\n")
        .filter((line) => !/^(Port|ListenAddress|PidFile) /.test(line));
    /** @type {import("node:child_process").ChildProcess[]} */
    const children = [];
    /** @param {string} server @param {string} listen */
    const sshd = (server, listen) => {
        const config = path.join(folder, `${server}_config`);
        writeFileSync(
            config,
            [...base, `ListenAddress ${listen}`, `PidFile ${folder}/${server}.pid`, ""].join("\n"),
        );
        const log = path.join(folder, `${server}.log`);
        writeFileSync(log, "");
        children.push(
            spawn("ip", ["netns", "exec", name, "/usr/sbin/sshd", "-D", "-f", config, "-E", log], {
                stdio: "ignore",
            }),
        );
        return log;
    };
    const logs = [sshd("gate", `${gateAddress}:${GATE_PORT}`), sshd("inner", `127.0.0.1:${INNER_PORT}`)];
    return {
        gateAddress,
        ready: () =>
            waitFor(() => logs.every((log) => readFileSync(log, "utf8").includes("Server listening")), {
                what: "the namespace's sshd",
            }),
        stop() {
            for (const child of children) child.kill("SIGTERM");
            try {
                ip("link", "del", outer);
            } catch {}
            try {
                ip("netns", "del", name);
            } catch {}
            rmSync(folder, { recursive: true, force: true });
        },
    };
}

/**
 * @param {Awaited<ReturnType<typeof launchApp>>} app
 * @param {Page} page
 * @param {string} name
 */
async function shoot(app, page, name) {
    for (const scheme of ["light", "dark"]) {
        await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
        await app.screenshot(page, `${name}-${scheme}`);
    }
    await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
}

/** @param {number} port @returns {Promise<boolean>} whether 127.0.0.1:port takes a connection */
const accepts = (port) =>
    new Promise((resolve) => {
        const socket = net.connect(port, "127.0.0.1");
        socket.once("connect", () => {
            socket.destroy();
            resolve(true);
        });
        socket.once("error", () => resolve(false));
    });

describe("jump hosts in the app", () => {
    /** @type {ReturnType<typeof hiddenNetwork>} */
    let network;
    /** @type {Awaited<ReturnType<typeof launchApp>>} */
    let app;
    /** @type {Page} */
    let main;
    /** @type {Server} */
    let gate;
    before(async () => {
        network = hiddenNetwork();
        await network.ready();
        app = await launchApp({
            env: { LANG: "en_US.UTF-8", LANGUAGE: undefined, LC_ALL: undefined, LC_MESSAGES: undefined },
        });
        const first = await app.page("main");
        const saved = await app.invoke(first, "servers_save", {
            server: {
                id: "",
                name: "gate",
                host: network.gateAddress,
                port: GATE_PORT,
                user: env.QL_TEST_USER,
                auth: "key",
                keyPath: env.QL_KEY_ED25519,
            },
        });
        assert.equal(saved.ok, true, saved.error);
        gate = saved.value;
        // The sidebar reads the catalogue when the page starts.
        await first.reload();
        main = await app.page("main");
    });
    after(async () => {
        await app?.close();
        network?.stop();
    });

    test("the editor offers the other servers as jump hosts; connecting goes through the chosen one", async () => {
        const localPort = await freePort();
        await app.click(main, "#add-server");
        await main.waitForSelector(".server-form select[name=jumpHost]");
        const choices = await main.$$eval(".server-form select[name=jumpHost] option", (options) =>
            options.map((o) => /** @type {HTMLOptionElement} */ (o).value),
        );
        assert.deepEqual(choices, ["", gate.id]);

        await app.type(main, ".server-form input[name=name]", "inner");
        await app.type(main, ".server-form input[name=host]", "127.0.0.1");
        await main.$eval(".server-form input[name=port]", (el) => {
            /** @type {HTMLInputElement} */ (el).value = "";
        });
        await app.type(main, ".server-form input[name=port]", String(INNER_PORT));
        await app.type(main, ".server-form input[name=user]", String(env.QL_TEST_USER));
        await main.select(".server-form select[name=auth]", "key");
        await app.type(main, ".server-form input[name=keyPath]", String(env.QL_KEY_ED25519));
        await main.select(".server-form select[name=jumpHost]", gate.id);
        await app.click(main, ".server-form [data-add-forward]");
        await app.type(main, '.server-form .forward-row [data-f="localPort"]', String(localPort));
        await app.type(main, '.server-form .forward-row [data-f="host"]', "127.0.0.1");
        await app.type(main, '.server-form .forward-row [data-f="port"]', String(INNER_PORT));
        await shoot(app, main, "jump-host-editor");

        await app.click(main, '.server-form button[type="submit"]');
        await main.waitForSelector(".server-form", { hidden: true });
        const listed = await app.invoke(main, "servers_list");
        assert.equal(listed.ok, true, listed.error);
        const inner = listed.value.find((/** @type {Server} */ s) => s.name === "inner");
        assert.deepEqual(inner, {
            id: inner?.id,
            name: "inner",
            host: "127.0.0.1",
            port: INNER_PORT,
            user: env.QL_TEST_USER,
            auth: "key",
            keyPath: env.QL_KEY_ED25519,
            jumpHost: gate.id,
            forwards: [{ localPort, host: "127.0.0.1", port: INNER_PORT }],
        });

        // Connect from the sidebar: the tab lists the inner server's home folder.
        const tab = await connectFromSidebar(main, inner.id);
        const where = await app.invoke(main, "ssh_exec", {
            sessionId: tab.sessionId,
            cmd: "set -- $SSH_CONNECTION; echo $3 $4",
        });
        assert.deepEqual(where, { ok: true, value: `127.0.0.1 ${INNER_PORT}\n` });

        // The forward listens and is listed in the status bar.
        const chips = await waitFor(
            () =>
                main.$$eval(".view:not([hidden]) .forwards-status .fwd", (els) =>
                    els.length ? els.map((e) => e.textContent) : null,
                ),
            { what: "the forwards in the status bar" },
        );
        assert.deepEqual(chips, [`${localPort} → 127.0.0.1:${INNER_PORT}`]);
        assert.equal(await accepts(localPort), true);
        await shoot(app, main, "jump-host-tab");
    });
});
