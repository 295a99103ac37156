// The log viewer's remote side: the sources and their reader chains, the commands of a first
// fetch and of a follow-up that asks only for what is new, and the parser of their answers.
// Pure: no DOM, no backend. Everything a user typed reaches the shell as one quoted word.

import { shq } from "../foundation/paths.js";

/**
 * @typedef {"sys" | "kernel" | "auth" | "syslog" | "unit" | "file"} LogSource
 * @typedef {"j" | "d" | "f"} LogMode journal, kernel ring buffer or file
 * @typedef {object} LogQuery what a fetch asks for
 * @property {string} src a source value, or a session key while a session is selected
 * @property {string} arg the service name or file path, trimmed ("" for the other sources)
 * @property {boolean} oom "OOM only" at the time of the query
 * @typedef {object} FollowState how to ask only for what is new after a full fetch
 * @property {LogMode} m
 * @property {string} args journal options, already quoted
 * @property {string | null} cursor journal cursor
 * @property {number | null} size file bytes already read
 * @property {string | null} path file read
 * @typedef {"ok" | "perm" | "empty" | "none" | "missing" | "reload" | "err"} LogAnswerKind
 * @typedef {object} LogAnswer a parsed answer
 * @property {LogAnswerKind} kind
 * @property {LogMode | null} mode for kind ok
 * @property {string[]} lines complete lines, oldest first
 * @property {string} carry the incomplete last line, to complete with the next answer
 * @property {string | null} cursor the journal's last cursor, when it sent one
 * @property {number | null} size the file size read up to
 * @property {string | null} path the file read, as the server named it
 * @property {boolean} hint the journal said the user may not see every entry
 * @property {string} error the whole answer, trimmed, for kind err
 */

export const MAX_LOG_LINES = 5000;
export const LIVE_INTERVAL_MS = 3000;

/** @type {ReadonlyArray<{ value: LogSource, label: string }>} in the selector's order */
export const LOG_SOURCES = Object.freeze([
    { value: "sys", label: "Sistem günlüğü" },
    { value: "kernel", label: "Çekirdek" },
    { value: "auth", label: "Kimlik doğrulama" },
    { value: "syslog", label: "Syslog" },
    { value: "unit", label: "Servis…" },
    { value: "file", label: "Dosya…" },
]);

/**
 * @param {string} value
 * @returns {value is LogSource}
 */
export const isLogSource = (value) => LOG_SOURCES.some((s) => s.value === value);

/** @param {string} src @returns {boolean} the source reads the service name or file path */
export const needsArg = (src) => src === "unit" || src === "file";

const OOM_LINE = /oom-kill|out of memory|oom_reaper|killed process \d+/i;

/** @param {string} line @returns {boolean} the line tells of the out-of-memory killer */
export const isOomLine = (line) => OOM_LINE.test(line);

// Three readers; every source is a chain of them tried in turn. Each prints a marker line and
// then its lines; U and E record why a reader failed (no permission, no entries). Backslashes
// are part of the text: printf interprets them on the server.
export const LOG_PRELUDE = String.raw`exec 2>&1; U=; E=
j(){ if [ -n "$OOM" ]; then J=$(journalctl "$@" --since -7d --no-pager -o short-iso --show-cursor 2>&1 | grep -iE "$OOM|^-- cursor:|No journal files|not seeing messages") || return 1
else J=$(journalctl "$@" -n 500 --no-pager -o short-iso --show-cursor 2>&1) || return 1; fi
case $J in *'No journal files'*|*'not seeing messages'*) U=1;; esac
case $J in ''|*'-- No entries --'*) E=1; return 1;; esac
echo @@j; printf '%s\n' "$J"; }
dm(){ command -v dmesg >/dev/null || return 1; D=$(dmesg -T 2>&1) || D=$(dmesg 2>&1) || { U=1; return 1; }; echo @@d; printf '%s\n' "$D" | { if [ -n "$OOM" ]; then grep -iE "$OOM"; else cat; fi; } | tail -n 500; }
rf(){ [ -f "$1" ] || return 1; [ -r "$1" ] || { U=1; return 1; }; S=$(wc -c <"$1"); O=$((S>1048576?S-1048576:0)); printf '@@f %s %s\n' "$S" "$1"; tail -c +$((O+1)) -- "$1" | head -c $((S-O)) | tail -n 500 | tail -c 2000000; }
`;

/** Makes the kernel readers keep only OOM lines; the server filters, not the page. */
export const OOM_FILTER = "OOM='oom-kill|out of memory|oom_reaper|killed process [0-9]+'; ";

/**
 * The journal options of a source.
 * @param {string} src
 * @param {string} arg the service name for "unit"
 */
export function journalArgs(src, arg) {
    if (src === "kernel") return "-k";
    if (src === "auth") return "-u ssh -u sshd";
    if (src === "unit") return `-u ${shq(arg)}`;
    return "";
}

/**
 * The readers a source tries in turn.
 * @param {LogSource} src
 * @param {string} arg service name or file path
 */
function chain(src, arg) {
    switch (src) {
        case "sys":
            return "j || rf /var/log/syslog || rf /var/log/messages";
        case "kernel":
            return "j -k || dm";
        case "auth":
            return "rf /var/log/auth.log || rf /var/log/secure || j -u ssh -u sshd";
        case "syslog":
            return "rf /var/log/syslog || rf /var/log/messages";
        case "unit":
            return `j -u ${shq(arg)}`;
        case "file":
            return `rf ${shq(arg)}`;
    }
}

/**
 * The script of a full fetch: the prelude, the source's chain and a fallback that says why
 * nothing was read.
 * @param {LogSource} src
 * @param {string} arg
 * @param {boolean} oom "OOM only"; only the kernel source filters on the server
 */
export function firstFetchScript(src, arg, oom) {
    const none = src === "file" ? "@@x" : "@@n";
    return (
        LOG_PRELUDE +
        (src === "kernel" && oom ? OOM_FILTER : "") +
        chain(src, arg) +
        ` || { if [ -n "$U" ]; then echo @@p; elif [ -n "$E" ]; then echo @@0; else echo ${none}; fi; }`
    );
}

/** @param {string} script @returns {string} the command line that runs it */
export const shellCommand = (script) => `sh -c ${shq(script)}`;

/**
 * @param {LogSource} src
 * @param {string} arg
 * @param {boolean} oom
 */
export const firstFetchCommand = (src, arg, oom) => shellCommand(firstFetchScript(src, arg, oom));

/**
 * The script that asks only for what is new since the full fetch that left `st`, or null when
 * there is nothing to ask (a journal without a cursor, a file without a size).
 * @param {FollowState} st
 * @returns {string | null}
 */
export function followScript(st) {
    if (st.m === "j") {
        if (!st.cursor) return null;
        return (
            `J=$(journalctl ${st.args} --after-cursor=${shq(st.cursor)} --no-pager -o short-iso --show-cursor 2>&1) || { echo @@r; exit 0; }\n` +
            `echo @@j; printf '%s\\n' "$J"`
        );
    }
    if (st.m === "d") return `${LOG_PRELUDE}dm || echo @@r`;
    const size = st.size;
    if (st.path === null || size === null || !Number.isSafeInteger(size) || size < 0) return null;
    return (
        `f=${shq(st.path)}; N=$(wc -c <"$f" 2>/dev/null) || { echo @@r; exit 0; }\n` +
        `[ "$N" -ge ${size} ] || { echo @@r; exit 0; }\n` +
        `echo "@@f $N"; tail -c +${size + 1} -- "$f" | head -c $((N-${size})) | tail -c 2000000`
    );
}

/** @param {FollowState} st @returns {string | null} */
export function followCommand(st) {
    const script = followScript(st);
    return script === null ? null : shellCommand(script);
}

/** @type {Readonly<Record<string, LogAnswerKind>>} */
const PLAIN_MARKERS = { "@@p": "perm", "@@0": "empty", "@@n": "none", "@@x": "missing", "@@r": "reload" };
const DATA_MARKER = /^@@([jfd])(?: (\d+))?(?: (.*))?$/s;
const JOURNAL_HINT =
    /^(?:Hint: You are currently not seeing|\s+Users in groups |\s+Pass -q to turn off|No journal files were opened due to insufficient)/;
const JOURNAL_NOISE = /^-- (?:No entries|Logs begin|Journal begins)/;

/**
 * Reads an answer of a first fetch or a follow-up. Its first line says what it holds.
 * @param {string} text the command's output
 * @param {string} carry the incomplete last line of the previous answer ("" for a full fetch)
 * @returns {LogAnswer}
 */
export function parseLogOutput(text, carry) {
    /** @type {LogAnswer} */
    const answer = {
        kind: "ok",
        mode: null,
        lines: [],
        carry: "",
        cursor: null,
        size: null,
        path: null,
        hint: false,
        error: "",
    };
    const eol = text.indexOf("\n");
    const marker = (eol < 0 ? text : text.slice(0, eol)).trim();
    // Own keys only: a first line such as "constructor" must not find Object's members.
    const plain = Object.hasOwn(PLAIN_MARKERS, marker) ? PLAIN_MARKERS[marker] : undefined;
    if (plain) return { ...answer, kind: plain };
    const data = DATA_MARKER.exec(marker);
    if (!data) return { ...answer, kind: "err", error: text.trim() };
    const mode = /** @type {LogMode} */ (data[1]);
    answer.mode = mode;
    if (data[2] !== undefined) answer.size = Number(data[2]);
    if (data[3] !== undefined) answer.path = data[3];

    const pieces = (carry + (eol < 0 ? "" : text.slice(eol + 1))).replaceAll("\r", "").split("\n");
    answer.carry = /** @type {string} */ (pieces.pop());
    if (mode !== "j") {
        answer.lines = pieces;
        return answer;
    }
    for (const line of pieces) {
        if (line.startsWith("-- cursor: ")) {
            answer.cursor = line.slice("-- cursor: ".length);
        } else if (JOURNAL_HINT.test(line)) {
            answer.hint = true;
        } else if (!JOURNAL_NOISE.test(line)) {
            answer.lines.push(line);
        }
    }
    return answer;
}
