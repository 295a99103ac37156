// What the page benchmarks need from the fixtures' environment.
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
