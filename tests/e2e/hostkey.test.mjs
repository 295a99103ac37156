// Host keys in the real app against the fixture's sshd: a changed key is shown for review
// instead of the bare error, trusting it (after the confirmation) replaces its one known_hosts
// line and connects; the tab's status bar shows the session's key; the settings dialog lists the
// known_hosts entries and removes one. A server that offers none of the recorded key types (an
// sshd of the test's own, limited to ECDSA) is reviewed the same way, and nothing is learned.
// The app has a home of its own, so its known_hosts is the test's to write.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { freePort, launchApp, saveKeyServers, waitFor } from "./harness.mjs";

const env = process.env;
const EN = { LANG: "en_US.UTF-8", LANGUAGE: undefined, LC_ALL: undefined, LC_MESSAGES: undefined };

/**
 * @typedef {import("puppeteer-core").Page} Page
 * @typedef {import("../../ui/js/foundation/api.js").Server} Server
 * @typedef {Awaited<ReturnType<typeof launchApp>>} App
 */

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

/**
 * @param {App} app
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

/**
 * @param {Page} page
 * @param {string} serverId
 * @returns {Promise<string>} the folder the server's tab shows, empty when it has none yet
 */
const tabFolder = (page, serverId) =>
    page.evaluate(async (id) => {
        const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
        return findTab(id)?.cwd ?? "";
    }, serverId);

describe("host keys", () => {
    /** @type {App} */
    let app;
    /** @type {Page} */
    let main;
    /** @type {Server} */
    let server;
    /** @type {string} */
    let knownHosts;
    const serverKey = readFileSync(String(env.QL_HOST_KEY_ED25519_PUB), "utf8")
        .split(" ")
        .slice(0, 2)
        .join(" ");
    const otherKey = readFileSync(`${env.QL_KEY_ED25519}.pub`, "utf8").split(" ").slice(0, 2).join(" ");
    const presented = keygen(String(env.QL_HOST_KEY_ED25519_PUB));
    const recorded = keygen(`${env.QL_KEY_ED25519}.pub`);
    const hostText = `[127.0.0.1]:${env.QL_SSHD_PORT}`;
    const original = [
        "# hosts of the test\r\n",
        `*.example.org ${otherKey}\n`,
        `${hostText} ${otherKey} old server\n`,
        `@revoked *.bad ${otherKey}\n`,
        `last.example ${otherKey}`,
    ];

    before(async () => {
        app = await launchApp({ env: EN });
        knownHosts = path.join(app.home, ".ssh", "known_hosts");
        mkdirSync(path.dirname(knownHosts), { mode: 0o700 });
        writeFileSync(knownHosts, original.join(""), { mode: 0o600 });
        const first = await app.page("main");
        ({ web: server } = await saveKeyServers(app, first, [["web", env.QL_SSHD_PORT]]));
        await first.reload();
        main = await app.page("main");
    });
    after(async () => {
        await app?.close();
    });

    test("a changed key is shown with both keys and its line; trusting it replaces that line and connects", async () => {
        assert.notEqual(presented.fingerprint, recorded.fingerprint);
        await waitFor(() => main.click(`#server-list [data-id="${server.id}"] .srv-name`).then(() => true), {
            what: "a click on the server",
        });
        await main.waitForSelector(".host-key-view", { visible: true, timeout: 30000 });
        const shown = await main.$eval(".host-key-view", (v) => ({
            text: /** @type {HTMLElement} */ (v).innerText,
            old: v.querySelector(".hk-old .hk-fp")?.textContent,
            oldType: v.querySelector(".hk-old .hk-type")?.textContent,
            new: v.querySelector(".hk-new .hk-fp")?.textContent,
            newType: v.querySelector(".hk-new .hk-type")?.textContent,
            line: v.querySelector(".hk-line")?.textContent,
            buttons: [...v.querySelectorAll(".modal-actions button")].map((b) => b.textContent),
        }));
        assert.equal(shown.old, recorded.fingerprint);
        assert.equal(shown.oldType, recorded.type);
        assert.equal(shown.new, presented.fingerprint);
        assert.equal(shown.newType, presented.type);
        assert.equal(shown.line, `${hostText} ${otherKey} old server`);
        assert.match(shown.text, /~\/\.ssh\/known_hosts, line 3:/);
        assert.match(shown.text, new RegExp(`127\\.0\\.0\\.1:${env.QL_SSHD_PORT}`));
        assert.deepEqual(shown.buttons, ["Close", "Trust the new key"]);
        assert.equal(await tabFolder(main, server.id), "", "no tab without a session");
        await shoot(app, main, "hostkey-changed");

        // "Close" only closes the view; the next click on the server shows it again.
        await main.click("[data-hk-close]");
        await waitFor(async () => (await main.$(".host-key-view")) === null, { what: "the view to close" });
        assert.equal(readFileSync(knownHosts, "utf8"), original.join(""));
        await main.click(`#server-list [data-id="${server.id}"] .srv-name`);
        await main.waitForSelector(".host-key-view", { visible: true, timeout: 30000 });
        assert.equal((await main.$$(".host-key-view")).length, 1);

        // The confirmation names the risk; declining changes nothing.
        await main.click("[data-hk-trust]");
        await main.waitForSelector(".modal .btn.danger[data-ok]", { visible: true });
        const question = await main.$eval(".modal .modal-text", (p) => p.textContent ?? "");
        assert.match(question, /someone may be intercepting the connection/);
        assert.match(question, new RegExp(presented.fingerprint.replace(/[+/]/g, "\\$&")));
        await shoot(app, main, "hostkey-confirm");
        await main.click(".modal [data-x]");
        assert.equal(readFileSync(knownHosts, "utf8"), original.join(""));

        await main.click("[data-hk-trust]");
        await main.waitForSelector(".modal .btn.danger[data-ok]", { visible: true });
        await main.click(".modal .btn.danger[data-ok]");
        await waitFor(() => tabFolder(main, server.id), {
            what: "the tab to list its folder",
            timeout: 30000,
        });
        assert.equal(await main.$(".host-key-view"), null, "the view is gone");

        const expected = [...original];
        expected[2] = `${hostText} ${serverKey} old server\n`;
        assert.equal(readFileSync(knownHosts, "utf8"), expected.join(""));
    });

    test("the tab's status bar shows the session's host key as ssh-keygen prints it", async () => {
        const text = await waitFor(
            () => main.$eval(".view:not([hidden]) .hostkey-status", (el) => el.textContent ?? ""),
            { what: "the host key in the status bar" },
        );
        assert.equal(text, `${presented.type} ${presented.fingerprint}`);
        await shoot(app, main, "hostkey-statusbar");
    });

    test("the settings dialog lists the known_hosts entries and removes one by line and key", async () => {
        await main.click("#settings-btn");
        await main.waitForSelector(".settings-form .kh-row", { visible: true });
        /** @returns {Promise<string[][]>} */
        const rows = () =>
            main.$$eval(".settings-form .kh-row", (items) =>
                items.map((li) => [
                    /** @type {HTMLElement} */ (li).dataset.line ?? "",
                    li.querySelector(".kh-host")?.textContent ?? "",
                    li.querySelector(".kh-type")?.textContent ?? "",
                    li.querySelector(".kh-fp")?.textContent ?? "",
                ]),
            );
        assert.deepEqual(await rows(), [
            ["2", "*.example.org", recorded.type, recorded.fingerprint],
            ["3", hostText, presented.type, presented.fingerprint],
            ["4", "@revoked *.bad", recorded.type, recorded.fingerprint],
            ["5", "last.example", recorded.type, recorded.fingerprint],
        ]);
        await shoot(app, main, "hostkey-settings");

        const before = readFileSync(knownHosts, "utf8");
        await main.click('.settings-form .kh-row[data-line="2"] [data-kh-remove]');
        await main.waitForSelector(".modal .btn.danger[data-ok]", { visible: true });
        assert.equal(
            await main.$eval(".modal .modal-text", (p) => p.textContent),
            `Remove known_hosts line 2? *.example.org (${recorded.type} ${recorded.fingerprint})`,
        );
        await main.click(".modal .btn.danger[data-ok]");
        await waitFor(async () => (await rows()).length === 3, { what: "the list without the entry" });
        assert.deepEqual(
            (await rows()).map((r) => r.slice(0, 2)),
            [
                ["2", hostText],
                ["3", "@revoked *.bad"],
                ["4", "last.example"],
            ],
        );
        const lines = before.split(/(?<=\n)/);
        lines.splice(1, 1);
        assert.equal(readFileSync(knownHosts, "utf8"), lines.join(""));
    });
});

describe("a server that offers none of the recorded key types", () => {
    /** @type {App} */
    let app;
    /** @type {Page} */
    let main;
    /** @type {Server} */
    let server;
    /** @type {import("node:child_process").ChildProcess | undefined} */
    let sshd;
    let sshdLog = "";
    let knownHosts = "";
    let recordedLine = "";
    const recorded = keygen(String(env.QL_HOST_KEY_ED25519_PUB));
    const offered = keygen(path.join(String(env.QL_FIXTURE_DIR), "sshd", "sftp", "ssh_host_ecdsa_key.pub"));

    before(async () => {
        app = await launchApp({ env: EN });
        // The fixture's server configuration, offering only its ECDSA key.
        const port = await freePort();
        sshdLog = path.join(app.home, "sshd.log");
        writeFileSync(sshdLog, "");
        sshd = spawn(
            "/usr/sbin/sshd",
            [
                "-D",
                "-f",
                path.join(String(env.QL_FIXTURE_DIR), "sshd", "sftp", "sshd_config"),
                "-o",
                `Port=${port}`,
                "-o",
                `PidFile=${path.join(app.home, "sshd.pid")}`,
                "-o",
                "HostKeyAlgorithms=ecdsa-sha2-nistp256",
                "-E",
                sshdLog,
            ],
            { stdio: "ignore" },
        );
        await waitFor(() => readFileSync(sshdLog, "utf8").includes("Server listening"), {
            what: "the test's sshd to listen",
        });
        // Its own Ed25519 key is recorded, before the app first probes it.
        knownHosts = path.join(app.home, ".ssh", "known_hosts");
        mkdirSync(path.dirname(knownHosts), { mode: 0o700 });
        const key = readFileSync(String(env.QL_HOST_KEY_ED25519_PUB), "utf8")
            .split(" ")
            .slice(0, 2)
            .join(" ");
        recordedLine = `[127.0.0.1]:${port} ${key}`;
        writeFileSync(knownHosts, `${recordedLine}\n`, { mode: 0o600 });
        const first = await app.page("main");
        ({ typed: server } = await saveKeyServers(app, first, [["typed", port]]));
        await first.reload();
        main = await app.page("main");
    });
    after(async () => {
        await app?.close();
        sshd?.kill();
    });

    test("is shown for review with both key types; nothing is learned and no login tried", async () => {
        await waitFor(() => main.click(`#server-list [data-id="${server.id}"] .srv-name`).then(() => true), {
            what: "a click on the server",
        });
        await main.waitForSelector(".host-key-view", { visible: true, timeout: 30000 });
        const shown = await main.$eval(".host-key-view", (v) => ({
            oldType: v.querySelector(".hk-old .hk-type")?.textContent,
            old: v.querySelector(".hk-old .hk-fp")?.textContent,
            newType: v.querySelector(".hk-new .hk-type")?.textContent,
            new: v.querySelector(".hk-new .hk-fp")?.textContent,
            line: v.querySelector(".hk-line")?.textContent,
        }));
        assert.deepEqual(shown, {
            oldType: recorded.type,
            old: recorded.fingerprint,
            newType: offered.type,
            new: offered.fingerprint,
            line: recordedLine,
        });
        assert.equal(await tabFolder(main, server.id), "", "no tab without a session");
        await shoot(app, main, "hostkey-other-type");
        await main.click("[data-hk-close]");
        await waitFor(async () => (await main.$(".host-key-view")) === null, { what: "the view to close" });
        assert.equal(readFileSync(knownHosts, "utf8"), `${recordedLine}\n`, "nothing is learned");
        assert.doesNotMatch(readFileSync(sshdLog, "utf8"), /Accepted|Failed|publickey/, "no login tried");
    });
});
