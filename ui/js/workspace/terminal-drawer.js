// The terminal drawer at the bottom of a server tab: a strip of terminal tabs ("Terminal {n}"),
// each holding panes side by side, and the slot of the tab's log view. It can be hidden and
// shown without ending its shells, resized with the divider above it, and driven by keys.

import { escapeHtml, htmlToElement } from "../foundation/dom.js";
import { tr } from "../foundation/i18n.js";
import { icons } from "../foundation/icons.js";
import { isMac } from "../foundation/lang.js";
import { pageStorage } from "../foundation/settings.js";
import { toast } from "../foundation/toast.js";
import {
    dividerHeight,
    drawerShortcut,
    shortcutPrefix,
    storedTermHeight,
    storeTermHeight,
    stripHtml,
    successor,
} from "./terminal-layout.js";
import { cdLine } from "./server-tab-view.js";
import { TerminalPane } from "./terminal-pane.js";
import { loadTerminalLib } from "./xterm-lib.js";

/**
 * @typedef {object} LogViewLike what the drawer needs of the tab's log view
 * @property {HTMLElement} el
 * @property {string} sid the session it reads through
 * @property {(options?: object) => unknown} open
 * @property {() => void} activate
 * @property {() => void} dispose
 * @typedef {(sessionId: string, onKey: (event: KeyboardEvent) => boolean,
 *   runInNewTab: (text: string) => void) => LogViewLike} LogViewFactory
 */

/** @type {LogViewFactory | null} */
let logViewFactory = null;

/**
 * Makes `factory` the way drawers create their log view. Until one is set, `openLogs` does
 * nothing.
 * @param {LogViewFactory | null} factory
 */
export function setLogViewFactory(factory) {
    logViewFactory = factory;
}

/** @param {unknown} _error already shown by the pane that failed */
const swallow = (_error) => {};

/** One terminal tab of the drawer: panes side by side. */
export class TerminalGroup {
    /** @param {number} n its number, "Terminal {n}" */
    constructor(n) {
        this.n = n;
        /** @type {TerminalPane[]} left to right */
        this.panes = [];
        /** @type {HTMLDivElement} */
        this.el = document.createElement("div");
        this.el.className = "term-group";
    }

    fit() {
        for (const pane of this.panes) pane.fit();
    }
}

export class TerminalDrawer {
    /**
     * @param {string} sessionId the tab's session; every pane opens its shell on it
     * @param {HTMLElement} drawer the element the drawer fills
     * @param {HTMLElement} divider the bar above it that resizes it
     * @param {() => void} [onToggle] runs whenever what the drawer shows changes
     */
    constructor(sessionId, drawer, divider, onToggle = () => {}) {
        this.sessionId = sessionId;
        this.drawer = drawer;
        this.divider = divider;
        this.onToggle = onToggle;
        /** @type {TerminalGroup[]} in creation order */
        this.groups = [];
        /** @type {TerminalGroup | null} */
        this.group = null;
        /** @type {TerminalPane | null} the pane typed commands go to */
        this.pane = null;
        /** @type {Promise<void> | null} set while a group exists or the first one is made */
        this.ready = null;
        this.seq = 0;
        /** @type {LogViewLike | null} */
        this.logs = null;
        this.logsSel = false;
        this.disposed = false;
        /** @type {(() => void) | null} ends a divider drag in progress without storing its height */
        this.stopDrag = null;
        /** the session is lost: a shell that ends now ended with it, and its pane stays */
        this.lost = false;
        /** @type {Set<TerminalPane>} panes whose shell ended with the lost session */
        this.orphans = new Set();
        /** @type {() => string} the folder a new shell starts in (the tab's) */
        this.folder = () => "";

        const k = shortcutPrefix(isMac);
        /** @param {string} t @param {string} title @param {string} icon */
        const button = (t, title, icon) =>
            `<button type="button" class="icon-btn term-btn" data-t="${t}" title="${escapeHtml(title)}">${icon}</button>`;
        drawer.classList.add("term-drawer");
        divider.classList.add("term-divider");
        drawer.replaceChildren(
            htmlToElement(
                `<div class="term-bar"><div class="term-tabs"></div><div class="term-btns">` +
                    button("new", tr("Yeni terminal ({k}T)", { k }), icons.plus) +
                    button("split", tr("Sağa böl ({k}D)", { k }), icons.split) +
                    button("close", tr("Terminali kapat ({k}W)", { k }), icons.trash) +
                    button("hide", tr("Gizle"), icons.close) +
                    `</div></div>`,
            ),
            htmlToElement(`<div class="term-body"></div>`),
        );
        /** @type {HTMLElement} */
        this.tabsEl = /** @type {HTMLElement} */ (drawer.querySelector(".term-tabs"));
        /** @type {HTMLElement} */
        this.body = /** @type {HTMLElement} */ (drawer.querySelector(".term-body"));
        drawer.hidden = true;
        divider.hidden = true;
        this.setHeight(storedTermHeight(pageStorage()));

        /** @type {(() => void)[]} undo the listeners this drawer installed */
        this.unlisten = [];
        this.listen(divider, "pointerdown", (e) => this.dragDivider(/** @type {PointerEvent} */ (e)));
        this.listen(drawer.querySelector(".term-bar"), "click", (e) => this.barClick(e));
    }

    /**
     * @param {EventTarget | null} target
     * @param {string} type
     * @param {(event: Event) => void} handler
     */
    listen(target, type, handler) {
        if (!target) return;
        target.addEventListener(type, handler);
        this.unlisten.push(() => target.removeEventListener(type, handler));
    }

    /** @param {number} height */
    setHeight(height) {
        this.drawer.style.height = `${height}px`;
    }

    /** @returns {boolean} the drawer is shown */
    visible() {
        return !this.drawer.hidden;
    }

    /** @returns {boolean} the drawer is shown with its log view selected */
    logsOn() {
        return this.visible() && this.logsSel;
    }

    /** Hides the drawer; its shells keep running. */
    hide() {
        this.drawer.hidden = true;
        this.divider.hidden = true;
        this.onToggle();
    }

    /** Shows the drawer at the stored height (a height dragged in another tab applies). */
    reveal() {
        this.drawer.hidden = false;
        this.divider.hidden = false;
        this.setHeight(storedTermHeight(pageStorage()));
    }

    /**
     * Shows the drawer, making the first terminal when there is none. Concurrent calls share
     * that first terminal.
     * @returns {Promise<void>} rejects when the first terminal could not be opened (the drawer
     *   is hidden again and the pane has shown the error)
     */
    async show() {
        this.reveal();
        this.onToggle();
        if (!this.ready) {
            const first = this.addGroup();
            this.ready = first;
            try {
                await first;
            } catch (error) {
                if (this.ready === first) this.ready = null;
                this.hide();
                throw error;
            }
        } else {
            await this.ready;
        }
        this.group?.fit();
        this.pane?.focus();
    }

    /** Opens a new terminal tab with one pane and selects it. */
    async addGroup() {
        this.ready ??= Promise.resolve();
        const group = new TerminalGroup(++this.seq);
        this.groups.push(group);
        this.body.append(group.el);
        this.select(group);
        await this.addPane(group);
    }

    /** Adds a pane at the right of the selected terminal tab (a new tab when there is none). */
    async split() {
        if (!this.group) await this.addGroup();
        else await this.addPane(this.group);
    }

    /**
     * @param {TerminalGroup} group
     * @returns {Promise<void>} rejects with the error of `shell_open`, after a toast
     */
    async addPane(group) {
        /** @type {TerminalPane} */
        let pane;
        try {
            pane = new TerminalPane(this.sessionId, await loadTerminalLib());
        } catch (error) {
            toast(error);
            if (!group.panes.length) this.dropGroup(group);
            throw error;
        }
        if (this.disposed || !this.groups.includes(group)) {
            pane.dispose();
            throw new Error("the terminal was closed");
        }
        group.panes.push(pane);
        group.el.append(pane.el);
        this.pane = pane;
        this.renderStrip();
        try {
            await pane.open(
                () => (this.lost ? this.shellLost(pane) : this.close(pane)),
                () => {
                    if (!pane.disposed) this.pane = pane;
                },
                (e) => this.key(e),
            );
        } catch (error) {
            if (!pane.disposed) {
                toast(error);
                this.close(pane);
            }
            throw error;
        }
        if (pane.disposed) return;
        group.fit();
        pane.focus();
    }

    /** The tab's session is gone: the shells that end from now on ended with it. */
    sessionLost() {
        this.lost = true;
    }

    /**
     * A shell ended with its session: its pane says so and waits for the new session.
     * @param {TerminalPane} pane
     */
    shellLost(pane) {
        this.orphans.add(pane);
        pane.shellLost(tr("Kabuk bağlantıyla birlikte sona erdi."));
    }

    /**
     * The tab is connected again on a new session: a pane attached to a multiplexer session
     * attaches again at once; every other pane whose shell ended offers a new one in the tab's
     * folder.
     * @param {string} sessionId
     */
    resume(sessionId) {
        this.sessionId = sessionId;
        this.lost = false;
        if (this.logs) this.logs.sid = sessionId;
        const orphans = [...this.orphans];
        this.orphans.clear();
        for (const pane of orphans) {
            if (pane.disposed) continue;
            const renew = () => {
                pane.restart(
                    this.sessionId,
                    pane.startLine ? `${pane.startLine}\n` : cdLine(this.folder()),
                ).then(
                    () => {
                        if (pane === this.pane) pane.focus();
                    },
                    (error) => toast(error),
                );
            };
            if (pane.startLine) renew();
            else pane.offer(tr("Kabuk sona erdi."), tr("Yeni kabuk"), renew);
        }
    }

    /**
     * Closes a pane. When that leaves no terminal but a log view, or the log view was shown, the
     * log view is shown.
     * @param {TerminalPane} pane
     */
    close(pane) {
        const wasLogs = this.logsSel;
        this.closePane(pane);
        if (this.logs && (wasLogs || !this.groups.length)) this.selectLogs();
    }

    /** @param {TerminalPane} pane */
    closePane(pane) {
        this.orphans.delete(pane);
        const group = this.groups.find((g) => g.panes.includes(pane));
        if (!group) return;
        const at = group.panes.indexOf(pane);
        group.panes.splice(at, 1);
        pane.dispose();
        if (group.panes.length) {
            if (this.pane === pane) {
                this.pane = successor(group.panes, at) ?? null;
                this.pane?.focus();
            }
            group.fit();
            this.renderStrip();
            return;
        }
        this.dropGroup(group);
    }

    /**
     * Removes an empty terminal tab and chooses what the drawer shows next.
     * @param {TerminalGroup} group
     */
    dropGroup(group) {
        const at = this.groups.indexOf(group);
        if (at < 0) return;
        this.groups.splice(at, 1);
        group.el.remove();
        if (!this.groups.length) {
            this.group = null;
            this.pane = null;
            this.ready = null;
            this.renderStrip();
            if (!this.logs) this.hide();
            return;
        }
        if (this.group === group) {
            this.select(/** @type {TerminalGroup} */ (successor(this.groups, at)));
            return;
        }
        this.renderStrip();
    }

    /** @param {TerminalGroup} group */
    select(group) {
        this.group = group;
        this.logsSel = false;
        if (this.logs) this.logs.el.hidden = true;
        for (const g of this.groups) g.el.hidden = g !== group;
        this.renderStrip();
        this.pane = group.panes[group.panes.length - 1] ?? null;
        group.fit();
        this.pane?.focus();
        this.onToggle();
    }

    /**
     * Shows the log view, creating it on first use; `options` (a source to open) reach it
     * when given or when it is new. Does nothing while no log view kind is registered.
     * @param {object} [options]
     * @returns {Promise<void>} settles when the log view has opened what it was given
     */
    async openLogs(options) {
        const factory = logViewFactory;
        if (!factory) return;
        this.reveal();
        const created = !this.logs;
        if (!this.logs) {
            this.logs = factory(
                this.sessionId,
                (e) => this.key(e),
                (text) => void this.runInNewTab(text).catch(swallow),
            );
            this.body.append(this.logs.el);
        }
        const logs = this.logs;
        const opened = options || created ? logs.open(options ?? {}) : undefined;
        this.selectLogs();
        await opened;
    }

    selectLogs() {
        const logs = this.logs;
        if (!logs) return;
        this.logsSel = true;
        for (const g of this.groups) g.el.hidden = true;
        logs.el.hidden = false;
        this.renderStrip();
        this.onToggle();
        logs.activate();
        logs.el.focus();
    }

    closeLogs() {
        this.logs?.dispose();
        this.logs = null;
        this.logsSel = false;
        if (this.group) {
            this.select(this.group);
        } else {
            this.renderStrip();
            this.hide();
        }
    }

    renderStrip() {
        const strip = this.groups.map((g) => ({ n: g.n, panes: g.panes.length }));
        const selected = this.group ? this.groups.indexOf(this.group) : -1;
        this.tabsEl.innerHTML = stripHtml(strip, selected, { exists: !!this.logs, selected: this.logsSel });
    }

    /**
     * The drawer's shortcuts, for every pane and the log view: Ctrl+Shift+D splits (not while
     * the log view is shown), +T adds a terminal tab, +W closes the log view or the current
     * pane (Command instead of Ctrl+Shift on a Mac).
     * @param {KeyboardEvent} e
     * @returns {boolean} false when the key was handled here and must not reach the terminal
     */
    key(e) {
        const action = drawerShortcut(e, isMac);
        if (!action) return true;
        e.preventDefault();
        if (action === "split") {
            if (!this.logsSel) void this.split().catch(swallow);
        } else if (action === "new") {
            void this.addGroup().catch(swallow);
        } else if (this.logsSel) {
            this.closeLogs();
        } else if (this.pane) {
            this.close(this.pane);
        }
        return false;
    }

    /**
     * Types text into the current terminal, showing the drawer and making the first terminal
     * when needed.
     * @param {string} text
     */
    async run(text) {
        await this.show();
        if (this.logsSel && this.group) this.select(this.group);
        await this.pane?.write(text);
    }

    /**
     * Runs a command line in a new terminal tab.
     * @param {string} text
     */
    async runInNewTab(text) {
        this.reveal();
        await this.addGroup();
        if (this.pane) this.pane.startLine = text;
        await this.pane?.write(`${text}\n`);
    }

    /** @param {Event} e */
    barClick(e) {
        if (!(e.target instanceof Element)) return;
        const tab = e.target.closest(".term-tab");
        if (tab instanceof HTMLElement) {
            if (tab.dataset.l !== undefined) this.selectLogs();
            else {
                const group = this.groups[Number(tab.dataset.g)];
                if (group) this.select(group);
            }
            return;
        }
        const button = e.target.closest("[data-t]");
        if (!(button instanceof HTMLElement)) return;
        switch (button.dataset.t) {
            case "new":
                void this.addGroup().catch(swallow);
                break;
            case "split":
                if (!this.logsSel) void this.split().catch(swallow);
                break;
            case "close":
                if (this.logsSel) this.closeLogs();
                else if (this.pane) this.close(this.pane);
                break;
            case "hide":
                this.hide();
                break;
        }
    }

    /** @param {PointerEvent} e */
    dragDivider(e) {
        e.preventDefault();
        const startY = e.clientY;
        const startHeight = this.drawer.getBoundingClientRect().height;
        const view = this.drawer.parentElement;
        const viewHeight = view ? view.getBoundingClientRect().height : window.innerHeight;
        /** @param {PointerEvent} m */
        const move = (m) => this.setHeight(dividerHeight(startHeight, startY, m.clientY, viewHeight));
        const up = () => {
            stop();
            storeTermHeight(pageStorage(), this.drawer.getBoundingClientRect().height);
        };
        const stop = () => {
            window.removeEventListener("pointermove", move);
            window.removeEventListener("pointerup", up);
            this.stopDrag = null;
        };
        window.addEventListener("pointermove", move);
        window.addEventListener("pointerup", up);
        this.stopDrag = stop;
    }

    /** Ends every shell and the log view and releases the drawer's listeners. */
    dispose() {
        if (this.disposed) return;
        this.disposed = true;
        this.stopDrag?.();
        this.logs?.dispose();
        this.logs = null;
        for (const group of this.groups) for (const pane of group.panes) pane.dispose();
        this.groups = [];
        this.group = null;
        this.pane = null;
        for (const undo of this.unlisten.splice(0)) undo();
    }
}
