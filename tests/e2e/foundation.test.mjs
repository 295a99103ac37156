// The executable, its window, the bridge and events between windows, driven for real.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launchApp, waitFor } from "./harness.mjs";

describe("main window and bridge", () => {
    /** @type {Awaited<ReturnType<typeof launchApp>>} */
    let app;
    /** @type {import("puppeteer-core").Page} */
    let main;
    before(async () => {
        app = await launchApp({
            env: { LANG: "tr_TR.UTF-8", LANGUAGE: undefined, LC_ALL: undefined, LC_MESSAGES: undefined },
        });
        main = await app.page("main");
    });
    after(() => app?.close());

    test('the main window is titled "Quillon" and is 1200 by 760', async () => {
        const windows = await main.evaluate(() => window.__QUILLON__.listWindows());
        assert.equal(windows.length, 1);
        const [info] = windows;
        assert.equal(info.label, "main");
        assert.equal(info.title, "Quillon");
        assert.deepEqual(info.innerSize, { width: 1200 * info.scaleFactor, height: 760 * info.scaleFactor });
        // The page has that size, and so has the native window of that title by the X server,
        // with the window's menu bar above the page.
        assert.deepEqual(await main.evaluate(() => [window.innerWidth, window.innerHeight]), [1200, 760]);
        const x = execFileSync("xwininfo", ["-name", "Quillon"], { encoding: "utf8" });
        assert.match(x, /Width: 1200\b/);
        const height = Number(/Height: (\d+)/.exec(x)?.[1]);
        assert.ok(height > 760 && height < 800, `a native height of ${height} for the page and the menu bar`);
        assert.equal(await main.title(), "Quillon");
        await app.screenshot(main, "foundation-main-window");
    });

    test("a Turkish UI language reaches the page before its script", async () => {
        const lang = await main.evaluate(() => /** @type {any} */ (window).__OS_LANG__);
        assert.match(lang, /^tr/);
    });

    test("command names are case-sensitive and unknown names fail", async () => {
        const wrongCase = await app.invoke(main, "Local_is_dir", { paths: [] });
        assert.deepEqual(wrongCase, { ok: false, error: "command Local_is_dir not found" });
    });

    test("local_is_dir answers per path, in order", async () => {
        const dir = mkdtempSync(path.join(os.tmpdir(), "ql-isdir-"));
        mkdirSync(path.join(dir, "folder"));
        writeFileSync(path.join(dir, "file.txt"), "x");
        try {
            const paths = [path.join(dir, "folder"), path.join(dir, "missing"), path.join(dir, "file.txt")];
            assert.deepEqual(await app.invoke(main, "local_is_dir", { paths }), {
                ok: true,
                value: [true, false, false],
            });
            assert.deepEqual(await app.invoke(main, "local_is_dir", { paths: [] }), { ok: true, value: [] });
            const bad = await app.invoke(main, "local_is_dir", { paths: path.join(dir, "folder") });
            assert.deepEqual(bad, {
                ok: false,
                error: "invalid args `paths` for command `local_is_dir`: expected an array of strings, got string",
            });
        } finally {
            rmSync(dir, { recursive: true, force: true });
        }
    });

    test("events reach every window, or only the window they are addressed to", async () => {
        await main.evaluate(() =>
            window.__QUILLON__.createWindow({
                label: "second",
                url: "index.html?server=x",
                title: "Quillon",
                width: 700,
                height: 500,
                x: 40,
                y: 40,
            }),
        );
        const second = await app.page("second");
        assert.equal(new URL(second.url()).searchParams.get("server"), "x");

        const record = () => {
            const w = /** @type {any} */ (window);
            w.__got = [];
            for (const name of ["ping", "only-main", "sentinel"])
                w.__QUILLON__.listen(name, (/** @type {unknown} */ p) => w.__got.push([name, p]));
        };
        await main.evaluate(record);
        await second.evaluate(record);

        await main.evaluate(() => window.__QUILLON__.emit("ping", { n: 1 }));
        await waitFor(() => second.evaluate(() => /** @type {any} */ (window).__got.length === 1), {
            what: "ping in second",
        });

        await second.evaluate(() => window.__QUILLON__.emit("only-main", "hi", "main"));
        await second.evaluate(() => window.__QUILLON__.emit("sentinel", null));
        // Events are delivered in order, so once the later sentinel arrives the addressed one
        // would have arrived too.
        await waitFor(() => second.evaluate(() => /** @type {any} */ (window).__got.length >= 2), {
            what: "sentinel in second",
        });
        await waitFor(() => main.evaluate(() => /** @type {any} */ (window).__got.length >= 3), {
            what: "events in main",
        });

        assert.deepEqual(await second.evaluate(() => /** @type {any} */ (window).__got), [
            ["ping", { n: 1 }],
            ["sentinel", null],
        ]);
        assert.deepEqual(await main.evaluate(() => /** @type {any} */ (window).__got), [
            ["ping", { n: 1 }],
            ["only-main", "hi"],
            ["sentinel", null],
        ]);

        const labels = (await main.evaluate(() => window.__QUILLON__.listWindows())).map(
            (/** @type {{ label: string }} */ w) => w.label,
        );
        assert.deepEqual(labels, ["main", "second"]);
        const dup = await main.evaluate(() =>
            window.__QUILLON__
                .createWindow({
                    label: "second",
                    url: "index.html",
                    title: "x",
                    width: 100,
                    height: 100,
                })
                .then(
                    () => "created",
                    (/** @type {unknown} */ e) => e,
                ),
        );
        assert.equal(dup, "a window with the label second already exists");
    });
});

describe("unknown UI language", () => {
    test("window.__OS_LANG__ is null when the system names no language", async () => {
        const app = await launchApp({
            env: { LANG: "C", LANGUAGE: undefined, LC_ALL: undefined, LC_MESSAGES: undefined },
        });
        try {
            const page = await app.page("main");
            assert.equal(await page.evaluate(() => /** @type {any} */ (window).__OS_LANG__), null);
        } finally {
            await app.close();
        }
    });
});
