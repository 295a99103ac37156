// What the log view keeps and how an answer changes it: the kept lines (at most 5000, OOM lines
// marked and counted), the follow state of the last full fetch, the carried half line, and the
// note an answer leaves. Pure: the view subclasses it and draws in its hooks.

import { journalArgs, isOomLine, MAX_LOG_LINES } from "./log-commands.js";

/**
 * @typedef {import("./log-commands.js").LogAnswer} LogAnswer
 * @typedef {import("./log-commands.js").LogQuery} LogQuery
 * @typedef {import("./log-commands.js").FollowState} FollowState
 * @typedef {object} LogLine
 * @property {string} t its text
 * @property {boolean} oom it is an OOM line
 * @property {HTMLElement | null} el its row while shown
 * @typedef {{ text: string, error: boolean } | null} LogNote
 */

export const PERM_NOTE =
    "Sistem günlüğünü okuma izni yok. Kullanıcıyı adm veya systemd-journal grubuna ekle.";
export const NONE_NOTE = "Bu sunucuda günlük komutları bulunamadı (yalnızca Linux desteklenir).";
export const MISSING_NOTE = "Dosya bulunamadı.";
export const EMPTY_NOTE = "Kayıt yok.";
export const ARG_NOTE = "Değeri yazıp Enter tuşuna bas.";

/** A row shows at most this many characters of its line: one huge line must not stall layout. */
export const MAX_ROW_CHARS = 4000;

// Control characters other than TAB: the browser lays each out as a special glyph, which made
// 500 rows of a binary file take seconds; U+FFFD says "unprintable" and is laid out like text.
const CONTROLS = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/g;

/**
 * The text a row shows: the line cut to MAX_ROW_CHARS characters with "…" when longer, each
 * control character but TAB shown as U+FFFD.
 * @param {string} line
 */
export function rowText(line) {
    // The cut never splits a character outside the BMP into a lone surrogate.
    const end = /[\uD800-\uDBFF]/.test(line.charAt(MAX_ROW_CHARS - 1)) ? MAX_ROW_CHARS - 1 : MAX_ROW_CHARS;
    const cut = line.length > MAX_ROW_CHARS ? `${line.slice(0, end)}…` : line;
    return cut.replace(CONTROLS, "\uFFFD");
}

/**
 * @param {LogAnswer} answer not ok
 * @param {string} src the source asked
 * @returns {NonNullable<LogNote>} the note an answer without lines leaves, in Turkish
 */
export function failureNote(answer, src) {
    switch (answer.kind) {
        case "err":
            return { text: answer.error, error: true };
        case "perm":
            return { text: PERM_NOTE, error: false };
        case "empty":
            return { text: src === "sys" || src === "kernel" ? PERM_NOTE : EMPTY_NOTE, error: false };
        case "none":
            return { text: NONE_NOTE, error: false };
        case "missing":
            return { text: MISSING_NOTE, error: false };
        default:
            return { text: EMPTY_NOTE, error: false };
    }
}

export class LogModel {
    constructor() {
        /** @type {LogLine[]} oldest first */
        this.lines = [];
        this.ooms = 0;
        /** @type {LogQuery} */
        this.cur = { src: "sys", arg: "", oom: false };
        /** @type {FollowState | null} */
        this.st = null;
        this.carry = "";
        /** a full fetch is wanted as soon as the running one ends */
        this.dirty = false;
    }

    /** Hook: every kept line is gone. */
    linesCleared() {}

    /**
     * Hook: lines were added and the oldest ones dropped.
     * @param {LogLine[]} _added
     * @param {LogLine[]} _dropped
     */
    linesChanged(_added, _dropped) {}

    /**
     * Hook: show a note, in Turkish (the view translates it), or none.
     * @param {LogNote} _note
     */
    showNote(_note) {}

    clearLines() {
        this.lines = [];
        this.ooms = 0;
        this.linesCleared();
    }

    /**
     * Keeps new lines after the others, then only the newest MAX_LOG_LINES of all.
     * @param {string[]} texts
     */
    append(texts) {
        const added = texts.slice(-MAX_LOG_LINES).map((t) => ({ t, oom: isOomLine(t), el: null }));
        for (const line of added) if (line.oom) this.ooms++;
        this.lines.push(...added);
        const excess = this.lines.length - MAX_LOG_LINES;
        const dropped = excess > 0 ? this.lines.splice(0, excess) : [];
        for (const line of dropped) if (line.oom) this.ooms--;
        this.linesChanged(added, dropped);
    }

    /**
     * Takes a parsed answer of the current query.
     * @param {LogAnswer} answer
     * @param {boolean} full it answers a first fetch (otherwise a follow-up)
     */
    apply(answer, full) {
        if (answer.kind === "reload") {
            this.st = null;
            this.dirty = true;
            return;
        }
        if (answer.kind !== "ok" || !answer.mode) {
            this.clearLines();
            this.st = null;
            this.carry = "";
            this.showNote(failureNote(answer, this.cur.src));
            return;
        }
        this.carry = answer.carry;
        if (full || !this.st) {
            this.st = {
                m: answer.mode,
                args: journalArgs(this.cur.src, this.cur.arg),
                cursor: answer.cursor,
                size: answer.size,
                // A typed path is followed as typed: the marker line cannot carry a line feed.
                path: this.cur.src === "file" ? this.cur.arg : answer.path,
            };
            this.clearLines();
            this.append(answer.lines);
        } else {
            if (answer.cursor !== null) this.st.cursor = answer.cursor;
            if (answer.size !== null) this.st.size = answer.size;
            if (answer.mode === "d") this.appendNewRing(answer.lines);
            else this.append(answer.lines);
        }
        this.showNote(answer.hint ? { text: PERM_NOTE, error: false } : null);
    }

    /**
     * The ring buffer comes whole each time: only what follows the last kept line is new. When
     * that line is not among them, the buffer moved on too far and is shown afresh.
     * @param {string[]} texts
     */
    appendNewRing(texts) {
        const last = this.lines.at(-1);
        const at = last ? texts.lastIndexOf(last.t) : -1;
        if (at >= 0) {
            this.append(texts.slice(at + 1));
            return;
        }
        this.clearLines();
        this.append(texts);
    }
}
