// What the page benchmarks need from the fixtures' environment.
import { spawn } from "node:child_process";
import { saveKeyServers, waitFor } from "../tests/e2e/harness.mjs";

/**
 * Ends the process with a hint when a variable the fixtures' env.sh sets is missing.
 * @param {string[]} names
 */
export function requireFixtureEnv(names) {
    for (const name of names) {
        if (process.env[name]) continue;
        console.error(`${name} is not set: source the fixtures' env.sh`);
        process.exit(2);
    }
}

/**
 * Saves the fixture server (key login), clicks it in the sidebar and waits for its tab's first
 * listing.
 * @param {Awaited<ReturnType<typeof import("../tests/e2e/harness.mjs").launchApp>>} app
 * @returns {Promise<{ page: import("puppeteer-core").Page, id: string }>} the main window's
 *   page and the server's id
 */
export async function openServerTab(app) {
    const first = await app.page("main");
    const { bench } = await saveKeyServers(app, first, [["bench", process.env.QL_SSHD_PORT]]);
    await first.reload();
    const page = await app.page("main");
    await waitFor(() => page.click(`#server-list [data-id="${bench.id}"] .srv-name`).then(() => true), {
        what: "a click on the server",
    });
    await waitFor(
        () =>
            page.evaluate(async (sid) => {
                const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                return findTab(sid)?.cwd !== "" && findTab(sid) !== undefined;
            }, bench.id),
        { what: "the tab's first listing", timeout: 30000 },
    );
    return { page, id: bench.id };
}

// A loopback relay to the server on port argv[1] that holds every chunk back half the round
// trip argv[2] (ms) in each direction (bandwidth is not limited); prints its port. It runs in
// a process of its own: this one blocks while OpenSSH's commands run.
const RELAY = `
const net = require("node:net");
const [port, rtt] = process.argv.slice(1).map(Number);
const delayed = (from, to) => {
    from.on("data", (chunk) => setTimeout(() => to.write(chunk), rtt / 2));
    from.on("end", () => setTimeout(() => to.end(), rtt / 2));
};
const server = net.createServer((client) => {
    const upstream = net.connect(port, "127.0.0.1");
    for (const s of [client, upstream]) {
        s.setNoDelay(true);
        s.on("error", () => {});
        s.on("close", () => { client.destroy(); upstream.destroy(); });
    }
    delayed(client, upstream);
    delayed(upstream, client);
});
server.listen(0, "127.0.0.1", () => console.log(server.address().port));
`;

/**
 * Starts the relay in front of the server on `port`.
 * @param {string} port @param {number} rttMs
 * @returns {Promise<{ port: number, close: () => void }>}
 */
export function startDelayRelay(port, rttMs) {
    const child = spawn(process.execPath, ["-e", RELAY, port, String(rttMs)], {
        stdio: ["ignore", "pipe", "inherit"],
    });
    return new Promise((resolve, reject) => {
        child.once("exit", (code) => reject(new Error(`the relay ended (${code})`)));
        child.stdout.once("data", (d) =>
            resolve({ port: Number(String(d).trim()), close: () => child.kill() }),
        );
    });
}
