// The sidebar's state machines: which probe answer a server's status keeps, and the connect
// flow from a click to an open tab.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

globalThis.__OS_LANG__ = "tr-TR";
const { createStatusBook } = await import("../../../ui/js/workspace/status-book.js");
const { connectServerFlow } = await import("../../../ui/js/workspace/connect.js");

/**
 * @typedef {import("../../../ui/js/foundation/api.js").Server} Server
 * @typedef {import("../../../ui/js/foundation/api.js").ServerStatus} ServerStatus
 * @typedef {import("../../../ui/js/workspace/sidebar-view.js").StatusEntry} StatusEntry
 * @typedef {import("../../../ui/js/workspace/connect.js").ConnectDeps} ConnectDeps
 * @typedef {import("../../../ui/js/workspace/connect.js").TabRef} TabRef
 */

/**
 * @template T
 * @typedef {{ promise: Promise<T>, resolve: (value: T) => void, reject: (reason: unknown) => void }} Deferred
 */

/**
 * A promise and the functions that settle it.
 * @template T
 * @returns {Deferred<T>}
 */
function deferred() {
    /** @type {(value: T) => void} */
    let resolve = () => {};
    /** @type {(reason: unknown) => void} */
    let reject = () => {};
    /** @type {Promise<T>} */
    const promise = new Promise((res, rej) => {
        resolve = res;
        reject = rej;
    });
    return { promise, resolve, reject };
}
const settle = () => new Promise((resolve) => setImmediate(resolve));

/** @type {ServerStatus} */
const online = { online: true, oomCount: 0, oomLast: null };
/** @returns {ServerStatus} */
const failed = (/** @type {string} */ error) => ({ online: false, oomCount: null, oomLast: null, error });

describe("status book", () => {
    /** A book whose probes answer when the test says so. */
    function setup() {
        /** @type {({ id: string } & Deferred<ServerStatus>)[]} */
        const calls = [];
        /** @type {(StatusEntry | undefined)[]} */
        const seen = [];
        const book = createStatusBook({
            fetch: (id) => {
                /** @type {Deferred<ServerStatus>} */
                const d = deferred();
                calls.push({ id, ...d });
                return d.promise;
            },
            changed: () => void seen.push(book.get("a")),
        });
        return { book, calls, seen };
    }

    test("a probe shows loading, then its answer; a failed call is offline with its text", async () => {
        const { book, calls, seen } = setup();
        const first = book.probe("a");
        assert.equal(book.get("a"), "loading");
        calls[0].resolve(online);
        await first;
        assert.deepEqual(book.get("a"), online);
        const second = book.probe("a");
        calls[1].reject("status check timed out");
        await second;
        assert.deepEqual(book.get("a"), failed("status check timed out"));
        assert.deepEqual(seen, ["loading", online, "loading", failed("status check timed out")]);
    });

    test("only the latest probe's answer counts, whichever order the answers come in", async () => {
        // Which probe answers first: 0 the older probe, 1 the newer one.
        /** @type {[string, number[]][]} */
        const orders = [
            ["old answer last", [1, 0]],
            ["old answer first", [0, 1]],
        ];
        for (const [what, order] of orders) {
            const { book, calls } = setup();
            const probes = [book.probe("a"), book.probe("a")];
            const answers = [
                () => calls[0].reject("Socket error: disconnected"),
                () => calls[1].resolve(online),
            ];
            for (const i of order) {
                answers[i]();
                await settle();
            }
            await Promise.all(probes);
            assert.deepEqual(book.get("a"), online, what);
        }
    });

    test("probes of different servers do not shadow each other", async () => {
        const { book, calls } = setup();
        const probes = [book.probe("a"), book.probe("b")];
        calls[1].resolve(online);
        calls[0].reject("closed");
        await Promise.all(probes);
        assert.deepEqual(book.get("a"), failed("closed"));
        assert.deepEqual(book.get("b"), online);
    });

    test("an answer for a forgotten server is dropped", async () => {
        const { book, calls, seen } = setup();
        const probe = book.probe("a");
        book.forget("a");
        calls[0].resolve(online);
        await probe;
        assert.equal(book.get("a"), undefined);
        assert.deepEqual(seen, ["loading"]);
    });
});

describe("connect flow", () => {
    /** @type {Server} */
    const server = { id: "s1", name: "web", host: "h", port: 22, user: "u", auth: "agent" };

    /**
     * Dependencies that record what the flow did.
     * @param {{ connect?: () => Promise<string>, openTab?: () => Promise<void>, tabAfterOpen?: boolean,
     *     review?: ConnectDeps["reviewHostKey"] }} how
     */
    function setup(how = {}) {
        /** @type {[string, unknown, unknown?][]} */
        const log = [];
        /** @type {Set<string>} */
        const connecting = new Set();
        /** @type {TabRef | undefined} */
        let tab;
        /** @type {ConnectDeps} */
        const deps = {
            findTab: (id) => (id === server.id ? tab : undefined),
            activateTab: (t) => void log.push(["activate", t]),
            isConnecting: (id) => connecting.has(id),
            markConnecting: (id, on) => {
                log.push(["connecting", on]);
                if (on) connecting.add(id);
                else connecting.delete(id);
            },
            sshConnect: how.connect ?? (async () => "sess-1"),
            sshDisconnect: async (sessionId) => log.push(["disconnect", sessionId]),
            openTab: async (_server, sessionId, path) => {
                log.push(["openTab", sessionId, path]);
                if (how.tabAfterOpen) tab = { server, cwd: "/" };
                if (how.openTab) return how.openTab();
            },
            toast: (message) => void log.push(["toast", message]),
            reviewHostKey: how.review ?? (async () => false),
            guard: async (promise) => {
                try {
                    return await promise;
                } catch (reason) {
                    log.push(["guard toast", reason]);
                    return undefined;
                }
            },
        };
        return { deps, log, connecting, setTab: (/** @type {TabRef} */ t) => (tab = t) };
    }

    test("connects, then opens the tab on the new session at the given path", async () => {
        const { deps, log, connecting } = setup();
        await connectServerFlow(server, "/srv", deps);
        assert.deepEqual(log, [
            ["connecting", true],
            ["connecting", false],
            ["openTab", "sess-1", "/srv"],
        ]);
        assert.equal(connecting.size, 0);
    });

    test("a tab that cannot be opened is a toast, and its session is ended", async () => {
        /** @type {[string, () => Promise<void>][]} */
        const cases = [
            ["rejects", () => Promise.reject("no listing: permission denied")],
            [
                "throws",
                () => {
                    throw new Error("no listing: permission denied");
                },
            ],
        ];
        for (const [what, openTab] of cases) {
            const { deps, log, connecting } = setup({ openTab });
            await connectServerFlow(server, undefined, deps);
            const shown = log.find(([kind]) => kind === "guard toast");
            assert.ok(shown, what);
            assert.match(String(shown[1]), /no listing: permission denied/, what);
            assert.deepEqual(
                log.filter(([kind]) => kind === "disconnect"),
                [["disconnect", "sess-1"]],
                what,
            );
            assert.equal(connecting.size, 0, what);
        }
    });

    test("a tab that failed after it was created keeps its session", async () => {
        const { deps, log } = setup({
            tabAfterOpen: true,
            openTab: () => Promise.reject("first listing failed"),
        });
        await connectServerFlow(server, undefined, deps);
        assert.deepEqual(log.slice(-1), [["guard toast", "first listing failed"]]);
        assert.ok(!log.some(([kind]) => kind === "disconnect"));
    });

    test('a failed connect is "{name}: {error}" and opens nothing', async () => {
        const { deps, log } = setup({ connect: () => Promise.reject("Connection refused") });
        await connectServerFlow(server, undefined, deps);
        assert.deepEqual(log, [
            ["connecting", true],
            ["connecting", false],
            ["toast", "web: Connection refused"],
        ]);
    });

    test("a refused changed host key goes to review instead of a toast; its retry connects again", async () => {
        const refusal =
            "HOST KEY CHANGED for h:22 (see ~/.ssh/known_hosts line 4). Possible man-in-the-middle attack";
        let attempts = 0;
        /** @type {(() => Promise<void>) | undefined} */
        let retry;
        const { deps, log } = setup({
            connect: async () => {
                attempts++;
                if (attempts === 1) throw refusal;
                return "sess-2";
            },
            review: async (s, error, again) => {
                log.push(["review", s.id, error]);
                retry = again;
                return true;
            },
        });
        await connectServerFlow(server, "/srv", deps);
        assert.deepEqual(log, [
            ["connecting", true],
            ["connecting", false],
            ["review", "s1", refusal],
        ]);
        assert.ok(retry);
        await retry();
        assert.deepEqual(log.slice(3), [
            ["connecting", true],
            ["connecting", false],
            ["openTab", "sess-2", "/srv"],
        ]);
    });

    test("an error the review does not take is still a toast", async () => {
        const { deps, log } = setup({
            connect: () => Promise.reject("HOST KEY CHANGED for h:22 (see ~/.ssh/known_hosts line 4)."),
            review: async () => false,
        });
        await connectServerFlow(server, undefined, deps);
        assert.deepEqual(log.slice(-1), [
            ["toast", "web: HOST KEY CHANGED for h:22 (see ~/.ssh/known_hosts line 4)."],
        ]);
    });

    test("an open tab is only activated, and a second click while connecting does nothing", async () => {
        const open = setup();
        const tab = { server, cwd: "/home" };
        open.setTab(tab);
        await connectServerFlow(server, "/ignored", open.deps);
        assert.deepEqual(open.log, [["activate", tab]]);

        /** @type {Deferred<string>} */
        const gate = deferred();
        const busy = setup({ connect: () => gate.promise });
        const first = connectServerFlow(server, undefined, busy.deps);
        await connectServerFlow(server, undefined, busy.deps);
        gate.resolve("sess-2");
        await first;
        assert.deepEqual(busy.log, [
            ["connecting", true],
            ["connecting", false],
            ["openTab", "sess-2", undefined],
        ]);
    });
});
