// The update flow in the real app against a local HTTPS update server that the test starts,
// with its own certificate authority and minisign key pair: the version line, the automatic
// check of the main window, a manual check with and without an update, the offer bar with its
// notes, skipping a version, and downloading and installing over a portable folder.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import {
    chmodSync,
    copyFileSync,
    existsSync,
    mkdirSync,
    mkdtempSync,
    readFileSync,
    rmSync,
    statSync,
    writeFileSync,
} from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { appPath, clearToasts, launchApp, waitFor } from "./harness.mjs";

const TR = { LANG: "tr_TR.UTF-8", LANGUAGE: undefined, LC_ALL: undefined, LC_MESSAGES: undefined };
const PLATFORM = `linux-${process.arch === "x64" ? "x86_64" : process.arch}`;
const CURRENT = "0.1.6";
const NOTES = "Faster listings.\nFewer prompts.";
/** The portable folder's own list of the package's files (its name is the build's). */
const PORTABLE_MARKER = "quillon-portable.txt";

/**
 * @typedef {import("puppeteer-core").Page} Page
 * @typedef {Awaited<ReturnType<typeof launchApp>>} App
 * @typedef {"length" | "no-length-cut"} DownloadMode how the package is sent: with its length,
 *   or in chunks without one and cut off half-way
 */

/**
 * @param {string} cwd
 * @param {string} command a shell command line of fixed text
 */
const sh = (cwd, command) => execFileSync("sh", ["-c", command], { cwd, stdio: "pipe" });

/**
 * The update server: the manifest it serves, the packages beside it, how many times the
 * manifest was asked for, and a gate that holds a download half-way until the test opens it.
 */
class UpdateServer {
    /** @param {string} folder holding ca.pem, server.pem and server.key */
    constructor(folder) {
        this.folder = folder;
        /** @type {string} */
        this.manifest = "";
        this.manifestRequests = 0;
        /** @type {DownloadMode} */
        this.mode = "length";
        /** @type {{ promise: Promise<void>, open: () => void } | null} */
        this.gate = null;
        this.base = "";
        this.server = https.createServer(
            {
                cert: readFileSync(path.join(folder, "server.pem")),
                key: readFileSync(path.join(folder, "server.key")),
            },
            (req, res) => void this.answer(req, res),
        );
    }

    /** @returns {Promise<void>} */
    listen() {
        return new Promise((resolve) =>
            this.server.listen(0, "127.0.0.1", () => {
                const { port } = /** @type {import("node:net").AddressInfo} */ (this.server.address());
                this.base = `https://127.0.0.1:${port}`;
                resolve();
            }),
        );
    }

    close() {
        this.gate?.open();
        this.server.closeAllConnections();
        this.server.close();
    }

    /** Holds the next download half-way; `open` lets the rest go. */
    hold() {
        /** @type {() => void} */
        let open = () => {};
        const promise = new Promise((resolve) => (open = () => resolve(undefined)));
        this.gate = { promise: /** @type {Promise<void>} */ (promise), open };
        return this.gate;
    }

    /**
     * @param {import("node:http").IncomingMessage} req
     * @param {import("node:http").ServerResponse} res
     */
    async answer(req, res) {
        if (req.url === "/updates/stable/latest.json") {
            this.manifestRequests++;
            res.writeHead(200, { "Content-Type": "application/json" });
            res.end(this.manifest);
            return;
        }
        const name = /^\/files\/([\w.-]+)$/.exec(req.url ?? "")?.[1];
        /** @type {Buffer} */
        let body;
        try {
            body = readFileSync(path.join(this.folder, "served", name ?? "-"));
        } catch {
            res.writeHead(404, { "Content-Length": "0" }).end();
            return;
        }
        const half = body.subarray(0, body.length >> 1);
        const gate = this.gate;
        this.gate = null;
        if (this.mode === "length") {
            res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": body.length });
            res.write(half);
            await gate?.promise;
            res.end(body.subarray(half.length));
        } else {
            // Chunked: the client learns no length. Half of it, then the connection drops.
            res.writeHead(200, { "Content-Type": "application/octet-stream" });
            res.write(half);
            await gate?.promise;
            res.socket?.destroy();
        }
    }
}

/** @param {Page} page */
const toasts = (page) =>
    page.$$eval("#toasts .toast", (els) =>
        els.map((e) => ({ ok: e.classList.contains("ok"), text: e.textContent })),
    );

/**
 * What the update bar shows: hidden or not, its text, its buttons, its progress element.
 * @param {Page} page
 */
const bar = (page) =>
    page.$eval("#update-bar", (el) => {
        const progress = el.querySelector("progress");
        return {
            hidden: /** @type {HTMLElement} */ (el).hidden,
            text: el.querySelector("span.grow")?.textContent ?? null,
            buttons: [...el.querySelectorAll("button")].map(
                (b) => `${b.className}|${/** @type {HTMLElement} */ (b).dataset.act}|${b.textContent}`,
            ),
            progress: progress ? { max: progress.max, value: progress.getAttribute("value") } : null,
        };
    });

/** @param {string} version */
const standIn = (version) => `#!/bin/sh\necho "Quillon ${version} started" > "$QL_UPDATE_MARKER"\n`;

const OFFER_BUTTONS = ["btn primary|install|Güncelle", "btn|notes|Notlar", "btn|skip|Atla"];

/**
 * The update flow's own state (busy, the version offered), as its module holds it.
 * @param {Page} page
 * @returns {Promise<{ busy: boolean, pending: string | null, installed: boolean }>}
 */
const flowState = (page) =>
    page.evaluate(async () => {
        const flow = await import(new URL("js/updates/update-flow.js", location.href).href);
        return flow.updateState();
    });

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

describe("update flow", () => {
    const root = mkdtempSync(path.join(os.tmpdir(), "ql-e2e-update-"));
    const served = path.join(root, "served");
    const installDir = path.join(root, "install", "quillon-portable");
    const marker = path.join(root, "restarted.txt");
    /** @type {UpdateServer} */
    let server;
    /** @type {App} */
    let app;
    /** @type {Page} */
    let main;

    /**
     * Packs a portable folder of `version` whose program is a stand-in script, signs it with
     * the test's key, and serves a manifest naming it.
     * @param {string} version
     */
    function publish(version) {
        const stage = path.join(root, "stage");
        rmSync(stage, { recursive: true, force: true });
        const top = path.join(stage, `quillon-${version}`);
        mkdirSync(path.join(top, "share"), { recursive: true });
        // Started by a restart, it says so in the marker file the environment names.
        writeFileSync(path.join(top, "quillon"), standIn(version));
        chmodSync(path.join(top, "quillon"), 0o755);
        // Enough bytes for the download to come in many chunks.
        writeFileSync(path.join(top, "share", "notes.txt"), "n".repeat(400000));
        writeFileSync(path.join(top, PORTABLE_MARKER), `quillon\nshare/notes.txt\n${PORTABLE_MARKER}\n`);
        const name = `quillon-${version}.tar.gz`;
        sh(root, `tar -C stage -cf - quillon-${version} | gzip -1 > served/${name}`);
        sh(
            root,
            `minisign -S -s key.key -t "quillon ${version} ${name}" -m served/${name} -x served/${name}.minisig`,
        );
        const signature = readFileSync(path.join(served, `${name}.minisig`), "utf8");
        const size = statSync(path.join(served, name)).size;
        server.manifest = JSON.stringify({
            version,
            notes: NOTES,
            pub_date: "2026-12-01T10:00:00Z",
            platforms: { [PLATFORM]: { url: `${server.base}/files/${name}`, size, signature } },
        });
    }

    /** Reloads the page and waits until its automatic check 3 s after start has run and ended. */
    async function reloadAndAutoCheck() {
        const asked = server.manifestRequests;
        await main.reload();
        main = await app.page("main");
        await waitFor(() => server.manifestRequests > asked, { what: "the automatic check" });
        await waitFor(async () => !(await flowState(main)).busy, { what: "the automatic check to end" });
    }

    before(async () => {
        mkdirSync(served, { recursive: true });
        // A certificate authority, the server's certificate for 127.0.0.1, a minisign key pair.
        sh(
            root,
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem " +
                "-days 2 -subj /CN=e2e-update-ca && " +
                "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key " +
                "-out server.csr -subj /CN=127.0.0.1 && printf 'subjectAltName=IP:127.0.0.1\\n' > san && " +
                "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 " +
                "-extfile san -out server.pem && minisign -G -W -p key.pub -s key.key",
        );
        server = new UpdateServer(root);
        await server.listen();
        server.manifest = JSON.stringify({
            version: CURRENT,
            platforms: {
                [PLATFORM]: { url: `${server.base}/files/none.tar.gz`, size: 1, signature: "none" },
            },
        });
        // A portable installation of this build, which an update replaces.
        mkdirSync(installDir, { recursive: true });
        copyFileSync(appPath, path.join(installDir, "quillon"));
        chmodSync(path.join(installDir, "quillon"), 0o755);
        writeFileSync(path.join(installDir, PORTABLE_MARKER), `quillon\n${PORTABLE_MARKER}\n`);

        app = await launchApp({
            program: path.join(installDir, "quillon"),
            env: {
                ...TR,
                QL_UPDATE_ENDPOINT: `${server.base}/updates/stable/latest.json`,
                QL_UPDATE_PUBKEY: readFileSync(path.join(root, "key.pub")).toString("base64"),
                QL_UPDATE_CA: path.join(root, "ca.pem"),
                QL_UPDATE_MARKER: marker,
            },
        });
        main = await app.page("main");
    });
    after(async () => {
        await app?.close();
        server?.close();
        rmSync(root, { recursive: true, force: true });
    });

    test("the version line, and the main window's automatic check that finds nothing and says nothing", async () => {
        await waitFor(
            async () => (await main.$eval("#side-version", (e) => e.textContent)) === `v${CURRENT}`,
            {
                what: "the version line",
            },
        );
        await waitFor(() => server.manifestRequests === 1, { what: "the automatic check 3 s after start" });
        await waitFor(async () => !(await flowState(main)).busy, { what: "the check to end" });
        assert.deepEqual(await toasts(main), []);
        assert.equal((await bar(main)).hidden, true);
    });

    test('a manual check without an update says "Quillon güncel (0.1.6)"', async () => {
        await main.click("#check-update");
        const shown = await waitFor(async () => {
            const list = await toasts(main);
            return list.length ? list : null;
        });
        assert.deepEqual(shown, [{ ok: true, text: `Quillon güncel (${CURRENT})` }]);
        assert.equal(server.manifestRequests, 2);
        assert.equal((await bar(main)).hidden, true);
        await clearToasts(main);
    });

    test("a check that fails names the reason in its toast", async () => {
        server.manifest = "this is not JSON";
        await main.click("#check-update");
        const [shown] = await waitFor(async () => {
            const list = await toasts(main);
            return list.length ? list : null;
        });
        assert.equal(shown.ok, false);
        assert.match(shown.text ?? "", /^Güncelleme denetlenemedi: \S/);
        assert.equal((await bar(main)).hidden, true);
        await clearToasts(main);
    });

    test("with automatic checks unticked in the settings, a new page asks nothing; ticked, it asks", async () => {
        await main.click("#settings-btn");
        await main.click(".settings-form input[name=autoUpdate]");
        await main.click(".settings-form .modal-actions button[type=submit]");
        const asked = server.manifestRequests;
        await main.reload();
        main = await app.page("main");
        // The page's own clock past the first check's moment, with room to spare.
        await waitFor(() => main.evaluate(() => performance.now() > 4500), {
            what: "the moment of the first automatic check",
        });
        assert.equal(server.manifestRequests, asked);
        assert.deepEqual(await toasts(main), []);

        await main.click("#settings-btn");
        await main.click(".settings-form input[name=autoUpdate]");
        await main.click(".settings-form .modal-actions button[type=submit]");
        assert.equal(
            await main.evaluate(
                () => JSON.parse(localStorage.getItem("quillon.settings") ?? "{}").autoUpdate,
            ),
            true,
        );
        // Still serving text that is not a manifest: the automatic check fails without a word.
        await reloadAndAutoCheck();
        assert.equal(server.manifestRequests, asked + 1);
        assert.deepEqual(await toasts(main), []);
        assert.equal((await bar(main)).hidden, true);
    });

    test("an update is offered with Update, Notes and Skip; a manual check then only shows the bar again", async () => {
        publish("1.2.0");
        await main.click("#check-update");
        await main.waitForSelector("#update-bar:not([hidden])");
        assert.deepEqual(await bar(main), {
            hidden: false,
            text: "Quillon 1.2.0 hazır",
            buttons: OFFER_BUTTONS,
            progress: null,
        });
        await shoot(app, main, "update-bar-offer");

        await main.click('#update-bar [data-act="notes"]');
        await main.waitForSelector(".modal .notes");
        const notes = await main.$eval(".modal", (m) => ({
            heading: m.querySelector("h2")?.textContent,
            text: m.querySelector("p.modal-text.notes")?.textContent,
            close: m.querySelector("button[data-x]")?.textContent,
        }));
        assert.deepEqual(notes, { heading: "Quillon 1.2.0", text: NOTES, close: "Kapat" });
        await shoot(app, main, "update-notes");
        await main.click(".modal button[data-x]");
        await waitFor(async () => !(await main.$(".modal")), { what: "the notes to close" });

        const asked = server.manifestRequests;
        await main.$eval("#update-bar", (el) => el.setAttribute("hidden", ""));
        await main.click("#check-update");
        await main.waitForSelector("#update-bar:not([hidden])");
        assert.equal((await bar(main)).text, "Quillon 1.2.0 hazır");
        assert.equal(server.manifestRequests, asked);
    });

    test("skipping 1.2.0: automatic checks pass over 1.2.0 but offer 1.3.0; a manual check offers 1.2.0", async () => {
        await main.click('#update-bar [data-act="skip"]');
        assert.equal((await bar(main)).hidden, true);
        assert.equal(await main.evaluate(() => localStorage.getItem("quillon.update.skip")), "1.2.0");

        await reloadAndAutoCheck();
        assert.deepEqual(await flowState(main), { busy: false, pending: null, installed: false });
        assert.equal((await bar(main)).hidden, true);

        publish("1.3.0");
        await reloadAndAutoCheck();
        assert.deepEqual(await bar(main), {
            hidden: false,
            text: "Quillon 1.3.0 hazır",
            buttons: OFFER_BUTTONS,
            progress: null,
        });

        publish("1.2.0");
        await reloadAndAutoCheck();
        assert.equal((await bar(main)).hidden, true);
        await main.click("#check-update");
        await main.waitForSelector("#update-bar:not([hidden])");
        assert.equal((await bar(main)).text, "Quillon 1.2.0 hazır");
        assert.deepEqual(await toasts(main), []);
    });

    test("a download without a length stays indeterminate; when it breaks off, the offer stays", async () => {
        const before = readFileSync(path.join(installDir, "quillon"));
        server.mode = "no-length-cut";
        const gate = server.hold();
        await main.click('#update-bar [data-act="install"]');
        // Half of the package has come: still no percentage without a length.
        await waitFor(async () => (await bar(main)).text === "İndiriliyor…", { what: "the download" });
        assert.deepEqual(await bar(main), {
            hidden: false,
            text: "İndiriliyor…",
            buttons: [],
            progress: { max: 100, value: null },
        });
        await shoot(app, main, "update-bar-downloading");
        gate.open();
        const [shown] = await waitFor(async () => {
            const list = await toasts(main);
            return list.length ? list : null;
        });
        assert.match(shown.text ?? "", /^Güncelleme kurulamadı: \S/);
        await waitFor(async () => (await bar(main)).text === "Quillon 1.2.0 hazır", {
            what: "the offer again",
        });
        assert.deepEqual((await bar(main)).buttons, OFFER_BUTTONS);
        assert.deepEqual(readFileSync(path.join(installDir, "quillon")), before);
        await clearToasts(main);
    });

    test('install shows the percentage, then "Yeniden başlat" once the new folder is in place', async () => {
        server.mode = "length";
        const gate = server.hold();
        await main.click('#update-bar [data-act="install"]');
        const half = await waitFor(
            async () => {
                const now = await bar(main);
                const pct = /^İndiriliyor %(\d+)$/.exec(now.text ?? "")?.[1];
                return pct !== undefined && Number(pct) > 0 ? { now, pct: Number(pct) } : null;
            },
            { what: "a percentage" },
        );
        assert.ok(half.pct < 100, `${half.pct} % while half the package is held back`);
        assert.deepEqual(half.now.progress, { max: 100, value: String(half.pct) });
        assert.deepEqual(half.now.buttons, []);
        await shoot(app, main, "update-bar-progress");

        gate.open();
        await waitFor(async () => (await bar(main)).text === "Quillon 1.2.0 kuruldu", {
            what: "the install",
        });
        assert.deepEqual(await bar(main), {
            hidden: false,
            text: "Quillon 1.2.0 kuruldu",
            buttons: ["btn primary|restart|Yeniden başlat"],
            progress: null,
        });
        assert.deepEqual(await toasts(main), []);
        assert.equal(readFileSync(path.join(installDir, "quillon"), "utf8"), standIn("1.2.0"));
        await shoot(app, main, "update-bar-installed");

        // The restart button ends this program and starts the installed one; the click's own
        // answer may not come back from a program that has ended.
        await main.click('#update-bar [data-act="restart"]').catch((e) => {
            if (!/Target closed/.test(String(e))) throw e;
        });
        await app.exited;
        const started = await waitFor(() => existsSync(marker) && readFileSync(marker, "utf8"), {
            what: "the installed program to start",
        });
        assert.equal(started, "Quillon 1.2.0 started\n");
    });
});
