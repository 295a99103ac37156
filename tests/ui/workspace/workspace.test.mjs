// The sidebar's and cards' markup, what clicks on them mean, the server editor's checks and
// the window-wide shortcuts.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

globalThis.__OS_LANG__ = "tr-TR";
const view = await import("../../../ui/js/workspace/sidebar-view.js");
const { serverFromForm } = await import("../../../ui/js/workspace/server-form.js");
const { shortcutAction } = await import("../../../ui/js/workspace/keys.js");

/**
 * @typedef {import("../../../ui/js/foundation/api.js").Server} Server
 * @typedef {import("../../../ui/js/foundation/api.js").ServerStatus} ServerStatus
 * @typedef {import("../../../ui/js/workspace/sidebar-view.js").ServerView} ServerView
 * @typedef {import("../../../ui/js/workspace/sidebar-view.js").StatusEntry} StatusEntry
 * @typedef {import("../../../ui/js/workspace/server-form.js").ServerFormValues} ServerFormValues
 * @typedef {import("../../../ui/js/workspace/server-form.js").ServerFormResult} ServerFormResult
 * @typedef {import("../../../ui/js/workspace/keys.js").KeyLike} KeyLike
 * @typedef {import("../../../ui/js/insight/metrics-probe.js").MetricsSample} MetricsSample
 * @typedef {import("../../../ui/js/insight/metrics-panel.js").MetricsState} MetricsState
 */

/** @type {Server} */
const server = { id: "id-1", name: "web <1>", host: "10.0.0.5", port: 2222, user: "root", auth: "password" };

/**
 * @param {Partial<ServerView>} [over]
 * @returns {ServerView}
 */
const v = (over = {}) => ({
    server,
    status: undefined,
    connecting: false,
    active: false,
    metrics: undefined,
    ...over,
});
/**
 * @param {Partial<ServerStatus>} [over]
 * @returns {ServerStatus}
 */
const status = (over = {}) => ({ online: true, oomCount: 0, oomLast: null, ...over });

describe("status indicator", () => {
    test("a spinner while unknown, loading or connecting; otherwise the online or offline dot", () => {
        const spinner = '<span class="spinner" role="img" aria-label="yükleniyor"></span>';
        /** @type {[ServerView, string][]} */
        const cases = [
            [v(), spinner],
            [v({ status: "loading" }), spinner],
            [v({ status: status(), connecting: true }), spinner],
            [v({ status: status() }), '<span class="dot on" title="Çevrimiçi"></span>'],
            [
                v({ status: status({ online: false, oomCount: null }) }),
                '<span class="dot off" title="Çevrimdışı"></span>',
            ],
        ];
        for (const [input, html] of cases) assert.equal(view.indicator(input), html);
    });
});

describe("server list item", () => {
    test("holds the id, address, escaped name and the edit and delete buttons", () => {
        const html = view.serverItem(v({ status: status() }));
        assert.match(html, /^<li class="srv" data-id="id-1" tabindex="0" title="root@10.0.0.5:2222">/);
        assert.match(html, /<span class="srv-name">web &lt;1&gt;<\/span>/);
        assert.match(
            html,
            /<span class="srv-actions"><button type="button" class="icon-btn" data-edit title="Düzenle"><svg[^]*<\/button><button type="button" class="icon-btn" data-del title="Sil"><svg/,
        );
        assert.ok(!html.includes("data-m"));
    });

    test("an OOM badge only for a known count above zero", () => {
        const badge =
            /<button type="button" class="badge" data-oom title="OOM kayıtlarını göster">(\d+)<\/button>/;
        /** @type {[StatusEntry, string | null][]} */
        const cases = [
            [status({ oomCount: 3 }), "3"],
            [status({ oomCount: 0 }), null],
            [status({ oomCount: null }), null],
            ["loading", null],
        ];
        for (const [st, count] of cases) {
            const m = badge.exec(view.serverItem(v({ status: st })));
            assert.equal(m?.[1] ?? null, count, JSON.stringify(st));
        }
    });

    test("class active for the highlighted server, class m and mini bars while it is polled", () => {
        const html = view.serverItem(
            v({ active: true, metrics: { sample: null, rates: null, hist: [], error: null } }),
        );
        assert.match(html, /^<li class="srv active m" /);
        assert.match(html, /<span class="srv-m" data-m>/);
    });

    test("an empty list says so", () => {
        assert.equal(view.serverListHtml([]), '<li class="srv-empty muted">Sunucu yok</li>');
    });
});

describe("mini bars", () => {
    /**
     * A reading with the given memory figures; the bars read nothing else of it.
     * @param {Partial<MetricsSample>} over
     * @returns {MetricsSample}
     */
    const sample = (over) => ({
        linux: true,
        host: "web-1",
        kernel: "6.1.0",
        up: 1,
        cores: 1,
        idle: 0,
        total: 0,
        memTotal: 0,
        memAvail: 0,
        swapTotal: 0,
        swapFree: 0,
        load: [0, 0, 0],
        rx: 0,
        tx: 0,
        disks: [],
        procs: [],
        ...over,
    });
    /**
     * @param {MetricsSample} reading
     * @param {number | null} cpu the CPU rate, or null before the second reading
     * @returns {MetricsState}
     */
    const polled = (reading, cpu) => ({
        sample: reading,
        rates: cpu === null ? null : { cpu, rx: 0, tx: 0, top: [] },
        hist: [],
        error: null,
    });
    const linux = sample({ memTotal: 100, memAvail: 5 });
    /** @type {[string, MetricsState | undefined, string[], string[]][]} */
    const cases = [
        ["no readings", undefined, ["—", "—"], ["", ""]],
        ["first reading: RAM only", polled(linux, null), ["—", "%95"], ["", "crit"]],
        ["rates", polled(linux, 75), ["%75", "%95"], ["warn", "crit"]],
        ["not Linux", polled(sample({ linux: false }), null), ["—", "—"], ["", ""]],
        ["over 100 % is capped in the track", polled(linux, 180), ["%180", "%95"], ["crit", "crit"]],
    ];
    for (const [what, state, values, levels] of cases) {
        test(what, () => {
            const html = view.miniBars(state);
            const bars = [
                ...html.matchAll(
                    /<span class="mini ?(\w*)"><span class="mini-l">(\w+)<\/span><span class="mini-t">(.*?)<\/span><span class="mini-v">([^<]*)<\/span>/g,
                ),
            ];
            assert.deepEqual(
                bars.map((b) => b[2]),
                ["CPU", "RAM"],
            );
            assert.deepEqual(
                bars.map((b) => b[4]),
                values,
            );
            assert.deepEqual(
                bars.map((b) => b[1]),
                levels,
            );
            for (const b of bars) {
                const width = /width:([\d.]+)%/.exec(b[3]);
                if (b[4] === "—") assert.equal(b[3], "");
                else assert.ok(Number(width?.[1]) <= 100);
            }
        });
    }
});

describe("home card", () => {
    test("status line by state", () => {
        /** @type {[string, ServerView, string][]} */
        const cases = [
            ["connecting", v({ status: status({ oomCount: 2 }), connecting: true }), "Bağlanıyor…"],
            ["no status yet", v(), ""],
            ["loading", v({ status: "loading" }), ""],
            [
                "unknown, with the error as tooltip",
                v({ status: status({ oomCount: null, error: "authentication failed" }) }),
                '<span class="muted" title="authentication failed">bilinmiyor</span>',
            ],
            [
                "unknown without an error",
                v({ status: status({ online: false, oomCount: null }) }),
                '<span class="muted" title="">bilinmiyor</span>',
            ],
            [
                "none",
                v({ status: status({ oomCount: 0, oomLast: "stale" }) }),
                '<span class="muted">OOM yok</span>',
            ],
            [
                "a count and the last line",
                v({ status: status({ oomCount: 4, oomLast: "Out of memory: Killed process 7 (<java>)" }) }),
                '<button type="button" class="badge" data-oom title="OOM kayıtlarını göster">OOM 4</button> ' +
                    '<span class="muted card-last">(son: Out of memory: Killed process 7 (&lt;java&gt;))</span>',
            ],
            [
                "a count alone",
                v({ status: status({ oomCount: 4 }) }),
                '<button type="button" class="badge" data-oom title="OOM kayıtlarını göster">OOM 4</button>',
            ],
        ];
        for (const [what, input, html] of cases) assert.equal(view.cardStatus(input), html, what);
    });

    test("holds the indicator, the name, the address and the status line; the add card comes last", () => {
        const html = view.homeCardsHtml([v({ status: status() })]);
        assert.match(
            html,
            /^<div class="card" data-id="id-1" tabindex="0"><div class="card-head"><span class="dot on"[^>]*><\/span><b class="card-name">web &lt;1&gt;<\/b><span class="srv-actions">/,
        );
        assert.match(
            html,
            /<div class="muted card-addr">root@10.0.0.5:2222<\/div><div class="card-status"><span class="muted">OOM yok<\/span><\/div><\/div>/,
        );
        assert.match(
            html,
            /<button type="button" class="card add-card" data-add><svg[^]*<\/svg><span>Sunucu ekle<\/span><\/button>$/,
        );
        assert.match(view.homeCardsHtml([]), /^<button type="button" class="card add-card" data-add>/);
    });
});

describe("clickAction", () => {
    /** A click target inside the elements matching these selectors. */
    const inside = (/** @type {string[]} */ ...selectors) => ({
        closest: (/** @type {string} */ s) => (selectors.includes(s) ? {} : null),
    });
    test("the first matching rule wins", () => {
        /** @type {[ReturnType<typeof inside>, boolean, string | null][]} */
        const cases = [
            [inside("[data-add]"), false, "add"],
            [inside(), false, null],
            [inside("[data-edit]"), false, null],
            [inside("[data-edit]"), true, "edit"],
            [inside("[data-del]"), true, "delete"],
            [inside("[data-m]"), true, "metrics"],
            [inside("[data-oom]"), true, "oom"],
            [inside("[data-oom]", "[data-edit]"), true, "edit"],
            [inside(), true, "connect"],
        ];
        for (const [target, hasServer, action] of cases)
            assert.equal(view.clickAction(target, hasServer), action);
    });
});

describe("serverFromForm", () => {
    /**
     * @param {Partial<ServerFormValues>} [over]
     * @returns {ServerFormValues}
     */
    const form = (over = {}) => ({
        name: " web ",
        host: " 10.0.0.5 ",
        port: "22",
        user: " root ",
        auth: "password",
        password: "",
        keyPath: "",
        ...over,
    });
    const required = { error: "Sunucu, port ve kullanıcı gerekli." };

    test("refuses blank host or user and ports outside 1–65535", () => {
        const cases = [
            { host: "   " },
            { user: " " },
            { port: "" },
            { port: "0" },
            { port: "65536" },
            { port: "2.5" },
            { port: "x" },
        ];
        for (const over of cases)
            assert.deepEqual(serverFromForm(form(over), ""), required, JSON.stringify(over));
        assert.ok("server" in serverFromForm(form({ port: "65535" }), ""));
        assert.ok("server" in serverFromForm(form({ port: "1" }), ""));
    });

    test("key authentication needs a key path", () => {
        assert.deepEqual(serverFromForm(form({ auth: "key", keyPath: "  " }), ""), {
            error: "Anahtar dosyası seçin.",
        });
    });

    test("builds the record with trimmed fields; the key path and the password only where they belong", () => {
        /** @type {[string, ServerFormValues, string, ServerFormResult][]} */
        const cases = [
            [
                "new password server",
                form({ password: " secret " }),
                "",
                {
                    server: {
                        id: "",
                        name: "web",
                        host: "10.0.0.5",
                        port: 22,
                        user: "root",
                        auth: "password",
                    },
                    password: " secret ",
                },
            ],
            [
                "empty password keeps the stored one",
                form(),
                "id-1",
                {
                    server: {
                        id: "id-1",
                        name: "web",
                        host: "10.0.0.5",
                        port: 22,
                        user: "root",
                        auth: "password",
                    },
                },
            ],
            [
                "empty name takes the host",
                form({
                    name: "  ",
                    auth: "key",
                    keyPath: " ~/.ssh/id_ed25519 ",
                    password: "typed before switching",
                }),
                "",
                {
                    server: {
                        id: "",
                        name: "10.0.0.5",
                        host: "10.0.0.5",
                        port: 22,
                        user: "root",
                        auth: "key",
                        keyPath: "~/.ssh/id_ed25519",
                    },
                },
            ],
            [
                "key server switched to the agent",
                form({ auth: "agent", keyPath: "/keys/old", password: "x" }),
                "id-2",
                {
                    server: {
                        id: "id-2",
                        name: "web",
                        host: "10.0.0.5",
                        port: 22,
                        user: "root",
                        auth: "agent",
                    },
                },
            ],
        ];
        for (const [what, values, id, expected] of cases)
            assert.deepEqual(serverFromForm(values, id), expected, what);
    });
});

describe("shortcutAction", () => {
    /**
     * @param {string} code
     * @param {Partial<KeyLike>} [mods]
     * @returns {KeyLike}
     */
    const key = (code, mods = {}) => ({ code, ctrlKey: false, metaKey: false, shiftKey: false, ...mods });
    test("acts only with the platform modifier, by physical key", () => {
        /** @type {[KeyLike, boolean, string | null][]} */
        const cases = [
            [key("KeyN", { ctrlKey: true }), false, "new-window"],
            [key("KeyN", { ctrlKey: true, shiftKey: true }), false, null],
            [key("KeyN"), false, null],
            [key("KeyN", { metaKey: true }), false, null],
            [key("KeyN", { metaKey: true }), true, "new-window"],
            [key("KeyN", { ctrlKey: true }), true, null],
            [key("Period", { ctrlKey: true, shiftKey: true }), false, "toggle-hidden"],
            [key("Period", { ctrlKey: true }), false, null],
            [key("Period", { metaKey: true, shiftKey: true }), true, "toggle-hidden"],
            [key("Comma", { ctrlKey: true }), false, "settings"],
            [key("Comma", { metaKey: true }), true, null],
            [key("KeyT", { ctrlKey: true }), false, null],
        ];
        for (const [event, mac, action] of cases)
            assert.equal(shortcutAction(event, mac), action, JSON.stringify({ event, mac }));
    });
});
