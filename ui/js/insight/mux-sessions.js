// The server's tmux and screen sessions as further sources of the log view: the script that
// lists them and snapshots the selected one, the parser of its answer, the selector's keys and
// labels, and the command that attaches to a session. Pure: no DOM, no backend.

import { tr } from "../foundation/i18n.js";
import { shq } from "../foundation/paths.js";

/**
 * @typedef {"tmux" | "screen"} MuxKind
 * @typedef {object} MuxSession
 * @property {MuxKind} k
 * @property {string} id the multiplexer's own name for it (screen: "PID.name")
 * @property {string} name what the user named it
 * @property {number} [windows] tmux: its window count
 * @property {number} [attached] tmux: how many clients are attached
 * @typedef {{ k: MuxKind, id: string }} MuxRef
 * @typedef {{ info: string, lines: string[] }} MuxSnapshot
 * @typedef {{ list: MuxSession[], snapshot: MuxSnapshot | null }} MuxAnswer
 */

/**
 * The list of sessions and, when one is selected and still exists, a snapshot of its current
 * pane with some history. Every name reaches tmux and screen as one quoted word; the "="
 * makes tmux match the session name exactly and the ":" picks its current window and pane.
 * @param {MuxRef | null} selected
 */
export function sessionsScript(selected) {
    const lines = [
        "exec 2>&1",
        "echo @@l; command -v tmux >/dev/null && tmux -u ls -F '#{session_name}\t#{session_windows}\t#{session_attached}' 2>/dev/null",
        "echo @@s; command -v screen >/dev/null && screen -ls 2>/dev/null",
    ];
    if (selected?.k === "tmux") {
        const t = shq(`=${selected.id}:`);
        lines.push(
            `tmux -u has-session -t ${t} 2>/dev/null && { echo @@v; tmux -u display -p -t ${t} '#{window_index}:#{window_name}\t#{pane_title}'; tmux -u capture-pane -p -J -S -1000 -t ${t}; }`,
        );
    } else if (selected?.k === "screen") {
        lines.push(
            `f=$(mktemp) && screen -S ${shq(selected.id)} -X hardcopy -h "$f" && { echo @@v; echo; cat "$f"; }; rm -f "$f"`,
        );
    }
    lines.push("exit 0");
    return lines.join("\n");
}

/** @param {string | undefined} text */
const count = (text) => {
    const value = Number(text);
    return Number.isFinite(value) ? value : 0;
};

const SCREEN_LINE = /^\s+(\d+\.[^\t]+)\t\(/;

/**
 * Reads the answer of `sessionsScript`.
 * @param {string} text
 * @returns {MuxAnswer}
 */
export function parseSessionsOutput(text) {
    const all = text.split("\n");
    const v = all.findIndex((line) => line === "@@v" || line === "@@v\r");
    const listLines = v < 0 ? all : all.slice(0, v);
    if (listLines.length && listLines[0].replace(/\r$/, "") === "@@l") listLines.shift();
    const s = listLines.findIndex((line) => line.replace(/\r$/, "") === "@@s");
    const tmuxPart = s < 0 ? listLines : listLines.slice(0, s);
    const screenPart = s < 0 ? [] : listLines.slice(s + 1);

    /** @type {MuxSession[]} */
    const list = [];
    for (const line of tmuxPart) {
        const fields = line.replaceAll("\r", "").split("\t");
        if (fields.length < 3 || !fields[0]) continue;
        list.push({
            k: "tmux",
            id: fields[0],
            name: fields[0],
            windows: count(fields[1]),
            attached: count(fields[2]),
        });
    }
    for (const line of screenPart) {
        const clean = line.replaceAll("\r", "");
        const match = SCREEN_LINE.exec(clean);
        if (!match || clean.includes("(Dead")) continue;
        list.push({ k: "screen", id: match[1], name: match[1].replace(/^\d+\./, "") });
    }

    /** @type {MuxSnapshot | null} */
    let snapshot = null;
    if (v >= 0) {
        const rest = all
            .slice(v + 1)
            .join("\n")
            .replaceAll("\r", "")
            .split("\n");
        const info = rest.shift() ?? "";
        while (rest.length && !rest[rest.length - 1].trim()) rest.pop();
        snapshot = { info, lines: rest };
    }
    return { list, snapshot };
}

/** @param {MuxRef} session @returns {string} its value in the source selector */
export const sessionKey = (session) => `${session.k}:${session.id}`;

/**
 * The session a selector value names, or null for a log source.
 * @param {string} value
 * @returns {MuxRef | null}
 */
export function parseSessionKey(value) {
    const match = /^(tmux|screen):([\s\S]+)$/.exec(value);
    return match ? { k: /** @type {MuxKind} */ (match[1]), id: match[2] } : null;
}

/**
 * @param {MuxSession} session
 * @param {string} [lang]
 * @returns {string} its option's text
 */
export function sessionLabel(session, lang) {
    if (session.k === "screen") return tr("screen: {name}", { name: session.name }, lang);
    const params = { name: session.name, n: session.windows ?? 0 };
    return (session.attached ?? 0) > 0
        ? tr("tmux: {name} ({n} pencere, bağlı)", params, lang)
        : tr("tmux: {name} ({n} pencere)", params, lang);
}

/**
 * The command line that attaches a terminal to the session.
 * @param {MuxRef} session
 */
export function attachCommand(session) {
    return session.k === "tmux" ? `tmux attach -t ${shq(`=${session.id}`)}` : `screen -x ${shq(session.id)}`;
}
