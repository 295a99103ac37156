// The application shell driven for real: the sidebar and home cards, the server editor, the
// status dots, connecting, editing and deleting servers, the window-wide keys, and the metrics
// poll, against the fixture's sshd and the real keyring.
import assert from "node:assert/strict";
import net from "node:net";
import { after, before, describe, test } from "node:test";
import { clearToasts, keyringPassword, launchApp, toasts, waitFor } from "./harness.mjs";

const env = process.env;
const PORT = Number(env.QL_SSHD_PORT);
const TR = { LANG: "tr_TR.UTF-8", LANGUAGE: undefined, LC_ALL: undefined, LC_MESSAGES: undefined };
const EN = { LANG: "en_US.UTF-8", LANGUAGE: undefined, LC_ALL: undefined, LC_MESSAGES: undefined };

/**
 * @typedef {import("puppeteer-core").Page} Page
 * @typedef {import("../../ui/js/foundation/api.js").Server} Server
 * @typedef {Record<string, string | number | undefined>} Fields the editor's inputs by name
 */

/**
 * A TCP relay to the fixture's sshd that counts the connections it accepts (and those still
 * open) and holds each for `delayMs` before joining it, so the page's connecting state lasts
 * long enough to be seen.
 * @param {number} targetPort
 * @param {number} delayMs
 * @returns {Promise<{ port: number, accepted: number, open: number, close: () => void }>}
 */
function startRelay(targetPort, delayMs) {
    /** @type {Set<net.Socket>} */
    const sockets = new Set();
    const relay = { port: 0, accepted: 0, open: 0, close: () => {} };
    const server = net.createServer((client) => {
        relay.accepted++;
        relay.open++;
        client.on("close", () => relay.open--);
        sockets.add(client);
        client.pause();
        client.on("error", () => {});
        setTimeout(() => {
            const upstream = net.connect(targetPort, "127.0.0.1");
            sockets.add(upstream);
            upstream.on("error", () => client.destroy());
            client.on("close", () => upstream.destroy());
            upstream.on("close", () => client.destroy());
            client.pipe(upstream);
            upstream.pipe(client);
            client.resume();
        }, delayMs);
    });
    return new Promise((resolve) => {
        server.listen(0, "127.0.0.1", () => {
            relay.port = /** @type {net.AddressInfo} */ (server.address()).port;
            relay.close = () => {
                for (const s of sockets) s.destroy();
                server.close();
            };
            resolve(relay);
        });
    });
}

/** @param {import("puppeteer-core").Page} page */
const modalOpen = (page) => page.evaluate(() => document.querySelector(".modal") !== null);

/**
 * Replaces a field's text in the open editor by typing.
 * @param {Page} page
 * @param {string} name
 * @param {string | number | undefined} value
 */
async function fill(page, name, value) {
    const selector = `.modal [name="${name}"]`;
    await page.$eval(selector, (/** @type {Element} */ el) => {
        /** @type {HTMLInputElement} */ (el).value = "";
    });
    if (value !== "") await page.type(selector, String(value));
}

/**
 * Fills the editor and presses Save.
 * @param {Page} page
 * @param {Fields} fields
 */
async function fillAndSave(page, fields) {
    if (fields.auth) await page.select('.modal [name="auth"]', String(fields.auth));
    for (const [name, value] of Object.entries(fields)) if (name !== "auth") await fill(page, name, value);
    await page.click('.modal button[type="submit"]');
}

/**
 * Adds a server through the editor and returns its record once the card is shown.
 * @param {Page} page
 * @param {Fields} fields
 * @returns {Promise<Server>}
 */
async function addServer(page, fields) {
    await page.click("#add-server");
    await page.waitForSelector(".modal form");
    await fillAndSave(page, fields);
    await waitFor(async () => !(await modalOpen(page)), { what: "the editor to close" });
    /** @type {Server[]} */
    const list = await page.evaluate(
        /** @returns {Promise<Server[]>} */
        () => window.__QUILLON__.invoke("servers_list"),
    );
    const record = list.find((s) => s.name === (fields.name || fields.host));
    assert.ok(record, `saved ${fields.name}`);
    await page.waitForSelector(`#home-cards .card[data-id="${record.id}"]`);
    return record;
}

/**
 * The class of a server's status dot in the list and on its card, once both show one.
 * @param {Page} page
 * @param {string} id
 * @param {string} cls
 */
async function waitForDot(page, id, cls) {
    await waitFor(
        () =>
            page.evaluate(
                (id, cls) => {
                    const dots = document.querySelectorAll(`[data-id="${id}"] .dot`);
                    return dots.length === 2 && [...dots].every((d) => d.classList.contains(cls));
                },
                id,
                cls,
            ),
        { what: `the ${cls} dot of ${id}`, timeout: 30000 },
    );
}

/**
 * @param {Page} page
 * @param {string} id
 */
const cardStatus = (page, id) => page.$eval(`.card[data-id="${id}"] .card-status`, (el) => el.textContent);

/**
 * Shows a card's action buttons (they appear on hover) and clicks one.
 * @param {Page} page
 * @param {string} id
 * @param {string} attr the button's data attribute
 */
async function clickCardButton(page, id, attr) {
    await page.hover(`.card[data-id="${id}"] .card-addr`);
    await page.click(`.card[data-id="${id}"] [${attr}]`);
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

describe("application shell (Turkish UI)", () => {
    /** @type {Awaited<ReturnType<typeof launchApp>>} */
    let app;
    /** @type {import("puppeteer-core").Page} */
    let main;
    /** @type {Awaited<ReturnType<typeof startRelay>>} */
    let relay;
    /** @type {Server} the password server added through the editor */
    let fixture;
    /** @type {Server} a server whose port refuses connections */
    let closed;

    before(async () => {
        relay = await startRelay(PORT, 700);
        app = await launchApp({ env: TR });
        main = await app.page("main");
        await main.waitForSelector("#server-list li");
    });
    after(async () => {
        // Leave no passwords behind in the shared keyring.
        if (main) {
            const list = (await app.invoke(main, "servers_list")).value ?? [];
            for (const s of list) await app.invoke(main, "servers_delete", { id: s.id });
        }
        await app?.close();
        relay?.close();
    });

    test('the frame is filled and an empty catalogue says "Sunucu yok"', async () => {
        const chrome = await main.evaluate(() => ({
            lang: document.documentElement.lang,
            title: document.title,
            home: [
                document.querySelector("#home-btn")?.textContent,
                document.querySelector("#home-btn")?.getAttribute("title"),
            ],
            h1: document.querySelector("#home h1")?.textContent,
            titles: ["#check-update", "#settings-btn", "#add-server"].map((s) =>
                document.querySelector(s)?.getAttribute("title"),
            ),
            icons: ["#check-update", "#settings-btn", "#add-server"].map(
                (s) => document.querySelectorAll(`${s} svg`).length,
            ),
            list: [...document.querySelectorAll("#server-list li")].map((li) => [
                li.className,
                li.textContent,
            ]),
            cards: [...document.querySelectorAll("#home-cards > *")].map((c) => c.className),
            tabsHidden: document.querySelector("#tabs")?.hasAttribute("hidden"),
        }));
        assert.deepEqual(chrome, {
            lang: "tr",
            title: "Quillon",
            home: ["Sunucular", "Tüm sunucular"],
            h1: "Sunucular",
            titles: ["Güncellemeleri denetle", "Ayarlar (Ctrl+,)", "Sunucu ekle"],
            icons: [1, 1, 1],
            list: [["srv-empty muted", "Sunucu yok"]],
            cards: ["card add-card"],
            tabsHidden: true,
        });
        await shoot(app, main, "workspace-empty");
    });

    test("the editor refuses a blank host and a missing key file, then saves a password server", async () => {
        await main.click("#home-cards [data-add]");
        await main.waitForSelector(".modal form");
        const opened = await main.evaluate(() => ({
            heading: document.querySelector(".modal h2")?.textContent,
            focused: /** @type {HTMLInputElement} */ (document.activeElement).name,
            port: /** @type {HTMLInputElement} */ (document.querySelector('.modal [name="port"]')).value,
            auth: /** @type {HTMLSelectElement} */ (document.querySelector('.modal [name="auth"]')).value,
            options: [...document.querySelectorAll('.modal [name="auth"] option')].map((o) => [
                o.getAttribute("value"),
                o.textContent,
            ]),
            placeholder: /** @type {HTMLInputElement} */ (document.querySelector('.modal [name="password"]'))
                .placeholder,
            rows: [...document.querySelectorAll(".modal [data-for]")].map((r) => [
                r.getAttribute("data-for"),
                r.hasAttribute("hidden"),
            ]),
            buttons: [...document.querySelectorAll(".modal button")].map((b) => b.textContent),
        }));
        assert.deepEqual(opened, {
            heading: "Sunucu ekle",
            focused: "name",
            port: "22",
            auth: "password",
            options: [
                ["password", "Şifre"],
                ["key", "Anahtar dosyası"],
                ["agent", "SSH agent"],
            ],
            placeholder: "",
            rows: [
                ["password", false],
                ["key", true],
            ],
            buttons: ["Seç…", "Yönlendirme ekle", "İptal", "Kaydet"],
        });

        // Blanks pass the form's own "required" check and are refused by the page.
        await fillAndSave(main, {
            name: "fixture",
            host: "   ",
            port: PORT,
            user: env.QL_TEST_USER,
            password: env.QL_TEST_PASSWORD,
        });
        await waitFor(async () => (await toasts(main)).length === 1, { what: "the toast" });
        assert.deepEqual(await toasts(main), ["Sunucu, port ve kullanıcı gerekli."]);
        assert.equal(await modalOpen(main), true);
        await clearToasts(main);

        await fill(main, "host", "127.0.0.1");
        await main.select('.modal [name="auth"]', "key");
        assert.deepEqual(
            await main.$$eval(".modal [data-for]", (rows) => rows.map((r) => r.hasAttribute("hidden"))),
            [true, false],
        );
        await main.click('.modal button[type="submit"]');
        await waitFor(async () => (await toasts(main)).length === 1, { what: "the toast" });
        assert.deepEqual(await toasts(main), ["Anahtar dosyası seçin."]);
        assert.equal(await modalOpen(main), true);
        await clearToasts(main);

        await main.select('.modal [name="auth"]', "password");
        assert.deepEqual(
            await main.$$eval(".modal [data-for]", (rows) => rows.map((r) => r.hasAttribute("hidden"))),
            [false, true],
        );
        // A port out of range never reaches the page's handler: the browser's own check stops it.
        await fill(main, "port", "65536");
        await main.click('.modal button[type="submit"]');
        assert.equal(
            await main.$eval(
                '.modal [name="port"]',
                (el) => /** @type {HTMLInputElement} */ (el).validity.rangeOverflow,
            ),
            true,
        );
        assert.deepEqual(await toasts(main), []);
        await fill(main, "port", PORT);
        await shoot(app, main, "workspace-editor-add");

        // Record every server item that showed a spinner while the new server is probed.
        await main.evaluate(() => {
            const w = /** @type {any} */ (window);
            w.__spun = new Set();
            const list = document.querySelector("#server-list");
            if (!list) throw new Error("the page has no server list");
            new MutationObserver(() => {
                for (const li of list.querySelectorAll(".srv"))
                    if (li.querySelector(".spinner")) w.__spun.add(li.getAttribute("data-id"));
            }).observe(list, { childList: true, subtree: true });
        });
        await main.click('.modal button[type="submit"]');
        await waitFor(async () => !(await modalOpen(main)), { what: "the editor to close" });

        const list = (await app.invoke(main, "servers_list")).value;
        assert.equal(list.length, 1);
        fixture = list[0];
        assert.deepEqual(
            { ...fixture, id: undefined },
            {
                id: undefined,
                name: "fixture",
                host: "127.0.0.1",
                port: PORT,
                user: env.QL_TEST_USER,
                auth: "password",
            },
        );
        assert.equal(keyringPassword(fixture.id), env.QL_TEST_PASSWORD);

        await waitForDot(main, fixture.id, "on");
        assert.deepEqual(await main.evaluate(() => [.../** @type {any} */ (window).__spun]), [fixture.id]);
        const item = await main.$eval(`#server-list .srv[data-id="${fixture.id}"]`, (li) => ({
            title: li.getAttribute("title"),
            name: li.querySelector(".srv-name")?.textContent,
            dot: li.querySelector(".dot")?.getAttribute("title"),
        }));
        assert.deepEqual(item, {
            title: `${env.QL_TEST_USER}@127.0.0.1:${PORT}`,
            name: "fixture",
            dot: "Çevrimiçi",
        });
        // The probe read the kernel's OOM records: a count or, where the log cannot be read, "unknown".
        assert.match(await cardStatus(main, fixture.id), /^(OOM yok|OOM \d+.*|bilinmiyor)$/);
    });

    test('a server whose port is closed shows the offline dot and "bilinmiyor"', async () => {
        closed = await addServer(main, {
            name: "closed",
            host: "127.0.0.1",
            port: env.QL_CLOSED_PORT,
            user: "nobody",
            auth: "agent",
        });
        assert.equal(closed.keyPath, undefined);
        await waitForDot(main, closed.id, "off");
        assert.equal(
            await main.$eval(`#server-list [data-id="${closed.id}"] .dot`, (d) => d.getAttribute("title")),
            "Çevrimdışı",
        );
        assert.equal(await cardStatus(main, closed.id), "bilinmiyor");
        await shoot(app, main, "workspace-home");
    });

    test('a failing connect shows "{name}: {error}" and leaves the server as it was', async () => {
        const expected = await app.invoke(main, "ssh_connect", { id: closed.id });
        assert.equal(expected.ok, false);
        await clearToasts(main);
        await main.click(`#server-list [data-id="${closed.id}"] .srv-name`);
        await waitFor(async () => (await toasts(main)).length === 1, { what: "the error toast" });
        assert.deepEqual(await toasts(main), [`closed: ${expected.error}`]);
        await waitForDot(main, closed.id, "off");
        assert.equal(await cardStatus(main, closed.id), "bilinmiyor");
        await clearToasts(main);

        // Enter on a focused card acts as a click on it.
        await main.focus(`#home-cards .card[data-id="${closed.id}"]`);
        await main.keyboard.press("Enter");
        await waitFor(async () => (await toasts(main)).length === 1, { what: "the error toast after Enter" });
        assert.deepEqual(await toasts(main), [`closed: ${expected.error}`]);
        await clearToasts(main);
    });

    test('clicking a server shows "Bağlanıyor…" and connects once, even on a double click', async () => {
        const server = await addServer(main, {
            name: "relayed",
            host: "127.0.0.1",
            port: relay.port,
            user: env.QL_TEST_USER,
            password: env.QL_TEST_PASSWORD,
        });
        await waitForDot(main, server.id, "on");
        // Probes of the new server (on saving, and again when the list is read) are done first.
        await waitFor(() => relay.open === 0, { what: "the probes' connections to close" });
        const before = relay.accepted;

        await main.click(`#home-cards .card[data-id="${server.id}"] .card-addr`, { clickCount: 2 });
        await waitFor(async () => (await cardStatus(main, server.id)) === "Bağlanıyor…", {
            what: '"Bağlanıyor…"',
        });
        assert.equal(
            await main.$$eval(`#server-list [data-id="${server.id}"] .spinner`, (s) =>
                s[0].getAttribute("aria-label"),
            ),
            "yükleniyor",
        );
        // A click on the list item while connecting does nothing either.
        // Dispatched inside the page: the list is rebuilt on every state change, so an element
        // handle taken from outside could be replaced before the click lands.
        await main.$eval(`#server-list [data-id="${server.id}"] .srv-name`, (el) =>
            /** @type {HTMLElement} */ (el).click(),
        );
        await waitFor(async () => (await cardStatus(main, server.id)) !== "Bağlanıyor…", {
            what: "the connect to end",
            timeout: 30000,
        });

        assert.equal(relay.accepted - before, 1, "one SSH connection");
        assert.deepEqual(await toasts(main), []);
        await waitForDot(main, server.id, "on");

        // The connect ends in the server's tab; closing it brings the home view back.
        await main.waitForSelector("#tabs:not([hidden]) .tab.active");
        assert.deepEqual(await main.$$eval("#tabs .tab-name", (names) => names.map((n) => n.textContent)), [
            "relayed",
        ]);
        assert.equal(await main.$eval("#home", (home) => home.hasAttribute("hidden")), true);
        await main.click("#tabs .tab.active [data-close]");
        await main.waitForSelector("#tabs[hidden]");
        assert.equal(await main.$eval("#home", (home) => home.hasAttribute("hidden")), false);
        await waitFor(() => relay.open === 0, { what: "the tab's connection to close" });
    });

    test("the context menu offers connect, connect in a new window, edit and delete", async () => {
        await main.click(`#home-cards .card[data-id="${fixture.id}"] .card-addr`, { button: "right" });
        await main.waitForSelector(".menu");
        const items = await main.$$eval(".menu > *", (els) =>
            els.map((e) => (e.classList.contains("menu-sep") ? "-" : e.textContent)),
        );
        assert.deepEqual(items, ["Bağlan", "Yeni pencerede bağlan", "-", "Düzenle…", "Sil"]);
        await main.keyboard.press("Escape");
        await waitFor(async () => (await main.$(".menu")) === null, { what: "the menu to close" });
    });

    test('"Yeni pencerede bağlan" opens a window whose page connects to the server', async () => {
        const server = (await app.invoke(main, "servers_list")).value.find(
            (/** @type {Server} */ s) => s.name === "relayed",
        );
        const before = relay.accepted;
        await main.click(`#server-list [data-id="${server.id}"] .srv-name`, { button: "right" });
        await main.waitForSelector(".menu");
        const [item] = await main.$x(
            '//button[contains(@class, "menu-item")][text()="Yeni pencerede bağlan"]',
        );
        await /** @type {any} */ (item).click();

        const label = await waitFor(
            async () => {
                const windows = await main.evaluate(() => window.__QUILLON__.listWindows());
                return windows.find((w) => w.label.startsWith("w-"))?.label;
            },
            { what: "the new window" },
        );
        assert.match(label, /^w-\d+-0$/);
        const second = await app.page(label);
        assert.equal(new URL(second.url()).search, `?server=${server.id}`);
        // Its start-up connects to the server named in its address.
        await waitFor(
            () =>
                second.evaluate(
                    (id) =>
                        document.querySelector(`#home-cards [data-id="${id}"] .card-status`)?.textContent ===
                        "Bağlanıyor…",
                    server.id,
                ),
            { what: "the new window connecting" },
        );
        await waitFor(
            () =>
                second.evaluate(
                    (id) =>
                        document.querySelector(`#home-cards [data-id="${id}"] .card-status`)?.textContent !==
                        "Bağlanıyor…",
                    server.id,
                ),
            { what: "the connect to end", timeout: 30000 },
        );
        assert.ok(relay.accepted > before);
        assert.deepEqual(await toasts(second), []);
        // There, the server's tab is open and shown.
        await second.waitForSelector("#tabs .tab.active");
        assert.deepEqual(await second.$$eval("#tabs .tab-name", (names) => names.map((n) => n.textContent)), [
            "relayed",
        ]);
    });

    test("a redraw of the cards while a button is pressed does not lose the click", async () => {
        await main.hover(`.card[data-id="${fixture.id}"] .card-addr`);
        const button = await main.$(`.card[data-id="${fixture.id}"] [data-edit]`);
        const box = await button?.boundingBox();
        assert.ok(box);
        await main.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await main.mouse.down();
        // A status update arrives between the press and the release; nothing in it changed.
        await main.evaluate(async () => {
            const { renderServerList } = await import(new URL("js/workspace/sidebar.js", location.href).href);
            renderServerList();
        });
        await main.mouse.up();
        await main.waitForSelector(".modal form", { timeout: 5000 });
        await main.keyboard.press("Escape");
        await waitFor(async () => !(await modalOpen(main)), { what: "the editor to close" });
    });

    test("editing keeps the stored password when the field is left empty", async () => {
        await clickCardButton(main, fixture.id, "data-edit");
        await main.waitForSelector(".modal form");
        const opened = await main.evaluate(() => {
            const value = (/** @type {string} */ n) =>
                /** @type {HTMLInputElement} */ (document.querySelector(`.modal [name="${n}"]`)).value;
            return {
                heading: document.querySelector(".modal h2")?.textContent,
                focused: /** @type {HTMLInputElement} */ (document.activeElement).name,
                values: ["name", "host", "port", "user", "auth", "password", "keyPath"].map(value),
                placeholder: /** @type {HTMLInputElement} */ (
                    document.querySelector('.modal [name="password"]')
                ).placeholder,
            };
        });
        assert.deepEqual(opened, {
            heading: "Sunucuyu düzenle",
            focused: "host",
            values: ["fixture", "127.0.0.1", String(PORT), env.QL_TEST_USER, "password", "", ""],
            placeholder: "Değiştirmemek için boş bırakın",
        });
        await fill(main, "name", "fixture renamed");
        await shoot(app, main, "workspace-editor-edit");
        await main.click('.modal button[type="submit"]');
        await waitFor(async () => !(await modalOpen(main)), { what: "the editor to close" });

        await waitFor(
            () =>
                main.evaluate(
                    (id) =>
                        document.querySelector(`.card[data-id="${id}"] .card-name`)?.textContent ===
                        "fixture renamed",
                    fixture.id,
                ),
            { what: "the new name" },
        );
        const list = (await app.invoke(main, "servers_list")).value;
        assert.equal(list[0].id, fixture.id, "edited in place");
        assert.equal(list[0].name, "fixture renamed");
        assert.equal(keyringPassword(fixture.id), env.QL_TEST_PASSWORD);
        await waitForDot(main, fixture.id, "on");
    });

    test("deleting asks with the exact question and removes the server", async () => {
        await clickCardButton(main, fixture.id, "data-del");
        await main.waitForSelector(".modal .btn.danger");
        const question = await main.evaluate(() => ({
            text: document.querySelector(".modal .modal-text")?.textContent,
            button: document.querySelector(".modal .btn.danger")?.textContent,
        }));
        assert.deepEqual(question, { text: '"fixture renamed" sunucusu silinsin mi?', button: "Sil" });
        await main.click(".modal .btn.danger");
        await waitFor(async () => (await main.$(`[data-id="${fixture.id}"]`)) === null, {
            what: "the server to go",
        });
        const ids = (await app.invoke(main, "servers_list")).value.map((/** @type {Server} */ s) => s.id);
        assert.ok(!ids.includes(fixture.id));
        assert.equal(keyringPassword(fixture.id), null);
    });

    test('Ctrl+N opens a new window titled "Quillon", but not from a text field', async () => {
        const windows = async () =>
            (await main.evaluate(() => window.__QUILLON__.listWindows())).map((w) => [w.label, w.title]);
        const before = await windows();

        await main.click("#add-server");
        await main.waitForSelector('.modal [name="name"]');
        await main.focus('.modal [name="name"]');
        await main.keyboard.down("Control");
        await main.keyboard.press("KeyN");
        await main.keyboard.up("Control");
        await main.click(".modal [data-x]");

        await main.click("#home h1");
        await main.keyboard.down("Control");
        await main.keyboard.press("KeyN");
        await main.keyboard.up("Control");
        const added = await waitFor(
            async () => {
                const now = await windows();
                return now.length > before.length
                    ? now.filter(([label]) => !before.some(([b]) => b === label))
                    : null;
            },
            { what: "a new window" },
        );
        assert.equal(added.length, 1, "one window, none from the text field");
        assert.match(added[0][0], /^w-\d+-\d+$/);
        assert.equal(added[0][1], "Quillon");
        const page = await app.page(added[0][0]);
        assert.equal(new URL(page.url()).search, "");
    });

    test("a window whose server query matches nothing shows the home view", async () => {
        await main.evaluate(() =>
            window.__QUILLON__.createWindow({
                label: "nomatch",
                url: "index.html?server=no-such-id&path=%2Ftmp",
                title: "Quillon",
                width: 900,
                height: 600,
            }),
        );
        const page = await app.page("nomatch");
        await page.waitForSelector("#home-cards .card");
        // Let the start-up finish: the status probes of its servers end with their dots.
        await waitFor(
            () =>
                page.evaluate(
                    () =>
                        document.querySelectorAll("#server-list .dot").length ===
                        document.querySelectorAll("#server-list .srv").length,
                ),
            { what: "probes", timeout: 30000 },
        );
        const shown = await page.evaluate(() => ({
            home: !document.querySelector("#home")?.hasAttribute("hidden"),
            connecting: [...document.querySelectorAll(".card-status")].some(
                (s) => s.textContent === "Bağlanıyor…",
            ),
            toasts: document.querySelectorAll("#toasts .toast").length,
        }));
        assert.deepEqual(shown, { home: true, connecting: false, toasts: 0 });
    });

    test("the metrics poll reads the server through ssh_exec and fills the mini bars", async () => {
        const server = (await app.invoke(main, "servers_list")).value.find(
            (/** @type {Server} */ s) => s.name === "relayed",
        );
        const session = await app.invoke(main, "ssh_connect", { id: server.id });
        assert.ok(session.ok, session.error);
        await main.evaluate(
            (id, sessionId) =>
                new Promise((resolve) => {
                    const w = /** @type {any} */ (window);
                    w.__readings = 0;
                    window.addEventListener("ql-metrics", (e) => {
                        if (/** @type {CustomEvent} */ (e).detail === id && ++w.__readings === 2)
                            resolve(null);
                    });
                    Promise.all([
                        import(new URL("js/insight/metrics.js", location.href).href),
                        import(new URL("js/workspace/sidebar.js", location.href).href),
                    ]).then(([m, sidebar]) => {
                        w.__metrics = m;
                        m.startMetrics(id, sessionId);
                        sidebar.markActive(id); // a tab would do this; it redraws the list with the polled server marked
                    });
                }),
            server.id,
            session.value,
        );

        const state = await main.evaluate((id) => {
            const s = /** @type {any} */ (window).__metrics.metricsState(id);
            return {
                error: s.error,
                linux: s.sample.linux,
                cores: s.sample.cores,
                hist: s.hist.length,
                cpu: s.rates?.cpu,
            };
        }, server.id);
        assert.equal(state.error, null);
        assert.equal(state.linux, true);
        assert.ok(state.cores >= 1);
        assert.equal(state.hist, 1);
        assert.ok(state.cpu >= 0 && state.cpu <= 100);

        const bars = await main.$eval(`#server-list .srv[data-id="${server.id}"]`, (li) => ({
            classes: li.className,
            labels: [...li.querySelectorAll(".mini-l")].map((e) => e.textContent),
            values: [...li.querySelectorAll(".mini-v")].map((e) => e.textContent),
        }));
        assert.equal(bars.classes, "srv active m");
        assert.deepEqual(bars.labels, ["CPU", "RAM"]);
        for (const value of bars.values) assert.match(value, /^%\d+$/);

        // The panel's body for that state, shown in a panel frame to look at.
        const sections = await main.evaluate((id) => {
            const m = /** @type {any} */ (window).__metrics;
            const panel = document.createElement("aside");
            panel.className = "metrics";
            panel.innerHTML = `<div class="m-body">${m.renderMetricsPanel(m.metricsState(id))}</div>`;
            panel.style.cssText = "position:fixed;right:0;top:0;bottom:0";
            document.body.append(panel);
            return [...panel.querySelectorAll("h3")].map((h) => h.firstChild?.textContent);
        }, server.id);
        assert.deepEqual(
            sections.filter((s) => s !== "Takas" && s !== "Diskler"),
            ["CPU", "Bellek", "Yük ortalaması", "Ağ", "İşlemler"],
        );
        await shoot(app, main, "workspace-metrics");

        await main.evaluate((id) => {
            /** @type {any} */ (window).__metrics.stopMetrics(id);
            document.querySelector("aside.metrics")?.remove();
        }, server.id);
        await app.invoke(main, "ssh_disconnect", { sessionId: session.value });
    });
});

describe("application shell (English UI)", () => {
    test("the frame and an empty catalogue are in English", async () => {
        const app = await launchApp({ env: EN });
        try {
            const page = await app.page("main");
            await page.waitForSelector("#server-list li");
            const shown = await page.evaluate(() => ({
                lang: document.documentElement.lang,
                home: document.querySelector("#home-btn")?.textContent,
                settings: document.querySelector("#settings-btn")?.getAttribute("title"),
                list: document.querySelector("#server-list")?.textContent,
                add: document.querySelector("#home-cards .add-card")?.textContent,
            }));
            assert.deepEqual(shown, {
                lang: "en",
                home: "Servers",
                settings: "Settings (Ctrl+,)",
                list: "No servers",
                add: "Add server",
            });
        } finally {
            await app.close();
        }
    });
});
