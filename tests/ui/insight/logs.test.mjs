// The log viewer's commands, the parser of their answers, what an answer does to the kept
// lines, and the multiplexer sessions' script, parser, labels and attach command.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { appendFileSync, existsSync, mkdtempSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, describe, test } from "node:test";

// The page's language is fixed when its modules load: Turkish, the texts' own language.
globalThis.__OS_LANG__ = "tr-TR";
const {
    LOG_PRELUDE,
    OOM_FILTER,
    firstFetchCommand,
    firstFetchScript,
    followCommand,
    followScript,
    isOomLine,
    journalArgs,
    parseLogOutput,
} = await import("../../../ui/js/insight/log-commands.js");
const { LogModel, MAX_ROW_CHARS, rowText } = await import("../../../ui/js/insight/log-model.js");
const { attachCommand, parseSessionKey, parseSessionsOutput, sessionKey, sessionLabel, sessionsScript } =
    await import("../../../ui/js/insight/mux-sessions.js");

/**
 * @typedef {import("../../../ui/js/insight/log-commands.js").LogAnswer} LogAnswer
 * @typedef {import("../../../ui/js/insight/log-commands.js").FollowState} FollowState
 * @typedef {import("../../../ui/js/insight/log-model.js").LogNote} LogNote
 */

const FALLBACK = ' || { if [ -n "$U" ]; then echo @@p; elif [ -n "$E" ]; then echo @@0; else echo @@n; fi; }';

/** @param {Partial<LogAnswer>} over */
const answer = (over) => ({
    kind: /** @type {const} */ ("ok"),
    mode: null,
    lines: [],
    carry: "",
    cursor: null,
    size: null,
    path: null,
    hint: false,
    error: "",
    ...over,
});

describe("parseLogOutput", () => {
    /** @type {[string, string, string, Partial<LogAnswer>][]} name, answer, carry, expected */
    const cases = [
        [
            "journal with its cursor, hints and notices",
            "@@j\n" +
                "-- Journal begins at Mon 2026-12-07 10:00:00 UTC. --\n" +
                "2026-12-13T10:00:01+0000 web sshd[1]: Accepted key\r\n" +
                "Hint: You are currently not seeing messages from other users and the system.\n" +
                "      Users in groups 'adm', 'systemd-journal' can see all messages.\n" +
                "      Pass -q to turn off this notice.\n" +
                "2026-12-13T10:00:02+0000 web kernel: Out of memory: Killed process 7 (java)\n" +
                "-- cursor: s=abc;i=42\n",
            "",
            {
                mode: "j",
                lines: [
                    "2026-12-13T10:00:01+0000 web sshd[1]: Accepted key",
                    "2026-12-13T10:00:02+0000 web kernel: Out of memory: Killed process 7 (java)",
                ],
                cursor: "s=abc;i=42",
                hint: true,
            },
        ],
        [
            "journal follow-up with nothing new",
            "@@j\n-- No entries --\n-- cursor: s=abc;i=42\n",
            "",
            { mode: "j", cursor: "s=abc;i=42" },
        ],
        [
            "journal that opened no files",
            "@@j\nNo journal files were opened due to insufficient permissions.\n-- Logs begin at x --\n",
            "",
            { mode: "j", hint: true },
        ],
        [
            "kernel ring buffer",
            "@@d\n[Sun Dec 13 10:00:00 2026] eth0: link up\n[Sun Dec 13 10:00:01 2026] oom_reaper: reaped\n",
            "",
            {
                mode: "d",
                lines: [
                    "[Sun Dec 13 10:00:00 2026] eth0: link up",
                    "[Sun Dec 13 10:00:01 2026] oom_reaper: reaped",
                ],
            },
        ],
        [
            "first file read, its last line still being written",
            "@@f 120 /var/log/my app.log\none\r\ntwo\nthr",
            "",
            { mode: "f", size: 120, path: "/var/log/my app.log", lines: ["one", "two"], carry: "thr" },
        ],
        [
            "file follow-up completing the carried half line",
            "@@f 131\nee\nfour\n",
            "thr",
            { mode: "f", size: 131, lines: ["three", "four"] },
        ],
        [
            "file follow-up with nothing new keeps the carry",
            "@@f 131\n",
            "thr",
            { mode: "f", size: 131, carry: "thr" },
        ],
        [
            "a journal line that merely looks like a cursor stays",
            "@@d\n-- cursor: x\n",
            "",
            { mode: "d", lines: ["-- cursor: x"] },
        ],
        ["no permission", "@@p\n", "", { kind: "perm" }],
        ["no entries", " @@0 \n", "", { kind: "empty" }],
        ["no reader", "@@n", "", { kind: "none" }],
        ["no such file", "@@x\n", "", { kind: "missing" }],
        ["stale follow state", "@@r\n", "held", { kind: "reload" }],
        [
            "an unknown first line is an error with the whole answer",
            "sh: 1: journalctl: Permission denied\n@@n\n",
            "",
            { kind: "err", error: "sh: 1: journalctl: Permission denied\n@@n" },
        ],
        ["a marker with a letter it does not know", "@@q 12\nx\n", "", { kind: "err", error: "@@q 12\nx" }],
        ["a marker run into its text", "@@jx\n", "", { kind: "err", error: "@@jx" }],
    ];
    for (const [name, text, carry, expected] of cases) {
        test(name, () => assert.deepEqual(parseLogOutput(text, carry), answer(expected)));
    }
});

describe("commands", () => {
    test("the kernel's first fetch with OOM only filters on the server, chain and fallback on one line", () => {
        const script =
            LOG_PRELUDE +
            "OOM='oom-kill|out of memory|oom_reaper|killed process [0-9]+'; j -k || dm" +
            FALLBACK;
        assert.equal(firstFetchScript("kernel", "", true), script);
        assert.equal(firstFetchCommand("kernel", "", true), `sh -c '${script.replaceAll("'", "'\\''")}'`);
        assert.ok(LOG_PRELUDE.endsWith("tail -c 2000000; }\n"));
        assert.equal(LOG_PRELUDE.split("\n").length, 9, "eight lines, each ended by a line feed");
    });

    test("the chains of every source; only the kernel with OOM only sets the filter", () => {
        /** @type {[import("../../../ui/js/insight/log-commands.js").LogSource, string, boolean, string][]} */
        const cases = [
            ["sys", "", true, "j || rf /var/log/syslog || rf /var/log/messages" + FALLBACK],
            ["kernel", "", false, "j -k || dm" + FALLBACK],
            ["auth", "", true, "rf /var/log/auth.log || rf /var/log/secure || j -u ssh -u sshd" + FALLBACK],
            ["syslog", "", false, "rf /var/log/syslog || rf /var/log/messages" + FALLBACK],
            ["unit", "nginx; reboot", false, "j -u 'nginx; reboot'" + FALLBACK],
            [
                "file",
                "/tmp/it's $(x).log",
                false,
                "rf '/tmp/it'\\''s $(x).log'" + FALLBACK.replace("@@n", "@@x"),
            ],
        ];
        for (const [src, arg, oom, tail] of cases) {
            assert.equal(firstFetchScript(src, arg, oom), LOG_PRELUDE + tail, src);
            assert.ok(!firstFetchScript(src, arg, oom).includes(OOM_FILTER), src);
        }
    });

    test("journal options", () => {
        assert.deepEqual(
            ["sys", "kernel", "auth", "syslog", "unit", "file"].map((src) => journalArgs(src, "a b")),
            ["", "-k", "-u ssh -u sshd", "", "-u 'a b'", ""],
        );
    });

    test("follow-ups ask only for what is new", () => {
        /** @type {[string, FollowState, string | null][]} */
        const cases = [
            [
                "journal after its cursor, quoted",
                { m: "j", args: "-u 'x'", cursor: "s=1;i='2'", size: null, path: null },
                "J=$(journalctl -u 'x' --after-cursor='s=1;i='\\''2'\\''' --no-pager -o short-iso --show-cursor 2>&1) || { echo @@r; exit 0; }\n" +
                    "echo @@j; printf '%s\\n' \"$J\"",
            ],
            [
                "journal without a cursor: nothing to run",
                { m: "j", args: "", cursor: null, size: null, path: null },
                null,
            ],
            [
                "ring buffer: all of it again",
                { m: "d", args: "", cursor: null, size: null, path: null },
                `${LOG_PRELUDE}dm || echo @@r`,
            ],
            [
                "file from the size read",
                { m: "f", args: "", cursor: null, size: 120, path: "/l/a'b" },
                "f='/l/a'\\''b'; N=$(wc -c <\"$f\" 2>/dev/null) || { echo @@r; exit 0; }\n" +
                    '[ "$N" -ge 120 ] || { echo @@r; exit 0; }\n' +
                    'echo "@@f $N"; tail -c +121 -- "$f" | head -c $((N-120)) | tail -c 2000000',
            ],
            ["file without a size", { m: "f", args: "", cursor: null, size: null, path: "/l" }, null],
        ];
        for (const [name, st, script] of cases) {
            assert.equal(followScript(st), script, name);
            assert.equal(
                followCommand(st),
                script === null ? null : `sh -c '${script.replaceAll("'", "'\\''")}'`,
            );
        }
    });

    test("OOM lines", () => {
        /** @type {[string, boolean][]} */
        const cases = [
            ["Out of memory: Killed process 4711 (java)", true],
            ["java invoked oom-killer: gfp_mask=0x0", true],
            ["oom_reaper: reaped process 12", true],
            ["KILLED PROCESS 9", true],
            ["killed process x", false],
            ["memory pressure high", false],
        ];
        for (const [line, oom] of cases) assert.equal(isOomLine(line), oom, line);
    });
});

// The readers run in a real shell on real files: what the server would do with them.
describe("the file reader in a shell", () => {
    const dir = mkdtempSync(path.join(os.tmpdir(), "ql-logs-"));
    after(() => rmSync(dir, { recursive: true, force: true }));
    /** @param {string} script */
    const sh = (script) => execFileSync("sh", ["-c", script], { cwd: dir, encoding: "utf8" });

    test("a first read, a half line held back, growth, truncation and a hostile name", () => {
        const file = path.join(dir, "it's $(touch pwned).log");
        writeFileSync(file, "one\ntwo\nthr");
        let got = parseLogOutput(sh(firstFetchScript("file", file, false)), "");
        assert.deepEqual(
            [got.kind, got.size, got.path, got.lines, got.carry],
            ["ok", 11, file, ["one", "two"], "thr"],
        );
        assert.equal(existsSync(path.join(dir, "pwned")), false);

        const model = new LogModel();
        model.cur = { src: "file", arg: file, oom: false };
        model.apply(got, true);
        appendFileSync(file, "ee\nfo");
        const st = /** @type {FollowState} */ (model.st);
        model.apply(parseLogOutput(sh(/** @type {string} */ (followScript(st))), model.carry), false);
        assert.deepEqual(
            model.lines.map((l) => l.t),
            ["one", "two", "three"],
        );
        assert.equal(model.carry, "fo");
        assert.equal(model.st?.size, 16);

        truncateSync(file, 3);
        got = parseLogOutput(
            sh(/** @type {string} */ (followScript(/** @type {FollowState} */ (model.st)))),
            model.carry,
        );
        assert.equal(got.kind, "reload");
        assert.equal(existsSync(path.join(dir, "pwned")), false);
    });

    test("a missing file and a folder", () => {
        assert.equal(
            parseLogOutput(sh(firstFetchScript("file", path.join(dir, "nope"), false)), "").kind,
            "missing",
        );
        assert.equal(parseLogOutput(sh(firstFetchScript("file", dir, false)), "").kind, "missing");
    });

    test("only the last 500 lines of the file", () => {
        const file = path.join(dir, "long.log");
        writeFileSync(file, Array.from({ length: 700 }, (_, i) => `line ${i}\n`).join(""));
        const got = parseLogOutput(sh(firstFetchScript("file", file, false)), "");
        assert.equal(got.lines.length, 500);
        assert.equal(got.lines[0], "line 200");
        assert.equal(got.carry, "");
    });
});

/** A model that records its notes. */
class Recorder extends LogModel {
    constructor() {
        super();
        /** @type {LogNote[]} */
        this.notes = [];
    }
    /** @param {LogNote} note */
    showNote(note) {
        this.notes.push(note);
    }
}

describe("apply", () => {
    const PERM = "Sistem günlüğünü okuma izni yok. Kullanıcıyı adm veya systemd-journal grubuna ekle.";
    test("answers without lines clear the list and leave their note", () => {
        /** @type {[string, Partial<LogAnswer>, LogNote][]} */
        const cases = [
            ["sys", { kind: "err", error: "boom" }, { text: "boom", error: true }],
            ["auth", { kind: "perm" }, { text: PERM, error: false }],
            ["sys", { kind: "empty" }, { text: PERM, error: false }],
            ["kernel", { kind: "empty" }, { text: PERM, error: false }],
            ["unit", { kind: "empty" }, { text: "Kayıt yok.", error: false }],
            [
                "syslog",
                { kind: "none" },
                {
                    text: "Bu sunucuda günlük komutları bulunamadı (yalnızca Linux desteklenir).",
                    error: false,
                },
            ],
            ["file", { kind: "missing" }, { text: "Dosya bulunamadı.", error: false }],
        ];
        for (const [src, got, note] of cases) {
            const model = new Recorder();
            model.cur = { src, arg: "", oom: false };
            model.apply(answer({ mode: "f", size: 3, lines: ["a"] }), true);
            model.apply(answer(got), false);
            assert.deepEqual(
                [model.lines, model.st, model.notes.at(-1)],
                [[], null, note],
                `${src} ${got.kind}`,
            );
        }
    });

    test("a stale follow state asks for a full fetch and keeps the lines", () => {
        const model = new Recorder();
        model.apply(answer({ mode: "j", cursor: "c1", lines: ["a"] }), true);
        model.apply(answer({ kind: "reload" }), false);
        assert.deepEqual([model.st, model.dirty, model.lines.length], [null, true, 1]);
    });

    test("a full fetch sets the follow state; follow-ups move the cursor and append", () => {
        const model = new Recorder();
        model.cur = { src: "unit", arg: "web app", oom: false };
        model.apply(answer({ mode: "j", cursor: "c1", lines: ["a", "b"], hint: true }), true);
        assert.deepEqual(model.st, { m: "j", args: "-u 'web app'", cursor: "c1", size: null, path: null });
        assert.deepEqual(model.notes, [{ text: PERM, error: false }]);
        model.apply(answer({ mode: "j", lines: [] }), false);
        assert.equal(model.st?.cursor, "c1", "an answer without a cursor keeps the old one");
        model.apply(answer({ mode: "j", cursor: "c2", lines: ["c"] }), false);
        assert.deepEqual(
            [model.lines.map((l) => l.t), model.st?.cursor, model.notes.at(-1)],
            [["a", "b", "c"], "c2", null],
        );
        // A full fetch starts over.
        model.apply(answer({ mode: "j", cursor: "c9", lines: ["z"] }), true);
        assert.deepEqual(
            model.lines.map((l) => l.t),
            ["z"],
        );
    });

    test("the ring buffer appends what follows the last kept line, or starts afresh", () => {
        /** @type {[string[], string[], string[]][]} kept, new answer, kept after */
        const cases = [
            [
                ["a", "b"],
                ["a", "b", "c", "d"],
                ["a", "b", "c", "d"],
            ],
            [
                ["x", "b"],
                ["b", "c", "b", "d"],
                ["x", "b", "d"],
            ],
            [
                ["a", "b"],
                ["a", "b"],
                ["a", "b"],
            ],
            [
                ["a", "q"],
                ["b", "c"],
                ["b", "c"],
            ],
            [[], ["b", "c"], ["b", "c"]],
        ];
        for (const [kept, next, want] of cases) {
            const model = new Recorder();
            model.apply(answer({ mode: "d", lines: kept }), true);
            model.apply(answer({ mode: "d", lines: next }), false);
            assert.deepEqual(
                model.lines.map((l) => l.t),
                want,
                `${kept} + ${next}`,
            );
        }
    });

    test("at most 5000 lines are kept, OOM lines counted among all kept lines", () => {
        const model = new Recorder();
        model.cur = { src: "file", arg: "/l", oom: false };
        /** @param {number} from @param {number} n */
        const batch = (from, n) =>
            Array.from({ length: n }, (_, i) =>
                (from + i) % 10 === 5 ? `Out of memory: Killed process ${from + i}` : `l${from + i}`,
            );
        model.apply(answer({ mode: "f", size: 1, lines: batch(0, 100) }), true);
        assert.equal(model.ooms, 10);
        /** @type {number[]} */
        const droppedCounts = [];
        model.linesChanged = (_added, dropped) => void droppedCounts.push(dropped.length);
        model.apply(answer({ mode: "f", size: 2, lines: batch(100, 6000) }), false);
        assert.equal(model.lines.length, 5000);
        assert.equal(model.lines[0].t, "l1100");
        assert.equal(model.lines.at(-1)?.t, "l6099");
        assert.equal(model.ooms, 500);
        assert.equal(model.ooms, model.lines.filter((l) => l.oom).length);
        assert.deepEqual(
            droppedCounts,
            [100],
            "the earlier lines leave; of the new ones only the last 5000 come",
        );
    });

    test("a row shows at most MAX_ROW_CHARS characters of a huge line, control characters as U+FFFD", () => {
        assert.equal(rowText("short"), "short");
        const huge = "x".repeat(1 << 20);
        assert.equal(rowText(huge).length, MAX_ROW_CHARS + 1);
        assert.ok(rowText(huge).endsWith("x…"));
        assert.equal(
            rowText("a\tb\u0000c\u001b[31md\u007f\u0085é\uFFFD"),
            "a\tb\uFFFDc\uFFFD[31md\uFFFD\uFFFDé\uFFFD",
        );
    });
});

describe("multiplexer sessions", () => {
    test("parseSessionsOutput", () => {
        /** @type {[string, string, ReturnType<typeof parseSessionsOutput>][]} */
        const cases = [
            [
                "tmux and screen sessions, a dead screen skipped, no snapshot",
                "@@l\nmain\t3\t1\nwork\t1\t0\nodd\tx\t\n\tnameless\t1\nshort\t1\n@@s\n" +
                    "There are screens on:\n" +
                    "\t4711.build\t(12/13/2026 08:47:10 PM)\t(Detached)\n" +
                    "\t99.a.b\t(Attached)\n" +
                    "\t12.gone\t(Dead ???)\n" +
                    "3 Sockets in /run/screen/S-u.\n",
                {
                    list: [
                        { k: "tmux", id: "main", name: "main", windows: 3, attached: 1 },
                        { k: "tmux", id: "work", name: "work", windows: 1, attached: 0 },
                        { k: "tmux", id: "odd", name: "odd", windows: 0, attached: 0 },
                        { k: "screen", id: "4711.build", name: "build" },
                        { k: "screen", id: "99.a.b", name: "a.b" },
                    ],
                    snapshot: null,
                },
            ],
            [
                "a tmux snapshot, carriage returns and trailing blank lines dropped",
                "@@l\r\nmain\t2\t0\r\n@@s\r\nNo Sockets found in /run/screen/S-u.\r\n@@v\r\n0:bash\tweb-1\r\n$ top\r\n\r\n  x\r\n\r\n   \n\n",
                {
                    list: [{ k: "tmux", id: "main", name: "main", windows: 2, attached: 0 }],
                    snapshot: { info: "0:bash\tweb-1", lines: ["$ top", "", "  x"] },
                },
            ],
            [
                "a screen snapshot has an empty info line",
                "@@l\n@@s\n\t7.s\t(Detached)\n@@v\n\nhello\n\n",
                { list: [{ k: "screen", id: "7.s", name: "s" }], snapshot: { info: "", lines: ["hello"] } },
            ],
            ["no multiplexer at all", "@@l\n@@s\n", { list: [], snapshot: null }],
            ["nothing", "", { list: [], snapshot: null }],
        ];
        for (const [name, text, want] of cases) assert.deepEqual(parseSessionsOutput(text), want, name);
    });

    test("labels, in Turkish and English", () => {
        /** @type {[import("../../../ui/js/insight/mux-sessions.js").MuxSession, string, string][]} */
        const cases = [
            [
                { k: "tmux", id: "main", name: "main", windows: 3, attached: 1 },
                "tmux: main (3 pencere, bağlı)",
                "tmux: main (3 windows, attached)",
            ],
            [
                { k: "tmux", id: "work", name: "work", windows: 1, attached: 0 },
                "tmux: work (1 pencere)",
                "tmux: work (1 windows)",
            ],
            [{ k: "screen", id: "4711.build", name: "build" }, "screen: build", "screen: build"],
        ];
        for (const [session, tr, en] of cases) {
            assert.equal(sessionLabel(session), tr);
            assert.equal(sessionLabel(session, "en"), en);
        }
    });

    test("keys", () => {
        assert.equal(sessionKey({ k: "screen", id: "4711.build" }), "screen:4711.build");
        assert.deepEqual(parseSessionKey("tmux:a:b\nc"), { k: "tmux", id: "a:b\nc" });
        assert.deepEqual(parseSessionKey("screen:1.x"), { k: "screen", id: "1.x" });
        for (const value of ["tmux:", "sys", "file", "screen"])
            assert.equal(parseSessionKey(value), null, value);
    });

    test("names are targeted exactly and quoted", () => {
        assert.equal(attachCommand({ k: "tmux", id: "a:b" }), "tmux attach -t '=a:b'");
        assert.equal(attachCommand({ k: "screen", id: "1.it's" }), "screen -x '1.it'\\''s'");
        const list =
            "exec 2>&1\n" +
            "echo @@l; command -v tmux >/dev/null && tmux -u ls -F '#{session_name}\t#{session_windows}\t#{session_attached}' 2>/dev/null\n" +
            "echo @@s; command -v screen >/dev/null && screen -ls 2>/dev/null\n";
        assert.equal(sessionsScript(null), `${list}exit 0`);
        assert.equal(
            sessionsScript({ k: "tmux", id: "a:b c" }),
            `${list}tmux -u has-session -t '=a:b c:' 2>/dev/null && { echo @@v; tmux -u display -p -t '=a:b c:' ` +
                `'#{window_index}:#{window_name}\t#{pane_title}'; tmux -u capture-pane -p -J -S -1000 -t '=a:b c:'; }\nexit 0`,
        );
        assert.equal(
            sessionsScript({ k: "screen", id: "1.x'y" }),
            `${list}f=$(mktemp) && screen -S '1.x'\\''y' -X hardcopy -h "$f" && { echo @@v; echo; cat "$f"; }; rm -f "$f"\nexit 0`,
        );
    });
});
