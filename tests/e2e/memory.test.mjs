// The app's own process gives memory back after large replies: listing a folder of 100 000
// entries again and again must not leave the process holding each listing's copies.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchApp, saveKeyServers } from "./harness.mjs";

const env = process.env;
const ENTRIES = 100000;
const LISTINGS = 4;
// What the process may keep after the listings, over what it held after the first one.
const ALLOWED_MB = 50;

/** @type {Awaited<ReturnType<typeof launchApp>>} */
let app;
const dir = path.join(env.QL_TEST_HOME ?? "", `e2e-memory-${process.pid}`);

/**
 * Memory of the app's own process (not its web engine helpers) that no other process shares,
 * in MB: unlike the proportional set size it does not move when other processes map the same
 * libraries.
 */
const privateMb = () => {
    const rollup = readFileSync(`/proc/${app.proc.pid}/smaps_rollup`, "utf8");
    const clean = /^Private_Clean:\s+(\d+) kB/m.exec(rollup);
    const dirty = /^Private_Dirty:\s+(\d+) kB/m.exec(rollup);
    assert.ok(clean && dirty, "no Private_Clean or Private_Dirty line");
    return (Number(clean[1]) + Number(dirty[1])) / 1024;
};

before(async () => {
    mkdirSync(dir);
    // touch takes names from its arguments: xargs splits the 100 000 into a few runs.
    execFileSync("sh", ["-c", `cd "$1" && seq 1 ${ENTRIES} | sed 's/^/f/' | xargs touch`, "sh", dir]);
    execFileSync("chown", ["-R", String(env.QL_TEST_USER), dir]);
    app = await launchApp();
});

after(async () => {
    await app?.close();
    rmSync(dir, { recursive: true, force: true });
});

test("listing a folder of 100 000 entries again and again keeps the process's memory flat", async () => {
    const page = await app.page("main");
    const { big } = await saveKeyServers(app, page, [["big", env.QL_SSHD_PORT]]);
    const connected = await app.invoke(page, "ssh_connect", { id: big.id });
    assert.ok(connected.ok, connected.error);
    /** @type {number[]} */
    const held = [];
    for (let i = 0; i < LISTINGS; i++) {
        // Only the count comes back to the test, so the page holds no listing either.
        /** @type {number} */
        const count = await page.evaluate(
            async (sessionId, folder) => {
                const listing = await window.__QUILLON__.invoke("fs_list", { sessionId, path: folder });
                return /** @type {{ entries: unknown[] }} */ (listing).entries.length;
            },
            connected.value,
            dir,
        );
        assert.equal(count, ENTRIES);
        held.push(privateMb());
    }
    const growth = Math.max(...held) - held[0];
    assert.ok(
        growth < ALLOWED_MB,
        `Private memory after each listing (MB): ${held.map((x) => x.toFixed(0)).join(", ")}`,
    );
});
