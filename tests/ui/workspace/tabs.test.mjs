// The pure parts of the tab strip, the server tab's frame, the metrics-panel switch, the window
// events that reach the tabs, and the plan of a further window.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

globalThis.__OS_LANG__ = "tr-TR";
const strip = await import("../../../ui/js/workspace/tab-strip.js");
const view = await import("../../../ui/js/workspace/server-tab-view.js");
const events = await import("../../../ui/js/workspace/tab-events.js");
const flag = await import("../../../ui/js/workspace/metrics-flag.js");
const plan = await import("../../../ui/js/workspace/window-plan.js");

/**
 * @typedef {import("../../../ui/js/foundation/api.js").Server} Server
 */

/**
 * @param {string} id
 * @param {Partial<Server>} [over]
 * @returns {Server}
 */
const srv = (id, over = {}) => ({
    id,
    name: id,
    host: "10.0.0.1",
    port: 22,
    user: "root",
    auth: "password",
    ...over,
});

describe("tab strip markup", () => {
    test("one tab per server in order, the active one marked, names and titles escaped", () => {
        const html = strip.tabStripHtml(
            [srv("a", { name: "web <1>", user: "o'neil", host: "h&1" }), srv("b")],
            1,
        );
        const tabs = html.match(/<div class="[^"]*" data-i="\d"[^>]*>/g);
        assert.deepEqual(tabs, [
            '<div class="tab" data-i="0" title="o&#39;neil@h&amp;1">',
            '<div class="tab active" data-i="1" title="root@10.0.0.1">',
        ]);
        assert.match(html, /<span class="tab-name">web &lt;1&gt;<\/span>/);
        const closes = html.match(
            /<button type="button" class="icon-btn tab-close" data-close title="Kapat"><svg/g,
        );
        assert.equal(closes?.length, 2);
    });

    test("no tab is active on the home view, and no tabs give no markup", () => {
        assert.ok(!strip.tabStripHtml([srv("a"), srv("b")], -1).includes("active"));
        assert.equal(strip.tabStripHtml([], -1), "");
    });
});

describe("a mouse press on a tab", () => {
    /** @type {[number, boolean, string][]} */
    const cases = [
        [0, false, "activate"],
        [0, true, "close"],
        [1, false, "close"],
        [1, true, "close"],
        [2, false, "ignore"],
        [2, true, "ignore"],
        [3, false, "activate"],
    ];
    for (const [button, onClose, want] of cases) {
        test(`button ${button}${onClose ? " on the close button" : ""}: ${want}`, () => {
            assert.equal(strip.tabPress(button, onClose), want);
        });
    }
});

describe("the tab that follows a closed active tab", () => {
    /** @type {[string, number, number, number][]} name, closed index, tabs left, want */
    const cases = [
        ["the first of three: the one now first", 0, 2, 0],
        ["a middle one: the one now at its place", 1, 2, 1],
        ["the last of three: the new last", 2, 2, 1],
        ["the only one: the home view", 0, 0, -1],
    ];
    for (const [name, closed, remaining, want] of cases) {
        test(name, () => assert.equal(strip.successorIndex(closed, remaining), want));
    }
});

test("the tab's context menu: move, copy, separator, close, each running its action", () => {
    /** @type {string[]} */
    const ran = [];
    const items = strip.tabMenu({
        move: () => ran.push("move"),
        copy: () => ran.push("copy"),
        close: () => ran.push("close"),
    });
    assert.deepEqual(
        items.map((i) => (i === "-" ? "-" : i.label)),
        ["Yeni pencereye taşı", "Yeni pencerede kopyasını aç", "-", "Kapat"],
    );
    for (const item of items) if (item !== "-") item.action();
    assert.deepEqual(ran, ["move", "copy", "close"]);
});

describe("the frame of a server tab", () => {
    /**
     * @param {string} html
     * @returns {string[]} the class of every element, in document order
     */
    const classes = (html) => [...html.matchAll(/<(?:div|aside) class="([^"]+)"/g)].map((m) => m[1]);

    test("toolbar, search bar, confirm bar, the middle row, status bar, divider and drawer, in order", () => {
        const html = view.tabViewHtml(false);
        const order = classes(html).filter((c) =>
            ["toolbar", "search-bar", "confirm-bar", "mid", "statusbar", "divider", "drawer"].includes(c),
        );
        assert.deepEqual(order, [
            "toolbar",
            "search-bar",
            "confirm-bar",
            "mid",
            "statusbar",
            "divider",
            "drawer",
        ]);
        assert.match(html, /<div class="search-bar" hidden>/);
        assert.match(
            html,
            /<div class="status-row"><div class="statusbar"><span class="status-text"><\/span><span class="forwards-status" hidden><\/span><\/div><div class="hostkey-status"><\/div><\/div>/,
            "the host key sits at the right of the status bar",
        );
        assert.match(html, /<div class="confirm-bar" hidden>/);
        assert.match(html, /<div class="divider" hidden><\/div><div class="drawer" hidden><\/div>$/);
        assert.match(
            html,
            /<div class="mid"><div class="list">.*<\/div><aside class="metrics" hidden><div class="m-body"><\/div><\/aside><\/div>/,
        );
        assert.match(
            html,
            /<div class="list-body" tabindex="0"><div class="spacer"><div class="rows"><\/div>/,
        );
    });

    test("the toolbar's buttons in order, with their titles; the drawer and metrics buttons last", () => {
        /** @param {boolean} mac */
        const buttons = (mac) =>
            [...view.tabViewHtml(mac).matchAll(/data-act="(\w+)"(?: title="([^"]*)")?/g)].map((m) => [
                m[1],
                m[2],
            ]);
        assert.deepEqual(buttons(false), [
            ["back", "Geri (Alt+←)"],
            ["fwd", "İleri (Alt+→)"],
            ["up", "Üst klasör (Backspace)"],
            ["refresh", "Yenile"],
            ["mkdir", "Yeni klasör (Ctrl+Shift+N)"],
            ["upload", undefined],
            ["term", "Terminal"],
            ["logs", "Loglar"],
            ["metrics", "Metrikler"],
        ]);
        assert.deepEqual(buttons(true).slice(0, 3), [
            ["back", "Geri (⌘[)"],
            ["fwd", "İleri (⌘])"],
            ["up", "Üst klasör (⌘↑)"],
        ]);
        assert.equal(buttons(true)[4][1], "Yeni klasör (⇧⌘N)");
    });

    test("the list's header names the five columns with their sort keys", () => {
        const head = [
            ...view.tabViewHtml(false).matchAll(/class="c-(\w+)" data-sort="(\w+)">([^<]+)<i><\/i>/g),
        ];
        assert.deepEqual(
            head.map((m) => [m[1], m[2], m[3]]),
            [
                ["name", "name", "Ad"],
                ["size", "size", "Boyut"],
                ["mtime", "mtime", "Değiştirilme"],
                ["perms", "perms", "İzinler"],
                ["owner", "owner", "Sahip"],
            ],
        );
    });

    test("the search field's placeholder and the path bar's hint", () => {
        const html = view.tabViewHtml(false);
        assert.match(html, /placeholder="Bu klasörde süz · Enter: alt klasörlerde ara"/);
        assert.match(html, /<div class="pathbar" title="Yolu yazmak için boş alana tıklayın">/);
        assert.match(
            html,
            /<input class="path-input" type="text" spellcheck="false" autocapitalize="off"[^>]* hidden \/>/,
        );
    });
});

describe("breadcrumbs", () => {
    /** @param {string} html */
    const crumbs = (html) =>
        [...html.matchAll(/<button type="button" data-path="([^"]*)">([^<]*)<\/button>/g)].map((m) => [
            m[1],
            m[2],
        ]);
    /** @type {[string, string[][]][]} */
    const cases = [
        ["/", [["/", "/"]]],
        [
            "/home/ali",
            [
                ["/", "/"],
                ["/home", "home"],
                ["/home/ali", "ali"],
            ],
        ],
        [
            "/a//b <&>/",
            [
                ["/", "/"],
                ["/a", "a"],
                ["/a/b &lt;&amp;&gt;", "b &lt;&amp;&gt;"],
            ],
        ],
    ];
    for (const [cwd, want] of cases) {
        test(`of "${cwd}"`, () => assert.deepEqual(crumbs(view.crumbsHtml(cwd)), want));
    }
    test("separated by a muted ›", () => {
        assert.equal(view.crumbsHtml("/x").match(/<span class="crumb-sep muted">›<\/span>/g)?.length, 1);
    });
});

describe("history and parent buttons", () => {
    /** @type {[string, { hist: string[], fwd: string[], cwd: string }, { back: boolean, fwd: boolean, up: boolean }][]} */
    const cases = [
        ["nothing listed yet", { hist: [], fwd: [], cwd: "" }, { back: true, fwd: true, up: true }],
        ["at the root", { hist: ["/a"], fwd: [], cwd: "/" }, { back: false, fwd: true, up: true }],
        [
            "below the root, both stacks full",
            { hist: ["/"], fwd: ["/b"], cwd: "/a" },
            { back: false, fwd: false, up: false },
        ],
    ];
    for (const [name, state, want] of cases) {
        test(name, () => assert.deepEqual(view.navDisabled(state), want));
    }
});

describe("a typed path", () => {
    /** @type {[string, string][]} */
    const cases = [
        ["~", "/home/ali"],
        ["~/src", "/home/ali/src"],
        ["~ali/src", "~ali/src"],
        ["/etc/~", "/etc/~"],
        ["src", "src"],
    ];
    for (const [typed, want] of cases) {
        test(`"${typed}" opens "${want}"`, () => assert.equal(view.expandTilde(typed, "/home/ali"), want));
    }
});

describe("the drawer's toolbar buttons", () => {
    /** @type {[boolean, boolean, { term: boolean, logs: boolean }][]} */
    const cases = [
        [false, false, { term: false, logs: false }],
        [true, false, { term: true, logs: false }],
        [true, true, { term: false, logs: true }],
        [false, true, { term: false, logs: false }],
    ];
    for (const [visible, logsOn, want] of cases) {
        test(`drawer ${visible ? "shown" : "hidden"}, ${logsOn ? "log view" : "terminals"}`, () =>
            assert.deepEqual(view.drawerButtons({ visible, logsOn }), want));
    }
});

test("the terminal button types a cd to the folder, quoted for the shell", () => {
    assert.equal(view.cdLine("/srv/it's here"), "cd '/srv/it'\\''s here'\n");
    assert.equal(view.cdLine("/tmp/$(x)"), "cd '/tmp/$(x)'\n");
});

describe("the metrics-panel switch", () => {
    /** @param {string | null} stored */
    function memoryStorage(stored) {
        /** @type {Map<string, string>} */
        const items = new Map(stored === null ? [] : [[flag.METRICS_FLAG_KEY, stored]]);
        return {
            items,
            getItem: (/** @type {string} */ key) => items.get(key) ?? null,
            setItem: (/** @type {string} */ key, /** @type {string} */ value) =>
                void items.set(key, String(value)),
        };
    }

    /** @type {[string | null, boolean][]} */
    const reads = [
        ["1", true],
        ["0", false],
        ["true", false],
        [" 1", false],
        ["", false],
        [null, false],
    ];
    for (const [stored, want] of reads) {
        test(`stored ${JSON.stringify(stored)} reads ${want ? "on" : "off"}`, () => {
            assert.equal(flag.parseMetricsFlag(stored), want);
            assert.equal(flag.createMetricsFlag(memoryStorage(stored), null).on(), want);
        });
    }

    test('a change is stored as "1" or "0" and announced each time', () => {
        const storage = memoryStorage(null);
        const target = new EventTarget();
        let seen = 0;
        target.addEventListener(flag.METRICS_PANEL_EVENT, () => seen++);
        const sw = flag.createMetricsFlag(storage, target);
        sw.set(true);
        assert.deepEqual([sw.on(), storage.items.get("quillon.metrics"), seen], [true, "1", 1]);
        sw.set(false);
        assert.deepEqual([sw.on(), storage.items.get("quillon.metrics"), seen], [false, "0", 2]);
    });

    test("storage that throws leaves the switch off, working for the page, and still announcing", () => {
        const broken = {
            getItem() {
                throw new Error("SecurityError");
            },
            setItem() {
                throw new Error("QuotaExceededError");
            },
        };
        const target = new EventTarget();
        let seen = 0;
        target.addEventListener(flag.METRICS_PANEL_EVENT, () => seen++);
        const sw = flag.createMetricsFlag(broken, target);
        assert.equal(sw.on(), false);
        sw.set(true);
        assert.deepEqual([sw.on(), seen], [true, 1]);
    });
});

describe('"fs-changed" reaches the tabs showing that folder of that server', () => {
    const tabs = [
        { server: { id: "a" }, cwd: "/srv" },
        { server: { id: "a" }, cwd: "/srv/x" },
        { server: { id: "b" }, cwd: "/srv" },
    ];
    /** @type {[string, unknown, number[]][]} */
    const cases = [
        ["same server and folder", { serverId: "a", dir: "/srv" }, [0]],
        ["another folder of the server", { serverId: "a", dir: "/srv/x" }, [1]],
        ["a folder no tab shows", { serverId: "a", dir: "/" }, []],
        ["a server with no tab", { serverId: "c", dir: "/srv" }, []],
        ["a folder with a trailing slash is another text", { serverId: "a", dir: "/srv/" }, []],
        ["no payload", null, []],
        ["a payload without a folder", { serverId: "a" }, []],
        ["a text payload", "a", []],
    ];
    for (const [name, payload, want] of cases) {
        test(name, () =>
            assert.deepEqual(
                events.tabsShowing(tabs, payload),
                want.map((i) => tabs[i]),
            ),
        );
    }
});

describe('"edit-synced" toasts only for paths this window edits', () => {
    const edited = new Set(["/srv/a.txt"]);
    /** @type {[string, unknown, string | null][]} */
    const cases = [
        ["uploaded", { remote: "/srv/a.txt", error: null }, "Kaydedildi ve yüklendi: /srv/a.txt"],
        ["uploaded, no error key", { remote: "/srv/a.txt" }, "Kaydedildi ve yüklendi: /srv/a.txt"],
        [
            "failed",
            { remote: "/srv/a.txt", error: "permission denied" },
            "/srv/a.txt yüklenemedi: permission denied",
        ],
        ["edited in another window", { remote: "/srv/b.txt", error: null }, null],
        ["no payload", null, null],
        ["no path", { error: "x" }, null],
    ];
    for (const [name, payload, want] of cases) {
        test(name, () => assert.equal(events.editSyncedText(payload, edited), want));
    }
    test("the window's own set starts empty", () => assert.equal(events.editedPaths.size, 0));
});

describe('"edit-conflict" is asked in the window that edits the file', () => {
    const edited = new Set(["/srv/app.conf"]);
    const conflict = { sessionId: "s1", editId: "e1", remote: "/srv/app.conf" };
    /** @type {[string, unknown, string[], object | null][]} */
    const cases = [
        ["this window edits it on a tab of its own", conflict, ["s0", "s1"], conflict],
        ["another path", { ...conflict, remote: "/srv/other" }, ["s1"], null],
        ["no tab of the session here", conflict, ["s2"], null],
        ["no tabs", conflict, [], null],
        ["no edit id", { ...conflict, editId: "" }, ["s1"], null],
        ["a field of another type", { ...conflict, editId: 7 }, ["s1"], null],
        ["no object", "edit", ["s1"], null],
        ["null", null, ["s1"], null],
    ];
    for (const [name, payload, sessions, want] of cases) {
        test(name, () => assert.deepEqual(events.editConflictOf(payload, edited, sessions), want));
    }
    test("extra fields are left behind", () =>
        assert.deepEqual(events.editConflictOf({ ...conflict, more: 1 }, edited, ["s1"]), conflict));
    test("what is said after each choice", () => {
        assert.equal(events.editResolvedText("overwrite", "/a"), "Kaydedildi ve yüklendi: /a");
        assert.equal(events.editResolvedText("download", "/a"), "Sunucudaki sürüm indirildi: /a");
        assert.equal(events.editResolvedText("copy", "/a (copy)"), "Kopya olarak kaydedildi: /a (copy)");
    });
});

describe("a further window", () => {
    /** @type {[string | undefined, string | undefined, string][]} */
    const urls = [
        [undefined, undefined, "index.html"],
        [undefined, "/tmp", "index.html"],
        ["id-1", undefined, "index.html?server=id-1"],
        ["id-1", "/srv/a b&c", "index.html?server=id-1&path=%2Fsrv%2Fa+b%26c"],
        ["id-1", "", "index.html?server=id-1"],
    ];
    for (const [serverId, path, want] of urls) {
        test(`address for server ${serverId} and path ${path}`, () =>
            assert.equal(plan.windowUrl(serverId, path), want));
    }

    test('label "w-{ms}-{counter}"', () =>
        assert.equal(plan.windowLabel(1700000000123, 4), "w-1700000000123-4"));

    test("1200 by 760, titled Quillon, 40 logical pixels right of and below the current window", () => {
        /** @type {[import("../../../ui/js/workspace/window-plan.js").Placement, number, number][]} */
        const cases = [
            [{ x: 100, y: 50, scale: 1 }, 140, 90],
            [{ x: 200, y: 100, scale: 2 }, 140, 90],
            [{ x: 301, y: 0, scale: 1.5 }, 241, 40],
            [plan.ORIGIN, 40, 40],
            [{ x: 10, y: 10, scale: 0 }, 50, 50],
        ];
        for (const [here, x, y] of cases) {
            assert.deepEqual(plan.windowOptions("w-1-0", here, "id", "/p"), {
                label: "w-1-0",
                url: "index.html?server=id&path=%2Fp",
                title: "Quillon",
                width: 1200,
                height: 760,
                x,
                y,
            });
        }
    });

    test("a window that cannot be created says so with the answer as JSON", () => {
        assert.equal(
            plan.windowErrorText("a window with the label w-1-0 already exists"),
            'Pencere açılamadı: "a window with the label w-1-0 already exists"',
        );
        assert.equal(plan.windowErrorText({ code: 1 }), 'Pencere açılamadı: {"code":1}');
    });
});

describe('"session-lost" names the session and why', () => {
    test("only a payload with a session id is a loss; a missing reason is empty", () => {
        const cases = [
            [
                { sessionId: "s1", reason: "connection closed by the server" },
                { sessionId: "s1", reason: "connection closed by the server" },
            ],
            [{ sessionId: "s1" }, { sessionId: "s1", reason: "" }],
            [
                { sessionId: "s1", reason: 5 },
                { sessionId: "s1", reason: "" },
            ],
            [{ sessionId: "" }, null],
            [{ sessionId: 3, reason: "x" }, null],
            [null, null],
            ["s1", null],
        ];
        for (const [payload, want] of cases)
            assert.deepEqual(events.sessionLostOf(payload), want, JSON.stringify(payload));
    });
});
