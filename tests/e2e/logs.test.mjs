// The log view of a server tab in the real app against the fixture's sshd: a growing, truncated,
// missing and unreadable file, the journal followed by its cursor, the 5000-line cap and the OOM
// filter, the kernel's OOM lines, and tmux and screen sessions shown, attached and closed. The
// fixture's journalctl and dmesg replay what the tests write and record every run.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { appendFileSync, existsSync, readFileSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launchApp, saveKeyServers, waitFor } from "./harness.mjs";

const env = process.env;
const REPLAY = env.QL_LOG_REPLAY ?? "";
const APP_LOG = path.join(REPLAY, "app.log");
// As many characters of a line as a row shows (the page's own constant).
const MAX_ROW_CHARS = 4000;
const PERM_NOTE = "Sistem günlüğünü okuma izni yok. Kullanıcıyı adm veya systemd-journal grubuna ekle.";

/**
 * @typedef {import("puppeteer-core").Page} Page
 * @typedef {import("../../ui/js/foundation/api.js").Server} Server
 */

/** @type {Awaited<ReturnType<typeof launchApp>>} */
let app;
/** @type {Page} */
let page;
/** @type {Server} */
let server;
/** @type {string[]} page errors, which no test expects */
const pageErrors = [];

const VIEW = ".view:not([hidden]) .log-view";

/** The runs of the replayed journal and ring buffer made by the log view (the status probe's too). */
const runs = () =>
    existsSync(path.join(REPLAY, "runs")) ? readFileSync(path.join(REPLAY, "runs"), "utf8") : "";
/** @param {string} what the first word: journalctl or dmesg */
const runCount = (what) =>
    runs()
        .split("\n")
        .filter(
            (l) =>
                l.startsWith(`${what} `) &&
                (what === "dmesg" ? l.includes("-T") : l.includes("--show-cursor")),
        ).length;

/**
 * Journal entries, numbered from `from`: [unit, text] pairs.
 * @param {number} from
 * @param {[string, string][]} entries
 */
const journalLines = (from, entries) =>
    entries.map(([unit, text], i) => `${from + i}\t${unit}\t${text}\n`).join("");

/** What the view shows. */
const view = () =>
    page.$eval(VIEW, (el) => {
        const note = /** @type {HTMLElement} */ (el.querySelector(".log-note"));
        const info = /** @type {HTMLElement} */ (el.querySelector(".log-info"));
        const src = /** @type {HTMLSelectElement} */ (el.querySelector(".log-src"));
        const attach = /** @type {HTMLElement} */ (el.querySelector(".log-attach"));
        const chip = /** @type {HTMLElement} */ (el.querySelector(".log-chip"));
        const rows = [...el.querySelectorAll(".log-list .log-row")];
        return {
            rows: rows.map((r) => r.textContent ?? ""),
            oomRows: rows.filter((r) => r.classList.contains("oom")).length,
            note: note.hidden ? null : note.textContent,
            noteError: note.classList.contains("err"),
            info: info.hidden ? null : info.textContent,
            value: src.value,
            selected: src.selectedOptions[0]?.textContent ?? "",
            sessions: [...src.querySelectorAll("optgroup option, option:disabled")].map((o) => o.textContent),
            attach: !attach.hidden,
            chip: chip.textContent,
            chipHot: chip.classList.contains("hot"),
            chipPressed: chip.getAttribute("aria-pressed"),
        };
    });

/**
 * Waits until the view shows what `check` accepts.
 * @param {(v: Awaited<ReturnType<typeof view>>) => unknown} check
 * @param {string} what
 */
const waitView = (check, what) =>
    waitFor(
        async () => {
            const v = await view();
            return check(v) ? v : null;
        },
        { what, timeout: 30000 },
    );

/**
 * Opens the tab's log view with these options, as the page's own actions do.
 * @param {object} [options]
 */
const openLogs = (options) =>
    page.evaluate(
        async (id, o) => {
            const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
            await findTab(id).showLogs(o);
        },
        server.id,
        /** @type {any} */ (options),
    );

/**
 * Runs a command on the server through the app's own session.
 * @param {string} cmd
 */
const exec = async (cmd) => {
    const sessionId = await page.evaluate(async (id) => {
        const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
        return /** @type {string} */ (findTab(id).sessionId);
    }, server.id);
    const r = await app.invoke(page, "ssh_exec", { sessionId, cmd });
    assert.ok(r.ok, r.error);
    return /** @type {string} */ (r.value);
};

/**
 * Chooses a value in the source selector.
 * @param {string} value
 */
const choose = (value) => page.select(`${VIEW} .log-src`, value);

/**
 * Types a service name or file path into the argument field and presses Enter.
 * @param {string} text
 */
async function typeArg(text) {
    const selector = `${VIEW} .log-arg`;
    await page.$eval(selector, (el) => {
        /** @type {HTMLInputElement} */ (el).value = "";
    });
    await page.type(selector, text);
    await page.keyboard.press("Enter");
}

/** @param {string} name */
async function screenshots(name) {
    for (const scheme of ["light", "dark"]) {
        await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
        await app.screenshot(page, `${name}-${scheme}`);
    }
    await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);
}

before(async () => {
    writeFileSync(path.join(REPLAY, "journal"), "");
    writeFileSync(path.join(REPLAY, "dmesg"), "");
    app = await launchApp({ env: { LANG: "tr_TR.UTF-8", LANGUAGE: undefined, LC_ALL: undefined } });
    page = await app.page("main");
    page.on("pageerror", (e) => pageErrors.push(String(e)));
    ({ logs: server } = await saveKeyServers(app, page, [["logs", env.QL_SSHD_PORT]]));
    await page.evaluate(async (s) => {
        const { connectServer } = await import(new URL("js/workspace/sidebar.js", location.href).href);
        await connectServer(s);
    }, server);
    await waitFor(
        () =>
            page.evaluate(async (id) => {
                const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                return !!findTab(id)?.cwd;
            }, server.id),
        { what: "the tab to list its folder", timeout: 30000 },
    );
});

after(async () => {
    await app?.close();
    writeFileSync(path.join(REPLAY, "journal"), "");
    writeFileSync(path.join(REPLAY, "dmesg"), "");
    writeFileSync(APP_LOG, "app started\n");
    assert.deepEqual(pageErrors, []);
});

describe("log sources", () => {
    test("a growing file: a half line waits for its end, truncation reloads, missing and unreadable files", async () => {
        writeFileSync(APP_LOG, "first <b>bold</b>\nsecond\n");
        await openLogs({ source: "file", file: APP_LOG, oomOnly: false });
        let v = await waitView((v) => v.rows.length === 2, "the file's lines");
        // Shown as text, never as markup.
        assert.deepEqual(v.rows, ["first <b>bold</b>", "second"]);
        assert.equal(await page.$eval(`${VIEW} .log-row`, (r) => r.children.length), 0);
        assert.equal(v.note, null);

        appendFileSync(APP_LOG, "third\nhalf a li");
        v = await waitView((v) => v.rows.includes("third"), "the appended line");
        assert.deepEqual(v.rows, ["first <b>bold</b>", "second", "third"], "the half line is held back");
        appendFileSync(APP_LOG, "ne\n");
        v = await waitView((v) => v.rows.length === 4, "the completed line");
        assert.deepEqual(v.rows.slice(2), ["third", "half a line"]);

        // Truncated below what was read: the next poll starts over from the new content.
        truncateSync(APP_LOG, 0);
        appendFileSync(APP_LOG, "after rotation\n");
        v = await waitView((v) => v.rows[0] === "after rotation", "the reload after truncation");
        assert.deepEqual(v.rows, ["after rotation"]);

        // A missing file, a name that tries to run a command, and a file the user may not read.
        const pwned = path.join(REPLAY, "pwned");
        for (const missing of [path.join(REPLAY, "nope.log"), `${REPLAY}/x'; touch '${pwned}`]) {
            await typeArg(missing);
            v = await waitView((v) => v.note === "Dosya bulunamadı.", `"Dosya bulunamadı." for ${missing}`);
            assert.deepEqual(v.rows, []);
        }
        assert.equal(existsSync(pwned), false, "the typed path ran nothing");
        await typeArg(path.join(REPLAY, "secret.log"));
        v = await waitView((v) => v.note === PERM_NOTE, "the permission note");
        assert.deepEqual([v.rows, v.noteError], [[], false]);

        // An empty argument asks for one and runs nothing.
        await typeArg(" ");
        v = await waitView((v) => v.note === "Değeri yazıp Enter tuşuna bas.", "the request for a value");
    });

    test("a line of 1 MB and a binary file are shown cut to rows of bounded length", async () => {
        const big = path.join(REPLAY, "big.log");
        const binary = path.join(REPLAY, "binary.log");
        writeFileSync(big, `start\n${"x".repeat(1_000_000)}\nend\n`);
        // Random bytes: NULs, invalid UTF-8, control characters, lines of any length.
        writeFileSync(binary, randomBytes(1536 * 1024));
        try {
            await openLogs({ source: "file", file: big, oomOnly: false });
            let v = await waitView((v) => v.rows.at(-1) === "end", "the huge line");
            assert.equal(v.rows.length, 3);
            assert.equal(v.rows[1], `${"x".repeat(MAX_ROW_CHARS)}…`);
            await typeArg(binary);
            v = await waitView((v) => v.rows.length > 0 && v.note === null, "the binary file's rows");
            assert.ok(v.rows.length <= 500, `${v.rows.length} rows`);
            assert.ok(v.rows.every((r) => r.length <= MAX_ROW_CHARS + 1));
            // The filter runs over the whole lines and the page still answers.
            await page.type(`${VIEW} .log-q`, "zz");
            await page.$eval(`${VIEW} .log-q`, (el) => {
                /** @type {HTMLInputElement} */ (el).value = "";
                el.dispatchEvent(new Event("input"));
            });
            assert.equal((await view()).rows.length, v.rows.length);
        } finally {
            rmSync(big);
            rmSync(binary);
        }
    });

    test("the journal follows its cursor; 6000 new lines keep the last 5000; OOM only hides rows without a command", async () => {
        writeFileSync(
            path.join(REPLAY, "journal"),
            journalLines(
                1,
                Array.from({ length: 10 }, (_, i) => ["cron", `entry ${i + 1}`]),
            ),
        );
        await openLogs({ source: "sys", oomOnly: false });
        let v = await waitView((v) => v.rows.length === 10, "the journal's entries");
        const entries = (/** @type {number} */ n) => Array.from({ length: n }, (_, i) => `entry ${i + 1}`);
        assert.deepEqual(v.rows, entries(10));

        appendFileSync(
            path.join(REPLAY, "journal"),
            journalLines(11, [
                ["sshd", "entry 11"],
                ["cron", "entry 12"],
                ["kernel", "entry 13"],
            ]),
        );
        v = await waitView((v) => v.rows.length >= 13, "three more entries");
        assert.deepEqual(v.rows, entries(13));
        appendFileSync(
            path.join(REPLAY, "journal"),
            journalLines(14, [
                ["cron", "entry 14"],
                ["cron", "entry 15"],
            ]),
        );
        v = await waitView((v) => v.rows.length >= 15, "two more entries");
        assert.deepEqual(v.rows, entries(15), "no entry repeated or skipped");
        assert.match(runs(), /--after-cursor=s=replay;i=10 /);
        assert.match(runs(), /--after-cursor=s=replay;i=13 /);

        // 6000 entries at once, every 100th an OOM line, some of them among the 1000 that go.
        /** @type {[string, string][]} */
        const burst = Array.from({ length: 6000 }, (_, i) => {
            const n = 16 + i;
            return n % 100 === 0
                ? ["kernel", `Out of memory: Killed process ${n} (worker)`]
                : ["cron", `entry ${n}`];
        });
        appendFileSync(path.join(REPLAY, "journal"), journalLines(16, burst));
        v = await waitView((v) => v.rows.at(-1) === "entry 6015", "the burst");
        assert.equal(v.rows.length, 5000);
        assert.equal(v.rows[0], "entry 1016");
        const kept = v.rows.filter((r) => r.startsWith("Out of memory")).length;
        assert.equal(kept, 50);
        assert.deepEqual([v.chip, v.chipHot, v.oomRows], [`OOM ${kept}`, true, kept]);

        // With "Live" off nothing runs by itself; "OOM only" then only hides rows here.
        await page.click(`${VIEW} .log-live`);
        const before = runCount("journalctl");
        await page.click(`${VIEW} .log-only`);
        v = await view();
        assert.equal(v.rows.length, kept);
        assert.ok(v.rows.every((r) => r.startsWith("Out of memory")));
        assert.deepEqual([v.chip, v.chipPressed], [`OOM ${kept}`, "true"]);
        // The chip turns it off again, and the filter text narrows the rows.
        await page.click(`${VIEW} .log-chip`);
        await page.type(`${VIEW} .log-q`, "ENTRY 600");
        v = await view();
        // 6000 is an OOM line; 600 went with the oldest.
        assert.deepEqual(
            v.rows,
            Array.from({ length: 9 }, (_, i) => `entry ${6001 + i}`),
        );
        assert.deepEqual([v.chip, v.chipPressed], [`OOM ${kept}`, "false"]);
        await page.$eval(`${VIEW} .log-q`, (el) => {
            /** @type {HTMLInputElement} */ (el).value = "";
            el.dispatchEvent(new Event("input"));
        });
        // A round trip to the server and back proves the count would have moved.
        await exec("true");
        assert.equal(runCount("journalctl"), before, "no command ran for the filter");
        await page.click(`${VIEW} .log-live`);

        // A service name reaches journalctl as one word, whatever it holds.
        const pwned = path.join(REPLAY, "pwned-unit");
        await choose("unit");
        v = await waitView(
            (v) => v.note === "Değeri yazıp Enter tuşuna bas.",
            "the request for a service name",
        );
        await typeArg(`x' -k; touch '${pwned}`);
        v = await waitView((v) => v.note === "Kayıt yok.", "no entries for the odd service name");
        assert.equal(existsSync(pwned), false);
        assert.ok(runs().includes(`journalctl -u x' -k; touch '${pwned} -n 500 `), "one -u argument");
    });

    test("an answer to a source left before it came never reaches the list", async () => {
        writeFileSync(APP_LOG, "file line A\nfile line B\n");
        writeFileSync(
            path.join(REPLAY, "journal"),
            journalLines(1, [
                ["cron", "slow entry 1"],
                ["cron", "slow entry 2"],
            ]),
        );
        await openLogs({ source: "file", file: APP_LOG, oomOnly: false });
        await waitView((v) => v.rows.length === 2, "the file");
        const delay = path.join(REPLAY, "journal.delay");
        writeFileSync(delay, "3");
        try {
            const started = runCount("journalctl");
            await choose("sys");
            await waitFor(() => runCount("journalctl") > started, { what: "the slow journal to be asked" });
            // Every row added from here on is recorded.
            await page.$eval(`${VIEW} .log-list`, (list) => {
                const w = /** @type {any} */ (window);
                w.__addedRows = [];
                w.__rowWatch = new MutationObserver((records) => {
                    for (const r of records) for (const n of r.addedNodes) w.__addedRows.push(n.textContent);
                });
                w.__rowWatch.observe(list, { childList: true });
            });
            await choose("file");
            const v = await waitView((v) => v.rows.length === 2, "the file again");
            assert.deepEqual(v.rows, ["file line A", "file line B"]);
            const added = await page.evaluate(() => {
                const w = /** @type {any} */ (window);
                w.__rowWatch.disconnect();
                return /** @type {string[]} */ (w.__addedRows);
            });
            assert.deepEqual(added, ["file line A", "file line B"], "no row of the abandoned journal answer");
        } finally {
            rmSync(delay);
        }
    });

    test("the kernel's OOM lines, filtered by the server, followed in the ring buffer", async () => {
        writeFileSync(path.join(REPLAY, "journal"), "");
        writeFileSync(
            path.join(REPLAY, "dmesg"),
            [
                "1.0\tLinux version 6.1.0",
                "5.5\teth0: link up",
                "80.25\tjava invoked oom-killer: gfp_mask=0x140cca(GFP_HIGHUSER_MOVABLE), order=0",
                "80.26\tOut of memory: Killed process 4711 (java) total-vm:8123456kB",
                "80.40\toom_reaper: reaped process 4711 (java), now anon-rss:0kB",
                "90.00\tusb 1-1: new device",
            ]
                .map((l) => `${l}\n`)
                .join(""),
        );
        const dmesgRuns = runCount("dmesg");
        await openLogs({ source: "kernel", oomOnly: true });
        let v = await waitView((v) => v.rows.length === 3, "the OOM lines");
        assert.equal(v.oomRows, 3);
        assert.match(
            v.rows[1],
            /^\[\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}\] Out of memory: Killed process 4711/,
        );
        assert.deepEqual([v.chip, v.chipPressed, v.value], ["OOM 3", "true", "kernel"]);
        assert.ok(runCount("dmesg") > dmesgRuns);
        await screenshots("logs-oom");

        // New ring-buffer lines after the last one shown; a non-OOM one stays hidden.
        appendFileSync(
            path.join(REPLAY, "dmesg"),
            "95.0\tdisk full\n96.0\tOut of memory: Killed process 99 (cc1)\n",
        );
        v = await waitView((v) => v.rows.length === 4, "the new OOM line");
        assert.match(v.rows[3], /Killed process 99 \(cc1\)$/);
        assert.equal(v.chip, "OOM 4");

        // Without "OOM only" the kernel source reads the whole ring buffer again.
        await page.click(`${VIEW} .log-only`);
        v = await waitView((v) => v.rows.length === 8, "the whole ring buffer");
        assert.match(v.rows[0], /Linux version 6\.1\.0$/);

        // A ring buffer the user may not read.
        writeFileSync(path.join(REPLAY, "dmesg.denied"), "");
        try {
            await page.click(`${VIEW} [data-r]`);
            v = await waitView((v) => v.note === PERM_NOTE, "the permission note");
            assert.deepEqual(v.rows, []);
        } finally {
            rmSync(path.join(REPLAY, "dmesg.denied"));
        }
    });
});

/** Marks the selector's session group, to see when a poll has replaced it. */
const markGroup = () =>
    page.$eval(VIEW, (el) => {
        const group = el.querySelector(".log-src optgroup");
        if (group instanceof HTMLElement) group.dataset.seen = "1";
    });
const groupReplaced = () => page.$eval(VIEW, (el) => !el.querySelector(".log-src optgroup[data-seen]"));

/**
 * The lines of the drawer's selected terminal (scrollback included), trailing blanks trimmed:
 * of the buffer shown, or of the normal one (a full-screen program shows the alternate one).
 * @param {"active" | "normal"} [which]
 */
const terminalLines = (which = "active") =>
    page.evaluate(
        async (id, which) => {
            const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
            const drawer = findTab(id).term;
            const pane = drawer.group?.panes.at(-1);
            if (!pane?.term) return [];
            const buffer = pane.term.buffer[which];
            /** @type {string[]} */
            const lines = [];
            for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i).translateToString(true));
            return lines;
        },
        server.id,
        which,
    );

/** @returns {Promise<boolean>} the drawer's selected terminal shows its alternate buffer */
const terminalIsFullScreen = () =>
    page.evaluate(async (id) => {
        const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
        const pane = findTab(id).term.group?.panes.at(-1);
        return pane?.term?.buffer.active.type === "alternate";
    }, server.id);

/** Shows the drawer's log view again (attaching selected the new terminal). */
const backToLogs = () =>
    page.evaluate(async (id) => {
        const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
        findTab(id).term.selectLogs();
    }, server.id);

describe("multiplexer sessions", () => {
    // Sessions of the test user left by an earlier run would make the names ambiguous.
    const clear = () =>
        exec(
            "tmux kill-server 2>/dev/null; for s in $(screen -ls | awk '/^\t[0-9]+\./{print $1}'); " +
                'do screen -S "$s" -X quit; done; screen -wipe >/dev/null 2>&1; true',
        );
    before(clear);
    after(clear);

    test("a tmux session: listed, its pane shown, redrawn only on change, attached, closed", async () => {
        await exec(
            "tmux -u new-session -d -s work -x 100 -y 30 sh && " +
                "tmux send-keys -t =work: 'seq 1 120; echo hello-from-tmux' Enter",
        );
        await openLogs({ source: "sys" });
        let v = await waitView(
            (v) => v.sessions.includes("tmux: work (1 pencere)"),
            "the tmux session's option",
        );
        await choose("tmux:work");
        v = await waitView((v) => v.rows.includes("hello-from-tmux"), "the pane's text");
        assert.equal(v.selected, "tmux: work (1 pencere)");
        assert.match(v.info ?? "", /^0:\S+ · /);
        assert.equal(v.attach, true);

        // An unchanged pane leaves the rows as they are, scrolled where the user left them.
        await page.$eval(`${VIEW} .log-list`, (list) => {
            list.scrollTop = 0;
            list.dispatchEvent(new Event("scroll"));
            /** @type {HTMLElement} */ (list.firstElementChild).dataset.seen = "1";
        });
        await markGroup();
        await waitFor(groupReplaced, { what: "a poll of the session", timeout: 20000 });
        assert.equal(
            await page.$eval(`${VIEW} .log-row`, (r) => r.getAttribute("data-seen")),
            "1",
            "no redraw",
        );
        // A changed pane is drawn again, still scrolled to the top.
        await exec("tmux send-keys -t =work: 'echo changed-pane' Enter");
        v = await waitView((v) => v.rows.includes("changed-pane"), "the changed pane");
        const list = await page.$eval(`${VIEW} .log-list`, (l) => ({
            top: l.scrollTop,
            max: l.scrollHeight - l.clientHeight,
            seen: l.firstElementChild?.getAttribute("data-seen") ?? null,
        }));
        assert.equal(list.seen, null, "redrawn");
        assert.ok(list.max > 100, "the pane's history overflows the list");
        assert.equal(list.top, 0, "the scroll position is kept");
        await screenshots("logs-tmux");

        // Attach opens a new terminal tab attached to the session.
        await page.click(`${VIEW} .log-attach`);
        await waitFor(async () => (await terminalLines()).some((l) => l.includes("changed-pane")), {
            what: "the attached session in the terminal",
            timeout: 30000,
        });
        assert.ok((await terminalLines("normal")).some((l) => l.includes("tmux attach -t '=work'")));

        await backToLogs();
        v = await waitView((v) => v.selected === "tmux: work (1 pencere, bağlı)", "the attached label");
        await exec("tmux kill-session -t =work");
        v = await waitView((v) => v.note === "Oturum kapandı", "the closed session");
        assert.deepEqual(
            [v.value, v.selected, v.attach],
            ["tmux:work", "tmux: work (1 pencere, bağlı)", false],
        );
        assert.ok(v.rows.includes("changed-pane"), "the last snapshot stays");
    });

    test("a screen session: listed, its window shown, attached, closed", async () => {
        await exec(
            // Types into the session once its socket answers.
            "screen -dmS build sh && for i in $(seq 100); do " +
                "screen -S build -X stuff 'echo hello-from-screen\\n' && break; sleep 0.05; done",
        );
        await openLogs({ source: "sys" });
        let v = await waitView((v) => v.sessions.includes("screen: build"), "the screen session's option");
        const key = await page.$eval(`${VIEW} .log-src`, (src) => {
            const option = [.../** @type {HTMLSelectElement} */ (src).options].find(
                (o) => o.text === "screen: build",
            );
            return option?.value ?? "";
        });
        assert.match(key, /^screen:\d+\.build$/);
        await choose(key);
        v = await waitView((v) => v.rows.some((r) => r.includes("hello-from-screen")), "the window's text");
        assert.deepEqual([v.info, v.attach], [null, true]);
        await screenshots("logs-screen");

        await page.click(`${VIEW} .log-attach`);
        await waitFor(
            async () =>
                (await terminalLines("normal")).some((l) => l.endsWith(`screen -x '${key.slice(7)}'`)),
            { what: "the attach command in a new terminal", timeout: 30000 },
        );
        // screen fits its window to the terminal, which may scroll the old lines away: what the
        // session prints once it holds the terminal shows that the terminal is attached to it.
        await waitFor(() => terminalIsFullScreen(), { what: "screen to take the terminal", timeout: 30000 });
        await exec(`screen -S '${key.slice(7)}' -X stuff 'echo attached-to-screen\\n'`);
        await waitFor(async () => (await terminalLines()).some((l) => l === "attached-to-screen"), {
            what: "the attached screen in the terminal",
            timeout: 30000,
        });
        await backToLogs();
        await exec("screen -S build -X quit");
        v = await waitView((v) => v.note === "Oturum kapandı", "the closed session");
        assert.deepEqual([v.value, v.selected, v.attach], [key, "screen: build", false]);
    });
});
