// The log view of a server tab's drawer: a bar to choose a log source or a tmux/screen session,
// filter and follow it, and the list of its lines. Fetches run one at a time through one-off
// remote commands; a generation counter keeps answers of abandoned requests off the list.

import { api } from "../foundation/api.js";
import { tr } from "../foundation/i18n.js";
import { icons } from "../foundation/icons.js";
import {
    firstFetchCommand,
    followCommand,
    isLogSource,
    LIVE_INTERVAL_MS,
    LOG_SOURCES,
    needsArg,
    parseLogOutput,
    shellCommand,
} from "./log-commands.js";
import { ARG_NOTE, LogModel, rowText } from "./log-model.js";
import {
    attachCommand,
    parseSessionKey,
    parseSessionsOutput,
    sessionKey,
    sessionLabel,
    sessionsScript,
} from "./mux-sessions.js";

/**
 * @typedef {import("./log-model.js").LogLine} LogLine
 * @typedef {import("./log-model.js").LogNote} LogNote
 * @typedef {import("./mux-sessions.js").MuxSession} MuxSession
 * @typedef {object} LogOpenOptions
 * @property {string} [source] a source value
 * @property {string} [file] the path for source "file"
 * @property {boolean} [oomOnly]
 */

/** Less than this many pixels below the visible part count as scrolled to the bottom. */
const BOTTOM_SLACK = 24;

/**
 * @template {keyof HTMLElementTagNameMap} K
 * @param {K} tag
 * @param {string} [className]
 * @returns {HTMLElementTagNameMap[K]}
 */
function make(tag, className) {
    const el = document.createElement(tag);
    if (className) el.className = className;
    return el;
}

/** @param {HTMLElement} el */
const atBottom = (el) => el.scrollHeight - el.scrollTop - el.clientHeight < BOTTOM_SLACK;

export class LogView extends LogModel {
    /**
     * @param {string} sid the tab's session
     * @param {(event: KeyboardEvent) => boolean} onKey the drawer's shortcuts
     * @param {(text: string) => void} run types a command into a new terminal tab
     */
    constructor(sid, onKey, run) {
        super();
        this.sid = sid;
        this.run = run;
        /** @type {{ unit: string, file: string }} */
        this.arg = { unit: "", file: "" };
        this.qv = "";
        this.stick = true;
        this.busy = false;
        this.gen = 0;
        this.disposed = false;
        this.gone = false;
        /** @type {string | null} the text of the last snapshot shown */
        this.sig = null;

        this.el = make("div", "log-view");
        this.el.tabIndex = -1;
        const bar = make("div", "log-bar");
        this.src = make("select", "log-src");
        this.src.setAttribute("aria-label", tr("Günlük kaynağı"));
        for (const { value, label } of LOG_SOURCES) this.src.add(new Option(tr(label), value));
        /** @type {HTMLElement} the session options of the selector */
        this.ses = make("option");
        this.attach = make("button", "log-attach");
        this.attach.type = "button";
        this.attach.textContent = tr("Oturuma bağlan");
        this.attach.hidden = true;
        this.argEl = make("input", "log-arg");
        this.argEl.hidden = true;
        this.argEl.spellcheck = false;
        this.argEl.autocomplete = "off";
        this.argEl.setAttribute("autocapitalize", "off");
        this.q = make("input", "log-q");
        this.q.type = "search";
        this.q.placeholder = tr("Filtrele");
        this.only = make("input", "log-only");
        this.only.type = "checkbox";
        this.chip = make("button", "log-chip");
        this.chip.type = "button";
        this.chip.title = tr("Yalnızca OOM");
        this.live = make("input", "log-live");
        this.live.type = "checkbox";
        this.live.checked = true;
        const refresh = make("button", "icon-btn");
        refresh.type = "button";
        refresh.dataset.r = "";
        refresh.title = tr("Yenile");
        refresh.innerHTML = icons.refresh;
        /** @param {HTMLInputElement} box @param {string} text */
        const labelled = (box, text) => {
            const label = make("label", "log-t");
            label.append(box, ` ${tr(text)}`);
            return label;
        };
        bar.append(
            this.src,
            this.attach,
            this.argEl,
            this.q,
            labelled(this.only, "Yalnızca OOM"),
            this.chip,
            labelled(this.live, "Canlı"),
            refresh,
        );
        this.note = make("div", "log-note");
        this.note.hidden = true;
        this.info = make("div", "log-info");
        this.info.hidden = true;
        this.list = make("div", "log-list");
        this.list.tabIndex = 0;
        this.el.append(bar, this.note, this.info, this.list);
        this.updateChip();

        this.el.addEventListener("keydown", (e) => onKey(e));
        this.src.addEventListener("change", () => {
            this.syncArg();
            void this.reload();
        });
        this.argEl.addEventListener("input", () => {
            const src = this.src.value;
            if (src === "unit" || src === "file") this.arg[src] = this.argEl.value;
        });
        this.argEl.addEventListener("keydown", (e) => {
            if (e.key === "Enter") void this.reload();
        });
        this.q.addEventListener("input", () => {
            this.qv = this.q.value.toLowerCase();
            this.rebuild();
        });
        this.only.addEventListener("change", () => this.oomChanged());
        this.chip.addEventListener("click", () => {
            this.only.checked = !this.only.checked;
            this.oomChanged();
        });
        this.live.addEventListener("change", () => this.poll());
        refresh.addEventListener("click", () => void this.reload());
        this.attach.addEventListener("click", () => {
            const selected = parseSessionKey(this.src.value);
            if (selected && !this.gone) this.run(attachCommand(selected));
        });
        this.list.addEventListener("scroll", () => {
            this.stick = atBottom(this.list);
        });
        this.onVisibility = () => this.poll();
        document.addEventListener("visibilitychange", this.onVisibility);
        this.timer = setInterval(() => this.poll(), LIVE_INTERVAL_MS);
    }

    /**
     * Opens a source; with no options, reloads what is selected.
     * @param {LogOpenOptions} [options]
     * @returns {Promise<void>} settles when its first answer is shown
     */
    open(options = {}) {
        if (typeof options.source === "string" && isLogSource(options.source))
            this.src.value = options.source;
        if (typeof options.file === "string") this.arg.file = options.file;
        if (typeof options.oomOnly === "boolean") this.only.checked = options.oomOnly;
        this.syncArg();
        return this.reload();
    }

    /** The drawer shows the view. */
    activate() {
        if (this.stick) this.list.scrollTop = this.list.scrollHeight;
        this.poll();
    }

    dispose() {
        this.disposed = true;
        this.gen++;
        clearInterval(this.timer);
        document.removeEventListener("visibilitychange", this.onVisibility);
        this.el.remove();
    }

    syncArg() {
        const src = this.src.value;
        const shown = src === "unit" || src === "file";
        this.argEl.hidden = !shown;
        if (src === "unit" || src === "file") {
            this.argEl.value = this.arg[src];
            this.argEl.placeholder = tr(src === "unit" ? "Servis adı" : "Dosya yolu");
        }
    }

    /** @returns {Promise<void>} */
    reload() {
        this.gen++;
        this.st = null;
        this.carry = "";
        this.sig = null;
        const src = this.src.value;
        const arg = src === "unit" || src === "file" ? this.arg[src].trim() : "";
        this.cur = { src, arg, oom: this.only.checked };
        this.gone = false;
        this.clearLines();
        this.info.hidden = true;
        this.info.textContent = "";
        this.updateControls();
        if (needsArg(src) && !arg) {
            this.showNote({ text: ARG_NOTE, error: false });
            return Promise.resolve();
        }
        this.showNote(null);
        return this.fetch(true);
    }

    /**
     * Runs one fetch: a full one, a follow-up, or (listOnly) only the session list.
     * @param {boolean} full
     * @param {boolean} [listOnly]
     */
    async fetch(full, listOnly = false) {
        if (this.busy) {
            if (full) this.dirty = true;
            return;
        }
        const session = parseSessionKey(this.cur.src);
        /** @type {string | null} */
        let command = null;
        if (listOnly) command = null;
        else if (session) command = shellCommand(sessionsScript(session));
        else if (needsArg(this.cur.src) && !this.cur.arg) command = null;
        else if (full || !this.st)
            command = firstFetchCommand(
                /** @type {import("./log-commands.js").LogSource} */ (this.cur.src),
                this.cur.arg,
                this.cur.oom,
            );
        else command = followCommand(this.st);

        this.busy = true;
        const gen = this.gen;
        try {
            if (command !== null) {
                const out = await api.sshExec(this.sid, command);
                if (gen === this.gen) {
                    if (session) this.applySess(out);
                    else this.apply(parseLogOutput(out, full ? "" : this.carry), full);
                }
            }
            if ((!session || listOnly) && gen === this.gen) await this.refreshSessions(gen);
        } catch (error) {
            if (gen === this.gen) {
                if (full) {
                    this.clearLines();
                    this.st = null;
                }
                this.showNote({ text: error instanceof Error ? error.message : String(error), error: true });
            }
        } finally {
            this.busy = false;
            if (this.dirty && !this.disposed) {
                this.dirty = false;
                void this.fetch(true);
            }
        }
    }

    /** @param {number} gen the generation that asked */
    async refreshSessions(gen) {
        let out;
        try {
            out = await api.sshExec(this.sid, shellCommand(sessionsScript(null)));
        } catch {
            return; // the session options stay as they were
        }
        if (gen === this.gen) this.setSessions(parseSessionsOutput(out).list);
    }

    /** Follows the source while the view can be seen and "Live" is on. */
    poll() {
        if (!this.live.checked || document.hidden || this.disposed || !this.el.offsetParent) return;
        if (parseSessionKey(this.cur.src)) void this.fetch(false, this.gone);
        else void this.fetch(false, !this.st);
    }

    oomChanged() {
        this.updateChip();
        // Only the kernel source filters on the server; the others hide rows here.
        if (this.src.value === "kernel") void this.reload();
        else this.rebuild();
    }

    /**
     * @param {LogLine} line
     * @returns {boolean} the line passes "OOM only" and the filter text
     */
    keep(line) {
        return (!this.only.checked || line.oom) && (!this.qv || line.t.toLowerCase().includes(this.qv));
    }

    /** @param {LogLine} line */
    row(line) {
        const el = make("div", line.oom ? "log-row oom" : "log-row");
        // Text, never markup; a huge line shows its start only.
        el.textContent = rowText(line.t);
        line.el = el;
        return el;
    }

    linesCleared() {
        this.list.replaceChildren();
        this.updateChip();
    }

    /**
     * @param {LogLine[]} added
     * @param {LogLine[]} dropped
     */
    linesChanged(added, dropped) {
        for (const line of dropped) {
            line.el?.remove();
            line.el = null;
        }
        const rows = document.createDocumentFragment();
        for (const line of added) if (this.keep(line)) rows.append(this.row(line));
        this.list.append(rows);
        if (this.stick) this.list.scrollTop = this.list.scrollHeight;
        this.updateChip();
    }

    rebuild() {
        const rows = document.createDocumentFragment();
        for (const line of this.lines) {
            line.el = null;
            if (this.keep(line)) rows.append(this.row(line));
        }
        this.list.replaceChildren(rows);
        this.stick = true;
        this.list.scrollTop = this.list.scrollHeight;
        this.updateChip();
    }

    updateChip() {
        this.chip.textContent = `OOM ${this.ooms}`;
        this.chip.classList.toggle("hot", this.ooms > 0);
        this.chip.setAttribute("aria-pressed", String(this.only.checked));
    }

    /** @param {LogNote} note in Turkish */
    showNote(note) {
        this.note.hidden = !note;
        this.note.classList.toggle("err", !!note?.error);
        // Error texts come from the server or the backend and are shown as they are.
        this.note.textContent = note ? (note.error ? note.text : tr(note.text)) : "";
    }

    /**
     * Puts the server's sessions into the selector, keeping a selected session that ended.
     * @param {MuxSession[]} list
     */
    setSessions(list) {
        const selected = parseSessionKey(this.src.value);
        const key = selected ? sessionKey(selected) : null;
        this.gone = !!key && !list.some((s) => sessionKey(s) === key);
        const options = list.map((s) => new Option(sessionLabel(s), sessionKey(s)));
        if (this.gone && key) {
            const old = this.src.selectedOptions[0];
            options.push(new Option(old?.text ?? key, key));
        }
        /** @type {HTMLElement} */
        let group;
        if (options.length) {
            group = make("optgroup");
            /** @type {HTMLOptGroupElement} */ (group).label = tr("Oturumlar");
            group.append(...options);
        } else {
            const none = new Option(tr("Oturum yok"), "");
            none.disabled = true;
            group = none;
        }
        this.ses.remove();
        this.src.append(group);
        this.ses = group;
        if (key) {
            this.src.value = key;
            this.showNote(this.gone ? { text: "Oturum kapandı", error: false } : null);
        }
        this.updateControls();
    }

    updateControls() {
        const selected = parseSessionKey(this.src.value);
        this.attach.hidden = !selected || this.gone;
        if (!selected) this.info.hidden = true;
    }

    /**
     * Shows the selected session's snapshot; an unchanged one leaves the list alone.
     * @param {string} out the answer of the sessions script
     */
    applySess(out) {
        const { list, snapshot } = parseSessionsOutput(out);
        this.setSessions(list);
        if (this.gone || !snapshot) return;
        const tab = snapshot.info.indexOf("\t");
        const [a, b] =
            tab < 0 ? [snapshot.info, ""] : [snapshot.info.slice(0, tab), snapshot.info.slice(tab + 1)];
        const info = b ? `${a} · ${b}` : a;
        this.info.textContent = info;
        this.info.hidden = !info;
        const text = snapshot.lines.join("\n");
        if (text === this.sig) return;
        const bottom = atBottom(this.list);
        const top = this.list.scrollTop;
        this.clearLines();
        this.sig = text;
        this.stick = bottom;
        this.append(snapshot.lines);
        if (!bottom) this.list.scrollTop = top;
    }
}

/**
 * @param {string} sid
 * @param {(event: KeyboardEvent) => boolean} onKey
 * @param {(text: string) => void} run
 */
export const createLogView = (sid, onKey, run) => new LogView(sid, onKey, run);
