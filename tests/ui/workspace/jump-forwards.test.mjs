// The server editor's jump host and forwards fields, and the status bar's list of forwards.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

globalThis.__OS_LANG__ = "tr-TR";
const { serverFromForm, jumpHostChoices } = await import("../../../ui/js/workspace/server-form.js");
const { forwardChips } = await import("../../../ui/js/workspace/forwards.js");

/**
 * @typedef {import("../../../ui/js/foundation/api.js").Server} Server
 * @typedef {import("../../../ui/js/workspace/server-form.js").ServerFormValues} ServerFormValues
 */

/**
 * @param {Partial<ServerFormValues>} [over]
 * @returns {ServerFormValues}
 */
const form = (over = {}) => ({
    name: "web",
    host: "10.0.0.5",
    port: "22",
    user: "root",
    auth: "agent",
    password: "",
    keyPath: "",
    ...over,
});

/** @param {string} id @param {string} [jumpHost] @returns {Server} */
const server = (id, jumpHost) => ({
    id,
    name: id,
    host: `${id}.example`,
    port: 22,
    user: "u",
    auth: "agent",
    ...(jumpHost ? { jumpHost } : {}),
});

describe("serverFromForm with a jump host and forwards", () => {
    test("saves the chosen jump host and the filled forward rows; blank ones are none", () => {
        const saved = serverFromForm(
            form({
                jumpHost: "gate",
                forwards: [
                    { localPort: " 8080 ", host: " 127.0.0.1 ", port: "80" },
                    { localPort: "", host: " ", port: "" },
                    { localPort: "5433", host: "db.internal", port: "5432" },
                ],
            }),
            "id-1",
        );
        assert.deepEqual(saved, {
            server: {
                id: "id-1",
                name: "web",
                host: "10.0.0.5",
                port: 22,
                user: "root",
                auth: "agent",
                jumpHost: "gate",
                forwards: [
                    { localPort: 8080, host: "127.0.0.1", port: 80 },
                    { localPort: 5433, host: "db.internal", port: 5432 },
                ],
            },
        });
        const none = serverFromForm(form({ jumpHost: "", forwards: [] }), "id-1");
        assert.ok("server" in none && !("jumpHost" in none.server) && !("forwards" in none.server));
    });

    test("refuses half-filled forward rows and a server that jumps through itself", () => {
        const rowError = { error: "Her yönlendirme için yerel port, hedef ve port gerekli." };
        const rows = [
            { localPort: "8080", host: "", port: "80" },
            { localPort: "0", host: "h", port: "80" },
            { localPort: "8080", host: "h", port: "70000" },
            { localPort: "x", host: "h", port: "80" },
            { localPort: "8080", host: "h", port: "" },
        ];
        for (const row of rows)
            assert.deepEqual(
                serverFromForm(form({ forwards: [row] }), "id-1"),
                rowError,
                JSON.stringify(row),
            );
        assert.deepEqual(serverFromForm(form({ jumpHost: "id-1" }), "id-1"), {
            error: "Sunucu kendi atlama sunucusu olamaz.",
        });
    });

    test("editing keeps the fields the editor does not show", () => {
        /** @type {Server} */
        const edited = {
            ...server("id-1", "gate"),
            forwards: [{ localPort: 8080, host: "127.0.0.1", port: 80 }],
            // A field some later version writes: the editor passes it on untouched.
            ...{ comment: "kept" },
        };
        const withoutRows = serverFromForm(form({ jumpHost: "gate" }), "id-1", edited);
        assert.ok("server" in withoutRows);
        assert.deepEqual(withoutRows.server.forwards, edited.forwards);
        assert.equal(/** @type {Record<string, unknown>} */ (withoutRows.server).comment, "kept");
        // Rows shown and all removed: the forwards go; the key path of another method never stays.
        const cleared = serverFromForm(form({ forwards: [] }), "id-1", { ...edited, keyPath: "/k" });
        assert.ok("server" in cleared);
        assert.ok(
            !("forwards" in cleared.server) &&
                !("jumpHost" in cleared.server) &&
                !("keyPath" in cleared.server),
        );
    });
});

describe("jumpHostChoices", () => {
    test("offers every other server except those that already go through this one", () => {
        // c → b → a; d alone; e → e is a loop of its own.
        const servers = [server("a"), server("b", "a"), server("c", "b"), server("d"), server("e", "e")];
        const ids = (/** @type {string} */ id) => jumpHostChoices(servers, id).map((s) => s.id);
        assert.deepEqual(ids("a"), ["d", "e"]);
        assert.deepEqual(ids("b"), ["a", "d", "e"]);
        assert.deepEqual(ids("c"), ["a", "b", "d", "e"]);
        assert.deepEqual(ids("e"), ["a", "b", "c", "d"]);
        assert.deepEqual(ids(""), ["a", "b", "c", "d", "e"]);
    });
});

describe("forwardChips", () => {
    test("shows local port → host:port and the error of a port that did not open", () => {
        assert.deepEqual(
            forwardChips([
                { localPort: 8080, host: "127.0.0.1", port: 80, error: null },
                { localPort: 5432, host: "::1", port: 5432, error: "127.0.0.1:5432: Address already in use" },
            ]),
            [
                { text: "8080 → 127.0.0.1:80", error: null },
                { text: "5432 → [::1]:5432", error: "127.0.0.1:5432: Address already in use" },
            ],
        );
    });
});
