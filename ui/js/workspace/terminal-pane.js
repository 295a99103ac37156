// One terminal pane: an xterm.js terminal bound to one remote login shell. Output bytes go
// into the terminal as they are (it decodes UTF-8 itself); what the user types goes to the
// shell as UTF-8 bytes, in typing order; the terminal's size follows its element.

import { api } from "../foundation/api.js";
import { loadSettings, SETTINGS_EVENT } from "../foundation/settings.js";
import { toast } from "../foundation/toast.js";
import { Channel } from "../ipc.js";
import { InputQueue, OutputFlow } from "./terminal-io.js";

/**
 * @typedef {import("./xterm-lib.js").TerminalLib} TerminalLib
 * @typedef {import("@xterm/xterm").Terminal} Terminal
 * @typedef {import("@xterm/addon-fit").FitAddon} FitAddon
 */

const FONT_FAMILY = '"SF Mono", Menlo, Consolas, "DejaVu Sans Mono", monospace';
const THEME = {
    background: "#1e1e1e",
    foreground: "#d4d4d4",
    cursor: "#d4d4d4",
    selectionBackground: "#264f78",
};
const encoder = new TextEncoder();

/** Every pane of this window, so a font-size change reaches them all. */
/** @type {Set<TerminalPane>} */
const panes = new Set();
let followingSettings = false;

/** @returns {number} the `termFont` setting, or its default when it is not a usable size */
function fontSize() {
    const size = Number(loadSettings().termFont);
    return Number.isFinite(size) && size > 0 ? size : 12;
}

/** Installs, once per window, the listener that gives every pane a new font size. */
function followSettings() {
    if (followingSettings) return;
    followingSettings = true;
    window.addEventListener(SETTINGS_EVENT, () => {
        const size = fontSize();
        for (const pane of panes) pane.setFontSize(size);
    });
}

/** @returns {number} how many panes this window holds */
export const paneCount = () => panes.size;

export class TerminalPane {
    /**
     * Creates the terminal (not yet attached to the page) and joins the window's panes.
     * @param {string} sessionId the session the shell is opened on
     * @param {TerminalLib} lib
     */
    constructor(sessionId, lib) {
        this.sessionId = sessionId;
        this.lib = lib;
        /** @type {HTMLDivElement} */
        this.el = document.createElement("div");
        this.el.className = "term-pane";
        /** @type {HTMLDivElement} the terminal's own element; the pane's padding stays outside */
        this.host = document.createElement("div");
        this.host.className = "term-host";
        this.el.append(this.host);
        /** @type {Terminal} */
        this.term = new lib.Terminal({
            fontFamily: FONT_FAMILY,
            fontSize: fontSize(),
            cursorBlink: true,
            scrollback: 5000,
            theme: THEME,
        });
        /** @type {FitAddon} */
        this.fitter = new lib.FitAddon();
        /** @type {string | null} set once `shell_open` answered */
        this.shellId = null;
        /** @type {"webgl" | "dom"} which renderer draws the terminal */
        this.renderer = "dom";
        this.disposed = false;
        /** @type {Channel<Uint8Array> | null} */
        this.channel = null;
        /** @type {ResizeObserver | null} */
        this.observer = null;
        /** @type {(() => void) | null} */
        this.unfocus = null;
        this.output = new OutputFlow((chunk, done) => this.term.write(chunk, done));
        this.input = this.newInput();
        /** @type {string | null} typed into the shell once it started (a multiplexer attach):
         *  a new shell after a lost connection types it again */
        this.startLine = null;
        /** @type {() => void} runs once when the current shell's output has ended */
        this.onEnd = () => {};
        /** @type {HTMLElement | null} the note over the terminal while its shell is gone */
        this.notice = null;
        panes.add(this);
        followSettings();
    }

    /**
     * Attaches the terminal to its element (which must be in the page) and opens its shell.
     * @param {() => void} onEnd runs once when the shell's output has ended
     * @param {() => void} onFocus runs whenever the terminal's input element gains focus
     * @param {(event: KeyboardEvent) => boolean} onKey sees every key first; false keeps the
     *   key from the terminal
     * @returns {Promise<void>} rejects with the error text of `shell_open`
     */
    async open(onEnd, onFocus, onKey) {
        const term = this.term;
        term.loadAddon(this.fitter);
        term.open(this.host);
        this.loadWebgl();
        term.attachCustomKeyEventHandler(onKey);
        const input = term.textarea;
        if (input) {
            input.addEventListener("focus", onFocus);
            this.unfocus = () => input.removeEventListener("focus", onFocus);
        }
        this.fit();

        term.onData((data) => void this.write(data).catch(() => {}));
        // Binary data (old mouse reports) holds one byte per character: not UTF-8 text.
        term.onBinary(
            (data) =>
                void this.input.push(Uint8Array.from(data, (c) => c.charCodeAt(0) & 0xff)).catch(() => {}),
        );
        term.onResize(({ cols, rows }) => {
            if (this.shellId) void api.shellResize(this.shellId, cols, rows).catch(() => {});
        });
        this.observer = new ResizeObserver(() => this.fit());
        this.observer.observe(this.el);

        this.onEnd = onEnd;
        await this.startShell();
    }

    /** @returns {InputQueue} a queue for the keystrokes of the current shell */
    newInput() {
        return new InputQueue(
            (bytes) => api.shellWrite(/** @type {string} */ (this.shellId), Array.from(bytes)),
            (error) => toast(error),
        );
    }

    /**
     * Opens a shell on the pane's session and streams it into the terminal.
     * @returns {Promise<void>} rejects with the error text of `shell_open`
     */
    async startShell() {
        const term = this.term;
        let ended = false;
        const channel = new Channel((/** @type {Uint8Array} */ bytes) => {
            if (bytes.length) {
                this.output.push(bytes);
            } else if (!ended) {
                ended = true;
                this.onEnd();
            }
        });
        this.channel = channel;
        const { cols, rows } = term;
        const shellId = await api.shellOpen(this.sessionId, cols, rows, channel);
        this.shellId = shellId;
        if (this.disposed) {
            // Closed while the shell was being opened: the new shell must not outlive it.
            void api.shellClose(shellId).catch(() => {});
            return;
        }
        if (term.cols !== cols || term.rows !== rows) {
            void api.shellResize(shellId, term.cols, term.rows).catch(() => {});
        }
        this.input.start();
    }

    /**
     * The shell is gone with its connection: the terminal keeps what it showed, says so on a
     * line of its own, and takes no more input. The pane stays until a new shell or a close.
     * @param {string} line
     */
    shellLost(line) {
        if (this.disposed) return;
        this.shellId = null;
        this.input.stop();
        this.channel?.close();
        this.channel = null;
        this.term.write(`\r\n\x1b[2m${line}\x1b[0m\r\n`);
    }

    /**
     * Shows a note over the terminal with one button; a second call replaces it.
     * @param {string} text
     * @param {string} label the button's text
     * @param {() => void} run what the button does
     */
    offer(text, label, run) {
        this.notice?.remove();
        const notice = document.createElement("div");
        notice.className = "term-notice";
        const span = document.createElement("span");
        span.textContent = text;
        const button = document.createElement("button");
        button.type = "button";
        button.className = "btn term-new-shell";
        button.textContent = label;
        button.addEventListener("click", run);
        notice.append(button, span);
        this.el.append(notice);
        this.notice = notice;
    }

    /**
     * Opens a new shell on a session in the same terminal, then types `line` into it.
     * @param {string} sessionId
     * @param {string} [line]
     * @returns {Promise<void>} rejects with the error of `shell_open`
     */
    async restart(sessionId, line) {
        if (this.disposed) return;
        this.sessionId = sessionId;
        this.input.stop();
        this.input = this.newInput();
        await this.startShell();
        if (this.disposed) return;
        this.notice?.remove();
        this.notice = null;
        if (line) await this.write(line);
    }

    /** Draws with WebGL where it is available; otherwise xterm.js keeps its default renderer. */
    loadWebgl() {
        /** @type {import("@xterm/addon-webgl").WebglAddon | undefined} */
        let webgl;
        try {
            webgl = new this.lib.WebglAddon();
            const addon = webgl;
            addon.onContextLoss(() => {
                addon.dispose();
                this.renderer = "dom";
            });
            this.term.loadAddon(webgl);
            this.renderer = "webgl";
        } catch {
            try {
                webgl?.dispose();
            } catch {
                // A renderer that failed half-way may not dispose cleanly; it draws nothing.
            }
            this.renderer = "dom";
        }
    }

    /** Sizes the terminal to its element; a hidden element (no width) is left alone. */
    fit() {
        if (this.disposed || !this.term.element || this.host.offsetWidth === 0) return;
        this.fitter.fit();
    }

    focus() {
        if (!this.disposed) this.term.focus();
    }

    /** @param {number} size */
    setFontSize(size) {
        if (this.disposed) return;
        this.term.options.fontSize = size;
        this.fit();
    }

    /**
     * Sends text to the shell as UTF-8 bytes, after everything written before it.
     * @param {string} text
     * @returns {Promise<void>} rejects with the error of `shell_write` after the pane has shown
     *   it in a toast
     */
    write(text) {
        return this.input.push(encoder.encode(text));
    }

    /** Ends the shell (if one was opened), the terminal and the element. Runs once. */
    dispose() {
        if (this.disposed) return;
        this.disposed = true;
        panes.delete(this);
        this.observer?.disconnect();
        this.channel?.close();
        this.output.stop();
        this.input.stop();
        this.unfocus?.();
        if (this.shellId) void api.shellClose(this.shellId).catch(() => {});
        this.term.dispose();
        this.el.remove();
    }
}
