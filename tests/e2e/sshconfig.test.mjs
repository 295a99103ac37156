// The import of ~/.ssh/config in the real app: the app's home holds a config naming the fixture
// servers (one reached through another with ProxyJump, one already in the catalogue, one with
// faults); the dialog lists them, Import adds the ticked ones, the sidebar shows them,
// servers.json stores the jump host mapped to the other imported server, and the target
// connects through it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { connectFromSidebar, launchApp, toasts, waitFor } from "./harness.mjs";

const env = process.env;
const EN = { LANG: "en_US.UTF-8", LANGUAGE: undefined, LC_ALL: undefined, LC_MESSAGES: undefined };

/** @param {string} home the app's sandbox */
const serversFile = (home) => path.join(home, "config", "com.ostrand.quillon", "servers.json");

/**
 * The fixture config: the jump host, a host behind it, one the catalogue has, one with faults,
 * one behind a ProxyCommand.
 */
const configText = () =>
    [
        "# fixture servers",
        "Host ql-jump",
        `    HostName ${env.QL_SSH_HOST}`,
        `    Port ${env.QL_SSHD_PORT}`,
        "Host ql-target",
        // Another name for the same server, so it is not the jump host's twin.
        "    HostName localhost",
        `    Port=${env.QL_SSHD_PORT}`,
        "    ProxyJump ql-jump",
        "Host ql-known",
        "    HostName known.example",
        "    Port 2200",
        "    User someone",
        "Host ql-faulty",
        "    Frobnicate yes",
        // Reached only through a command: named as a problem, not offered as a direct server.
        "Host ql-command",
        "    HostName command.example",
        "    ProxyCommand nc %h %p",
        "Host * !ql-known",
        `    User ${env.QL_TEST_USER}`,
        `    IdentityFile ${env.QL_KEY_ED25519}`,
        "Include missing.conf",
        "",
    ].join("\n");

/**
 * What the dialog shows per host.
 * @param {import("puppeteer-core").Page} page
 */
const shownRows = (page) =>
    page.$$eval(".modal .imp-row", (rows) =>
        rows.map((row) => {
            const box = /** @type {HTMLInputElement} */ (row.querySelector("input[type=checkbox]"));
            return {
                alias: row.querySelector(".imp-name")?.textContent,
                ticked: box.checked,
                known: row.querySelector(".imp-known") !== null,
                detail: row.querySelector(".imp-detail")?.textContent,
            };
        }),
    );

describe("import from ~/.ssh/config", () => {
    /** @type {Awaited<ReturnType<typeof launchApp>>} */
    let app;
    /** @type {import("puppeteer-core").Page} */
    let main;
    /** @type {string} */
    let configFile;

    before(async () => {
        app = await launchApp({ env: EN });
        main = await app.page("main");
        await main.waitForSelector("#server-list li");
        mkdirSync(path.join(app.home, ".ssh"), { recursive: true, mode: 0o700 });
        configFile = path.join(app.home, ".ssh", "config");
        writeFileSync(configFile, configText(), { mode: 0o600 });
    });
    after(() => app?.close());

    test("the dialog lists the hosts, Import adds the ticked ones with the jump host mapped", async () => {
        // A server the catalogue already has, saved through the editor so this window lists it.
        await app.click(main, "#add-server");
        await main.waitForSelector(".modal form");
        await main.select('.modal [name="auth"]', "agent");
        for (const [name, value] of [
            ["name", "known one"],
            ["host", "known.example"],
            ["port", "2200"],
            ["user", "someone"],
        ]) {
            await main.$eval(
                `.modal [name="${name}"]`,
                (el, text) => {
                    /** @type {HTMLInputElement} */ (el).value = /** @type {string} */ (text);
                },
                value,
            );
        }
        await main.click('.modal button[type="submit"]');
        await waitFor(() => main.evaluate(() => document.querySelector(".modal") === null), {
            what: "the editor to close",
        });
        const configBefore = readFileSync(configFile, "utf8");
        const modifiedBefore = statSync(configFile).mtimeMs;

        assert.equal(
            await main.$eval("#import-ssh", (b) => b.getAttribute("title")),
            "Import from ~/.ssh/config…",
        );
        await app.click(main, "#import-ssh");
        await main.waitForSelector(".modal .imp-list");
        const user = env.QL_TEST_USER;
        const port = env.QL_SSHD_PORT;
        assert.deepEqual(await shownRows(main), [
            {
                alias: "ql-jump",
                ticked: true,
                known: false,
                detail: `${user}@${env.QL_SSH_HOST}:${port} · key: ${env.QL_KEY_ED25519}`,
            },
            {
                alias: "ql-target",
                ticked: true,
                known: false,
                detail: `${user}@localhost:${port} · key: ${env.QL_KEY_ED25519} · jump: ql-jump`,
            },
            {
                alias: "ql-known",
                ticked: false,
                known: true,
                detail: "someone@known.example:2200 · SSH agent",
            },
            {
                alias: "ql-faulty",
                ticked: true,
                known: false,
                detail: `${user}@ql-faulty:22 · key: ${env.QL_KEY_ED25519}`,
            },
        ]);
        const problems = await main.$$eval(".modal .imp-problems li", (items) =>
            items.map((i) => i.textContent),
        );
        assert.equal(await main.$eval(".modal .imp-problems h3", (h) => h.textContent), "Problems");
        assert.equal(problems.length, 3, problems.join("\n"));
        assert.match(problems[0], /config line 14: unknown keyword "frobnicate"; ignored$/);
        assert.match(problems[1], /config line 21: Include .*missing\.conf: no such file$/);
        assert.match(
            problems[2],
            /config line 17: ProxyCommand nc %h %p: connecting through a command is not supported yet; ql-command is not imported$/,
        );

        // Both colour schemes of the dialog.
        for (const scheme of ["light", "dark"]) {
            await main.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
            await app.screenshot(main, `sshconfig-import-${scheme}`);
        }
        await main.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);

        // Leave the faulty one out, then import.
        await main.click('.modal input[data-alias="ql-faulty"]');
        await main.click(".modal [data-import]");
        await waitFor(() => main.evaluate(() => document.querySelector(".modal") === null), {
            what: "the dialog to close",
        });
        await waitFor(
            async () => {
                const names = await main.$$eval("#server-list .srv-name", (els) =>
                    els.map((e) => e.textContent),
                );
                return (
                    ["known one", "ql-jump", "ql-target"].every((n) => names.includes(n)) &&
                    names.length === 3
                );
            },
            { what: "the imported servers in the sidebar" },
        );
        assert.ok((await toasts(main)).includes("Servers added: 2."), (await toasts(main)).join("\n"));

        const stored = JSON.parse(readFileSync(serversFile(app.home), "utf8"));
        assert.deepEqual(
            stored.map((/** @type {any} */ s) => s.name),
            ["known one", "ql-jump", "ql-target"],
        );
        const [, jump, target] = stored;
        assert.deepEqual(
            { ...jump, id: "" },
            {
                id: "",
                name: "ql-jump",
                host: env.QL_SSH_HOST,
                port: Number(port),
                user,
                auth: "key",
                keyPath: env.QL_KEY_ED25519,
            },
        );
        assert.equal(target.jumpHost, jump.id);
        assert.equal(target.host, "localhost");
        // The config is only read.
        assert.equal(readFileSync(configFile, "utf8"), configBefore);
        assert.equal(statSync(configFile).mtimeMs, modifiedBefore);

        // The imported target connects through the imported jump host: the target server sees
        // its client on a port the jump host's sshd holds, not the app.
        const tab = await connectFromSidebar(main, target.id);
        const seen = await app.invoke(main, "ssh_exec", {
            sessionId: tab.sessionId,
            cmd: "echo $SSH_CONNECTION",
        });
        assert.equal(seen.ok, true, JSON.stringify(seen));
        const clientPort = String(seen.value).trim().split(" ")[1];
        const holder = execFileSync("ss", ["-Htnp", "state", "established", `( sport = :${clientPort} )`], {
            encoding: "utf8",
        });
        assert.match(holder, /"sshd"/, holder);
        assert.doesNotMatch(holder, /"quillon"/, holder);

        // A second import finds them all in the catalogue: nothing is ticked, nothing added.
        await app.click(main, "#import-ssh");
        await main.waitForSelector(".modal .imp-list");
        const again = await shownRows(main);
        assert.deepEqual(
            again.map((r) => [r.alias, r.ticked, r.known]),
            [
                ["ql-jump", false, true],
                ["ql-target", false, true],
                ["ql-known", false, true],
                ["ql-faulty", true, false],
            ],
        );
        await main.click(".modal [data-x]");
    });
});
