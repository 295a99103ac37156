// The sidebar's flows in the real page where timing decides: probes of one server that overlap,
// and a connect whose tab cannot be opened.
import assert from "node:assert/strict";
import net from "node:net";
import { after, before, describe, test } from "node:test";
import { keyringPassword, launchApp, toasts, waitFor } from "./harness.mjs";

const env = process.env;
const PORT = Number(env.QL_SSHD_PORT);
const TR = { LANG: "tr_TR.UTF-8", LANGUAGE: undefined, LC_ALL: undefined, LC_MESSAGES: undefined };

/**
 * A TCP server that holds every connection without a word until `release`, which sends a
 * version line the client refuses: a host that answers late, and then wrongly.
 */
function startGate() {
    const held = new Set();
    const gate = { port: 0, accepted: 0, release: () => {}, close: () => {} };
    const server = net.createServer((socket) => {
        gate.accepted++;
        held.add(socket);
        socket.on("error", () => {});
        socket.on("close", () => held.delete(socket));
        socket.resume();
    });
    return new Promise((resolve) => {
        server.listen(0, "127.0.0.1", () => {
            gate.port = /** @type {net.AddressInfo} */ (server.address()).port;
            gate.release = () => {
                for (const s of held) s.write("SSH-3.0-late\r\n");
            };
            gate.close = () => {
                for (const s of held) s.destroy();
                server.close();
            };
            resolve(gate);
        });
    });
}

/** @param {import("puppeteer-core").Page} page */
const modalOpen = (page) => page.evaluate(() => document.querySelector(".modal") !== null);

/**
 * Replaces the fields of the open editor and saves. The values are set, not typed: typing is
 * slow enough here to let a probe's own time-out pass, and these flows are about timing.
 * @param {import("puppeteer-core").Page} page
 * @param {Record<string, string | number | undefined>} fields by input name
 */
async function fillAndSave(page, fields) {
    if (fields.auth) await page.select('.modal [name="auth"]', String(fields.auth));
    for (const [name, value] of Object.entries(fields)) {
        if (name === "auth") continue;
        await page.$eval(
            `.modal [name="${name}"]`,
            (/** @type {Element} */ el, /** @type {string} */ text) => {
                /** @type {HTMLInputElement} */ (el).value = text;
            },
            String(value),
        );
    }
    await page.click('.modal button[type="submit"]');
    await waitFor(async () => !(await modalOpen(page)), { what: "the editor to close" });
}

/**
 * What a server's card says about its status: the text, its tooltip and the list's dot.
 * @param {import("puppeteer-core").Page} page
 * @param {string} id
 */
const shownStatus = (page, id) =>
    page.evaluate((id) => {
        const status = document.querySelector(`.card[data-id="${id}"] .card-status`);
        const dot = document.querySelector(`#server-list [data-id="${id}"] .dot`);
        const tip = status?.querySelector("[title]");
        return {
            text: status?.textContent,
            title: tip?.getAttribute("title") ?? null,
            dot: dot?.className ?? null,
        };
    }, id);

/**
 * Clicks an element of the server list, which is redrawn whenever a status answer comes in: a
 * click that meets an element just replaced is tried again on the new one.
 * @param {import("puppeteer-core").Page} page
 * @param {string} selector
 */
function clickRedrawn(page, selector) {
    return waitFor(() => page.click(selector).then(() => true), { what: `a click on ${selector}` });
}

describe("sidebar flows in the real page", () => {
    /** @type {Awaited<ReturnType<typeof launchApp>>} */
    let app;
    /** @type {import("puppeteer-core").Page} */
    let main;
    /** @type {Awaited<ReturnType<typeof startGate>>} */
    let gate;
    /** @type {any} */
    let server;

    before(async () => {
        gate = await startGate();
        app = await launchApp({ env: TR });
        main = await app.page("main");
        await main.waitForSelector("#server-list li");
    });
    after(async () => {
        if (main) {
            for (const s of (await app.invoke(main, "servers_list")).value ?? [])
                await app.invoke(main, "servers_delete", { id: s.id });
        }
        await app?.close();
        gate?.close();
    });

    test("a late answer of an older probe does not overwrite the status of a server just fixed", async () => {
        // Note which status calls have answered (0 the first), without changing the answers.
        await main.evaluate(async () => {
            const w = /** @type {any} */ (window);
            const { api } = await import(new URL("js/foundation/api.js", location.href).href);
            const real = api.serverStatus;
            let calls = 0;
            w.__answered = [];
            api.serverStatus = (/** @type {string} */ id) => {
                const call = calls++;
                return real(id).finally(() => w.__answered.push(call));
            };
        });
        /** @param {number} count */
        const answered = (count) =>
            main.evaluate((n) => /** @type {any} */ (window).__answered.length === n, count);
        const secondAnswered = () => main.evaluate(() => /** @type {any} */ (window).__answered.includes(1));

        // Saved pointing at the gate: its probe waits there for a version line.
        await main.click("#add-server");
        await main.waitForSelector(".modal form");
        await fillAndSave(main, {
            name: "late",
            host: "127.0.0.1",
            port: gate.port,
            user: "nobody",
            auth: "agent",
        });
        server = (await app.invoke(main, "servers_list")).value.find(
            (/** @type {import("../../ui/js/foundation/api.js").Server} */ s) => s.name === "late",
        );
        await waitFor(() => gate.accepted >= 2, { what: "the probe to reach the gate over SSH" });

        // Fixed: the fixture's server. Its probe answers while the first one still waits.
        await main.hover(`.card[data-id="${server.id}"] .card-addr`);
        await clickRedrawn(main, `.card[data-id="${server.id}"] [data-edit]`);
        await main.waitForSelector(".modal form");
        await fillAndSave(main, {
            port: PORT,
            user: env.QL_TEST_USER,
            auth: "password",
            password: env.QL_TEST_PASSWORD,
        });
        // The first probe may also have given up by itself meanwhile (its connect time-out);
        // either way its answer must not show.
        await waitFor(secondAnswered, { what: "the second probe", timeout: 30000 });
        const fixed = await shownStatus(main, server.id);
        assert.equal(fixed.dot, "dot on");

        gate.release();
        await waitFor(() => answered(2), { what: "the first probe", timeout: 30000 });
        assert.deepEqual(await shownStatus(main, server.id), fixed);
        assert.ok(!(fixed.title ?? "").includes("SSH-3.0-late"));
    });

    test("a tab that cannot be opened is a toast, and its session is ended", async () => {
        assert.ok(server, "the server of the previous test");
        await main.evaluate(async () => {
            const w = /** @type {any} */ (window);
            const { setTabOpener } = await import(new URL("js/workspace/tabs.js", location.href).href);
            w.__restoreOpener = setTabOpener(
                async (/** @type {unknown} */ _server, /** @type {string} */ sessionId) => {
                    w.__session = sessionId;
                    throw "sekme açılamadı";
                },
            );
        });
        try {
            await clickRedrawn(main, `#home-cards .card[data-id="${server.id}"] .card-addr`);
            await waitFor(async () => (await toasts(main)).length === 1, {
                what: "the toast",
                timeout: 30000,
            });
            assert.deepEqual(await toasts(main), ["sekme açılamadı"]);

            const session = await main.evaluate(() => /** @type {any} */ (window).__session);
            assert.equal(typeof session, "string");
            const exec = await waitFor(
                async () => {
                    const r = await app.invoke(main, "ssh_exec", { sessionId: session, cmd: "true" });
                    return r.ok ? null : r;
                },
                { what: "the session to end" },
            );
            assert.match(exec.error, /session/i);
            assert.equal((await shownStatus(main, server.id)).dot, "dot on", "not left connecting");
            assert.equal(keyringPassword(server.id), env.QL_TEST_PASSWORD);
        } finally {
            await main.evaluate(() => /** @type {any} */ (window).__restoreOpener());
        }
    });
});
