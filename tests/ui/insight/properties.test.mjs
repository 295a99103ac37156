// Property tests of the parsers that read what a server prints: the metrics script's output,
// log answers, the multiplexer session list. Any text a server may send (random Unicode,
// random bytes decoded as the bridge decodes them, and mixes of the markers these parsers look
// for) is read without an exception other than the documented one, and what comes out keeps
// the invariants the views rely on.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";

import fc from "fast-check";

globalThis.__OS_LANG__ = "tr-TR";
const { computeRates, memPercent, parseMetrics } = await import("../../../ui/js/insight/metrics-probe.js");
const { followScript, parseLogOutput } = await import("../../../ui/js/insight/log-commands.js");
const { LogModel, MAX_ROW_CHARS, rowText } = await import("../../../ui/js/insight/log-model.js");
const { attachCommand, parseSessionKey, parseSessionsOutput, sessionKey, sessionsScript } =
    await import("../../../ui/js/insight/mux-sessions.js");
const { MAX_LOG_LINES, isOomLine } = await import("../../../ui/js/insight/log-commands.js");

const RUNS = { numRuns: 2000 };

/** Bytes as the bridge turns a command's output into text. */
const decodedBytes = fc.uint8Array({ maxLength: 400 }).map((b) => new TextDecoder().decode(b));

/**
 * Text that mixes random pieces with the lines and words a parser looks for.
 * @param {string[]} tokens
 */
function serverText(tokens) {
    const piece = fc.oneof(
        fc.constantFrom(...tokens, "\n", "\r\n", "\t", " ", "\r"),
        fc.string({ unit: "binary", maxLength: 12 }),
        fc.stringMatching(/^-?[0-9]{1,400}(\.[0-9]+)?(e[+-]?[0-9]{1,3})?$/),
        fc.constantFrom("Infinity", "-Infinity", "NaN", "1e400", "-0", "0x10"),
    );
    return fc.oneof(
        { weight: 4, arbitrary: fc.array(piece, { maxLength: 60 }).map((p) => p.join("")) },
        { weight: 1, arbitrary: fc.string({ unit: "binary", maxLength: 300 }) },
        { weight: 1, arbitrary: decodedBytes },
    );
}

const METRIC_TOKENS = [
    "@@stat",
    "@@nolinux",
    "@@mem",
    "@@load",
    "@@net",
    "@@df",
    "@@sys",
    "@@proc",
    "cpu ",
    "cores ",
    "MemTotal:",
    "MemAvailable:",
    "SwapTotal:",
    "SwapFree:",
    " kB",
    "1 (bash) ",
    "12 34 56 ",
    "/ ",
];

/** Output shaped like the script's: sections of lines of words and numbers of every kind. */
const number = fc.oneof(
    fc.nat().map(String),
    fc.stringMatching(/^-?[0-9]{1,400}(\.[0-9]+)?(e[+-]?[0-9]{1,3})?$/),
    fc.constantFrom("Infinity", "-Infinity", "NaN", "1e400", "-1", "-0", "0x10", ""),
);
const shapedMetrics = fc
    .array(
        fc.tuple(
            fc.constantFrom("@@stat", "@@nolinux", "@@mem", "@@load", "@@net", "@@df", "@@sys", "@@proc"),
            fc.array(
                fc.array(fc.oneof(fc.constantFrom(...METRIC_TOKENS.slice(8)), number), { maxLength: 10 }),
                {
                    maxLength: 6,
                },
            ),
        ),
        { maxLength: 8 },
    )
    .map((parts) =>
        parts.map(([name, lines]) => [name, ...lines.map((l) => l.join(" "))].join("\n")).join("\n"),
    );

test("metrics output either fails with the documented error or gives a sample of finite numbers", () => {
    const metrics = fc.oneof(shapedMetrics, serverText(METRIC_TOKENS));
    fc.assert(
        fc.property(metrics, metrics, (a, b) => {
            /** @type {import("../../../ui/js/insight/metrics-probe.js").MetricsSample[]} */
            const samples = [];
            for (const text of [a, b]) {
                try {
                    samples.push(parseMetrics(text));
                } catch (error) {
                    assert.ok(error instanceof Error);
                    assert.equal(error.message, "unreadable metrics output");
                    assert.ok(
                        !/^@@\s*(stat|nolinux)\s*$/m.test(text.replaceAll("\r", "")),
                        "refused a metrics answer",
                    );
                }
            }
            for (const s of samples) {
                const numbers = [
                    s.up,
                    s.cores,
                    s.idle,
                    s.total,
                    s.memTotal,
                    s.memAvail,
                    s.swapTotal,
                    s.swapFree,
                ];
                numbers.push(s.rx, s.tx, ...s.load);
                for (const d of s.disks) numbers.push(d.used, d.size);
                for (const p of s.procs) numbers.push(p.pid, p.ticks, p.rss);
                for (const n of numbers) assert.ok(Number.isFinite(n) && n >= 0, `not a counter: ${n}`);
                assert.ok(s.cores >= 1);
                assert.ok(Number.isFinite(memPercent(s)));
            }
            if (samples.length === 2) {
                const rates = computeRates(samples[0], samples[1]);
                if (rates) {
                    assert.ok(rates.cpu >= 0 && rates.cpu <= 100);
                    assert.ok(rates.rx >= 0 && rates.tx >= 0);
                    assert.ok(rates.top.length <= 5);
                    for (const p of rates.top) assert.ok(p.cpu > 0);
                }
            }
        }),
        // Found by this test: counters of "Infinity", "1e400" or below zero.
        {
            ...RUNS,
            examples: [
                ["@@load\nInfinity\n@@stat", ""],
                ["@@stat\ncpu 1e400 -5 1 1\n@@mem\nMemTotal: Infinity kB", "@@stat\ncpu 1 2 3 4"],
            ],
        },
    );
});

const LOG_TOKENS = [
    "@@j",
    "@@f",
    "@@d",
    "@@f 123 /var/log/x",
    "@@p",
    "@@0",
    "@@n",
    "@@x",
    "@@r",
    "-- cursor: s=1;i=2",
    "-- No entries --",
    "Hint: You are currently not seeing",
    "Out of memory: Killed process 1",
    "oom-kill",
    "constructor",
    "toString",
    "__proto__",
    "valueOf",
];

test("log answers parse without exceptions into single lines, and a stream split anywhere reads the same", () => {
    const text = serverText(LOG_TOKENS);
    const carry = fc.string({ unit: "binary", maxLength: 20 }).map((c) => c.replaceAll(/[\r\n]/g, ""));
    fc.assert(
        fc.property(text, carry, fc.constantFrom("f", "d", "j"), fc.nat(), (body, before, mode, at) => {
            const answer = parseLogOutput(body, before);
            assert.ok(["ok", "perm", "empty", "none", "missing", "reload", "err"].includes(answer.kind));
            for (const line of [...answer.lines, answer.carry]) {
                assert.ok(!line.includes("\n") && !line.includes("\r"), "a line holds a line break");
            }
            if (answer.size !== null) assert.ok(Number.isFinite(answer.size) && answer.size >= 0);
            if (answer.mode) {
                // What the next request asks for is built from what the answer said.
                const script = followScript({
                    m: answer.mode,
                    args: "",
                    cursor: answer.cursor,
                    size: answer.size,
                    path: answer.path,
                });
                assert.ok(script === null || typeof script === "string");
            }

            // A follow-up continues the carry: the same data in two answers gives the same lines.
            const data = body.replaceAll("\r", "");
            const cut = at % (data.length + 1);
            const whole = parseLogOutput(`@@${mode}\n${data}`, before);
            const first = parseLogOutput(`@@${mode}\n${data.slice(0, cut)}`, before);
            const second = parseLogOutput(`@@${mode}\n${data.slice(cut)}`, first.carry);
            assert.deepEqual([...first.lines, ...second.lines], whole.lines);
            assert.equal(second.carry, whole.carry);
            if (mode !== "j") assert.equal([...whole.lines, whole.carry].join("\n"), before + data);
        }),
        // Found by this test: a first line naming a member of every object.
        {
            ...RUNS,
            examples: [
                ["valueOf", "", "f", 0],
                ["__proto__\nx", "", "j", 1],
                ["constructor", "", "d", 0],
            ],
        },
    );
});

test("rows show at most their limit, no control characters but TAB, and stay well-formed text", () => {
    // Lines near the limit, with characters outside the BMP where the cut may fall.
    const long = fc
        .tuple(
            fc.integer({ min: MAX_ROW_CHARS - 4, max: MAX_ROW_CHARS + 1 }),
            fc.string({ unit: "grapheme", maxLength: 8 }),
        )
        .map(([n, tail]) => "a".repeat(n) + "\u{1F600}\u{10348}" + tail);
    const line = fc.oneof(long, fc.string({ unit: "grapheme", maxLength: 50 }), decodedBytes);
    fc.assert(
        fc.property(line, (text) => {
            const row = rowText(text);
            assert.ok(row.length <= MAX_ROW_CHARS + 1);
            assert.ok(!/[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/.test(row));
            const lone = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
            assert.ok(!lone.test(row), "a row holds half a character");
            if (text.length <= MAX_ROW_CHARS) assert.equal(row.length, text.length);
        }),
        // Found by this test: the cut fell between the halves of a character.
        { numRuns: 500, examples: [["a".repeat(MAX_ROW_CHARS - 1) + "\u{1F600}"]] },
    );
});

test("the log model keeps its newest lines and its out-of-memory count in step", () => {
    const batch = fc.array(fc.constantFrom("a", "Out of memory: Killed process 7", "oom-kill", "b"), {
        maxLength: 3 * MAX_LOG_LINES,
    });
    fc.assert(
        fc.property(fc.array(batch, { maxLength: 6 }), (batches) => {
            const model = new LogModel();
            /** @type {string[]} */
            const all = [];
            for (const texts of batches) {
                model.append(texts);
                all.push(...texts);
            }
            const kept = all.slice(-MAX_LOG_LINES);
            assert.deepEqual(
                model.lines.map((l) => l.t),
                kept,
            );
            assert.equal(model.ooms, kept.filter(isOomLine).length);
        }),
        { numRuns: 100 },
    );
});

const MUX_TOKENS = [
    "@@l",
    "@@s",
    "@@v",
    "\t",
    "main\t2\t1",
    "\t12345.work\t(Detached)",
    "(Dead ???)",
    "0:bash",
];

test("session lists parse without exceptions, and every session's key names it again", () => {
    fc.assert(
        fc.property(serverText(MUX_TOKENS), (text) => {
            const { list, snapshot } = parseSessionsOutput(text);
            for (const session of list) {
                assert.ok(session.k === "tmux" || session.k === "screen");
                assert.ok(session.id.length > 0 && !session.id.includes("\n") && !session.id.includes("\r"));
                assert.deepEqual(parseSessionKey(sessionKey(session)), { k: session.k, id: session.id });
                if (session.k === "tmux") {
                    assert.ok(Number.isFinite(session.windows) && Number.isFinite(session.attached));
                }
            }
            if (snapshot)
                for (const line of snapshot.lines) assert.ok(!line.includes("\n") && !line.includes("\r"));
        }),
        RUNS,
    );
});

test("a session name reaches the shell as one word, whatever it holds", () => {
    // A shell prints the words it was given: the name must come back whole, and nothing in
    // it may run. printf stands in for tmux and screen.
    const name = fc.string({ unit: "binary", minLength: 1, maxLength: 40 }).filter((n) => !n.includes("\0"));
    fc.assert(
        fc.property(name, fc.constantFrom("tmux", "screen"), (id, k) => {
            const ref = { k: /** @type {"tmux" | "screen"} */ (k), id };
            const words = (/** @type {string} */ line) =>
                execFileSync("/bin/sh", ["-c", `set -- ${line}; printf '%s\\0' "$@"`])
                    .toString("utf8")
                    .split("\0");
            const expected = k === "tmux" ? ["attach", "-t", `=${id}`, ""] : ["-x", id, ""];
            const line = attachCommand(ref).replace(/^(tmux|screen) /, "");
            assert.deepEqual(
                words(line).map((w) => Buffer.from(w, "utf8").toString("utf8")),
                expected.map((w) => Buffer.from(w, "utf8").toString("utf8")),
            );
            // The snapshot script quotes the name the same way.
            const quoted = id.replaceAll("'", "'\\''");
            assert.ok(
                sessionsScript(ref).includes(k === "tmux" ? `-t '=${quoted}:'` : `screen -S '${quoted}' -X`),
            );
        }),
        { numRuns: 150 },
    );
});
