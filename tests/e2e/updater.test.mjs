// The updater through the real program: a portable folder holding the built program and a
// file of the user's checks a local HTTPS update server (its own authority, trusted through
// QL_UPDATE_CA only), refuses a package signed with another key and leaves the folder as it
// was, then downloads, verifies and installs a signed one over the package's own files only,
// and a restart starts the program that was installed.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { createHash } from "node:crypto";
import {
    chmodSync,
    copyFileSync,
    existsSync,
    mkdirSync,
    mkdtempSync,
    readFileSync,
    readdirSync,
    rmSync,
    statSync,
    writeFileSync,
} from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { appPath, launchApp, waitFor } from "./harness.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const work = mkdtempSync(path.join(os.tmpdir(), "ql-e2e-update-"));
const served = path.join(work, "served");
const portable = path.join(work, "install", "quillon-portable");
const marker = path.join(work, "restarted.txt");
/** The portable folder's own list of the package's files (its name is the build's). */
const PORTABLE_MARKER = "quillon-portable.txt";

/** @param {string} command @param {string[]} args */
function run(command, args) {
    execFileSync(command, args, { cwd: work, stdio: "ignore" });
}

/** Every file below `dir` with its content's hash. @param {string} dir */
function treeDigest(dir) {
    /** @type {Record<string, string>} */
    const digest = {};
    for (const name of /** @type {string[]} */ (readdirSync(dir, { recursive: true }))) {
        const file = path.join(dir, name);
        digest[name] = statSync(file).isDirectory()
            ? "folder"
            : createHash("sha256").update(readFileSync(file)).digest("hex");
    }
    return digest;
}

/** Packs a portable folder for `version` whose program is a stand-in, signed by `key`. */
function makePackage(/** @type {string} */ version, /** @type {string} */ key) {
    const stage = path.join(work, `stage-${version}-${key}`);
    const top = path.join(stage, `quillon-${version}`);
    mkdirSync(top, { recursive: true });
    // Started by the restart, it says so in the marker file named by the environment.
    const program = path.join(top, "quillon");
    writeFileSync(
        program,
        `#!/bin/sh\n[ "$1" = --version ] && { echo "Quillon ${version}"; exit 0; }\n` +
            `echo "Quillon ${version} started" > "$QL_UPDATE_MARKER"\n`,
    );
    chmodSync(program, 0o755);
    writeFileSync(path.join(top, PORTABLE_MARKER), `quillon\n${PORTABLE_MARKER}\n`);
    const name = `quillon-${version}-${key}.tar.gz`;
    run("tar", ["-czf", path.join(served, name), "-C", stage, `quillon-${version}`]);
    run("minisign", [
        ...["-S", "-s", `${key}.key`, "-x", `${name}.minisig`, "-t", `quillon ${version} ${name}`],
        ...["-m", path.join(served, name)],
    ]);
    return {
        name,
        size: statSync(path.join(served, name)).size,
        signature: readFileSync(path.join(work, `${name}.minisig`), "utf8"),
    };
}

/** @param {string} version @param {{name: string, size: number, signature: string}} pkg */
function serveManifest(version, pkg) {
    const manifest = {
        version,
        notes: "Faster listings",
        pub_date: "2026-12-01T10:00:00Z",
        platforms: {
            "linux-x86_64": { url: `${base}/files/${pkg.name}`, size: pkg.size, signature: pkg.signature },
        },
    };
    writeFileSync(path.join(served, "latest.json"), JSON.stringify(manifest));
}

let base = "";
/** @type {import("node:child_process").ChildProcess} */
let server;
/** @type {Awaited<ReturnType<typeof launchApp>>} */
let app;
before(async () => {
    mkdirSync(served, { recursive: true });
    mkdirSync(portable, { recursive: true });
    run("openssl", [
        ...["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"],
        ...["-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=test-update-ca"],
    ]);
    run("openssl", [
        ...["req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"],
        ...["-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"],
    ]);
    writeFileSync(path.join(work, "san"), "subjectAltName=IP:127.0.0.1\n");
    run("openssl", [
        ...["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial"],
        ...["-days", "2", "-extfile", "san", "-out", "server.pem"],
    ]);
    for (const key of ["key", "other"]) run("minisign", ["-G", "-W", "-p", `${key}.pub`, "-s", `${key}.key`]);

    server = spawn(
        "python3",
        [
            path.join(root, "tests/app/update_server.py"),
            served,
            path.join(work, "server.pem"),
            path.join(work, "server.key"),
        ],
        { stdio: ["ignore", "pipe", "inherit"] },
    );
    const port = await new Promise((resolve, reject) => {
        server.stdout?.once("data", (d) => resolve(String(d).trim()));
        server.once("exit", (code) => reject(new Error(`the update server ended (${code})`)));
    });
    base = `https://127.0.0.1:${port}`;

    // The portable archive unpacked, and a file the user keeps beside the program.
    copyFileSync(appPath, path.join(portable, "quillon"));
    chmodSync(path.join(portable, "quillon"), 0o755);
    writeFileSync(path.join(portable, PORTABLE_MARKER), `quillon\n${PORTABLE_MARKER}\n`);
    writeFileSync(path.join(portable, "notes.txt"), "my notes\n");
    app = await launchApp({
        program: path.join(portable, "quillon"),
        env: {
            QL_UPDATE_ENDPOINT: `${base}/updates/stable/latest.json`,
            QL_UPDATE_PUBKEY: readFileSync(path.join(work, "key.pub")).toString("base64"),
            QL_UPDATE_CA: path.join(work, "ca.pem"),
            QL_UPDATE_MARKER: marker,
        },
    });
});
after(async () => {
    await app?.close();
    server?.kill();
    rmSync(work, { recursive: true, force: true });
});

/**
 * Checks, then downloads the offer found, in the page; the download's events come back too.
 * @param {import("puppeteer-core").Page} page
 */
function checkAndDownload(page) {
    return page.evaluate(async () => {
        const q = window.__QUILLON__;
        const offer = /** @type {any} */ (await q.invoke("shell|update_check", { timeout: 30000 }));
        /** @type {unknown[]} */
        const events = [];
        const onEvent = new q.Channel((m) => events.push(m));
        let error = null;
        try {
            await q.invoke("shell|update_download", { rid: offer.rid, timeout: 900000, onEvent });
        } catch (e) {
            error = String(e);
        }
        return { offer, events, error };
    });
}

test("a portable program refuses a package of another key, installs a signed one and restarts into it", async () => {
    const page = await app.page("main");
    const before = treeDigest(path.join(work, "install"));

    serveManifest("1.2.0", makePackage("1.2.0", "other"));
    const refused = await checkAndDownload(page);
    assert.equal(refused.offer.version, "1.2.0");
    assert.equal(refused.error, "the update is signed with another key");
    const install = await app.invoke(page, "shell|update_install", { rid: refused.offer.rid });
    assert.deepEqual(install, { ok: false, error: "the update has not been downloaded" });
    assert.deepEqual(await app.invoke(page, "shell|update_close", { rid: refused.offer.rid }), {
        ok: true,
        value: null,
    });
    assert.deepEqual(await app.invoke(page, "shell|update_close", { rid: 999 }), { ok: true, value: null });
    assert.deepEqual(treeDigest(path.join(work, "install")), before);

    const good = makePackage("1.2.0", "key");
    serveManifest("1.2.0", good);
    const { offer, events, error } = await checkAndDownload(page);
    assert.equal(error, null);
    assert.deepEqual(
        { ...offer, rid: typeof offer.rid },
        {
            rid: "number",
            version: "1.2.0",
            currentVersion: "0.1.6",
            date: "2026-12-01T10:00:00Z",
            body: "Faster listings",
        },
    );
    const size = statSync(path.join(served, good.name)).size;
    assert.deepEqual(events[0], { event: "Started", data: { contentLength: size } });
    assert.deepEqual(events.at(-1), { event: "Finished" });
    const chunks = /** @type {any[]} */ (events.slice(1, -1));
    assert.ok(chunks.every((e) => e.event === "Progress"));
    assert.equal(
        chunks.reduce((sum, e) => sum + e.data.chunkLength, 0),
        size,
    );
    assert.deepEqual(treeDigest(path.join(work, "install")), before);

    assert.deepEqual(await app.invoke(page, "shell|update_install", { rid: offer.rid }), {
        ok: true,
        value: null,
    });
    assert.equal(
        execFileSync(path.join(portable, "quillon"), ["--version"], { encoding: "utf8" }),
        "Quillon 1.2.0\n",
    );
    assert.deepEqual(readdirSync(path.join(work, "install")), ["quillon-portable"]);
    assert.deepEqual(readdirSync(portable).sort(), ["notes.txt", "quillon", PORTABLE_MARKER]);
    assert.equal(readFileSync(path.join(portable, "notes.txt"), "utf8"), "my notes\n");

    // The restart ends this program and starts the installed one from the same path. The
    // page may go before its answer arrives.
    await app.invoke(page, "shell|restart").catch(() => null);
    await app.exited;
    const started = await waitFor(() => existsSync(marker) && readFileSync(marker, "utf8"), {
        what: "the restarted program",
    });
    assert.equal(started, "Quillon 1.2.0 started\n");
});
