// The rules of the ~/.ssh/config import dialog: ticking, marking what the catalogue has, the
// texts of each row and of the outcome.
import assert from "node:assert/strict";
import { test } from "node:test";

globalThis.__OS_LANG__ = "tr-TR";
const { importRows, importSummary, setTicked, tickedAliases } =
    await import("../../../ui/js/workspace/ssh-import-rules.js");
const { tr } = await import("../../../ui/js/foundation/i18n.js");
const { dictionary } = await import("../../../ui/js/foundation/dictionary.js");

/** @typedef {import("../../../ui/js/foundation/api.js").Server} Server */

/** @type {Server[]} */
const servers = [
    { id: "s1", name: "web", host: "web.example", port: 22, user: "root", auth: "agent" },
    { id: "s2", name: "db", host: "db.example", port: 2222, user: "pg", auth: "key", keyPath: "/k" },
];

test("a host the catalogue has (same host, port and user) is marked and unticked; others start ticked", () => {
    const cases = [
        // [host, known]
        [{ alias: "w", host: "web.example", port: 22, user: "root" }, true],
        [{ alias: "w2", host: "web.example", port: 22, user: "admin" }, false],
        [{ alias: "w3", host: "web.example", port: 2200, user: "root" }, false],
        [{ alias: "d", host: "db.example", port: 2222, user: "pg" }, true],
        [{ alias: "D", host: "DB.example", port: 2222, user: "pg" }, false],
        [{ alias: "n", host: "new.example", port: 22, user: "root" }, false],
    ];
    const rows = importRows(
        cases.map(([host]) => /** @type {any} */ (host)),
        servers,
    );
    assert.deepEqual(
        rows.map((r) => [r.host.alias, r.known, r.ticked]),
        cases.map(([host, known]) => [/** @type {any} */ (host).alias, known, !known]),
    );
    assert.deepEqual(tickedAliases(rows), ["w2", "w3", "D", "n"]);
});

test("each row says where it goes, how it authenticates and through which jump", () => {
    const rows = importRows(
        [
            { alias: "a", host: "a.example", port: 2022, user: "ann", identityFile: "/home/ann/.ssh/id_a" },
            { alias: "b", host: "b.example", port: 22, user: "bob", proxyJump: "a,c" },
        ],
        [],
    );
    const shown = (/** @type {string} */ lang) =>
        rows.map((r) => [
            r.address,
            tr(r.auth.text, r.auth.params, lang),
            r.jump ? tr(r.jump.text, r.jump.params, lang) : null,
        ]);
    assert.deepEqual(shown("tr"), [
        ["ann@a.example:2022", "anahtar: /home/ann/.ssh/id_a", null],
        ["bob@b.example:22", "SSH agent", "atlama: a,c"],
    ]);
    assert.deepEqual(shown("en"), [
        ["ann@a.example:2022", "key: /home/ann/.ssh/id_a", null],
        ["bob@b.example:22", "SSH agent", "jump: a,c"],
    ]);
});

test("ticking and unticking changes only that row and keeps the order", () => {
    let rows = importRows(
        [
            { alias: "x", host: "x", port: 22, user: "u" },
            { alias: "y", host: "web.example", port: 22, user: "root" },
            { alias: "z", host: "z", port: 22, user: "u" },
        ],
        servers,
    );
    assert.deepEqual(tickedAliases(rows), ["x", "z"]);
    rows = setTicked(rows, "y", true);
    rows = setTicked(rows, "x", false);
    assert.deepEqual(tickedAliases(rows), ["y", "z"]);
    assert.equal(rows[1].known, true, "a ticked known host stays marked");
    rows = setTicked(rows, "nosuch", true);
    assert.deepEqual(tickedAliases(rows), ["y", "z"]);
});

test("the outcome says how many were added and, when any, how many skipped, in both languages", () => {
    const cases = [
        [
            { added: [servers[0], servers[1]], skipped: 0, problems: [] },
            "2 sunucu eklendi.",
            "Servers added: 2.",
        ],
        [
            { added: [servers[0]], skipped: 3, problems: ["x"] },
            "1 sunucu eklendi. 3 sunucu zaten katalogda olduğu için atlandı.",
            "Servers added: 1. Skipped as already in the catalogue: 3.",
        ],
    ];
    for (const [result, turkish, english] of cases) {
        const messages = importSummary(/** @type {any} */ (result));
        const say = (/** @type {string} */ lang) => messages.map((m) => tr(m.text, m.params, lang)).join(" ");
        assert.equal(say("tr"), turkish);
        assert.equal(say("en"), english);
    }
});

test("every text of the dialog has an English entry", () => {
    for (const text of [
        "~/.ssh/config dosyasından içe aktar…",
        "~/.ssh/config dosyasından içe aktar",
        "İçe aktar",
        "Katalogda var",
        "~/.ssh/config içinde sunucu yok.",
        "Sorunlar",
        "anahtar: {key}",
        "atlama: {jump}",
        "{n} sunucu eklendi.",
        "{n} sunucu zaten katalogda olduğu için atlandı.",
    ])
        assert.ok(dictionary.has(text), text);
});
