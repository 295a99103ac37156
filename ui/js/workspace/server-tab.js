// A server tab: one SSH session shown in one view, with the folder it shows, its toolbar, its
// metrics panel and its terminal drawer. The tab owns the session: `dispose` ends it.

import { api } from "../foundation/api.js";
import { escapeHtml, htmlToElement, qs } from "../foundation/dom.js";
import { tr } from "../foundation/i18n.js";
import { isMac } from "../foundation/lang.js";
import { baseName, joinPath, parentPath } from "../foundation/paths.js";
import { FileActions } from "../browser/file-actions.js";
import { FileList } from "../browser/file-list.js";
import { LOADING_DELAY_MS } from "../browser/list-model.js";
import { TabTransfers } from "../browser/tab-transfers.js";
import { takeCutTransfers, transfersLost } from "../browser/transfers.js";
import { guard, toast } from "../foundation/toast.js";
import {
    METRICS_EVENT,
    metricsState,
    renderMetricsPanel,
    startMetrics,
    stopMetrics,
} from "../insight/metrics.js";
import { reportConnectFailure } from "./connect.js";
import { Reconnector } from "./reconnect-rules.js";
import { ReconnectBar } from "./reconnect-view.js";
import { METRICS_PANEL_EVENT, metricsPanelOn, setMetricsPanel } from "./metrics-flag.js";
import {
    cdLine,
    crumbsHtml,
    drawerButtons,
    expandTilde,
    navDisabled,
    tabViewHtml,
} from "./server-tab-view.js";
import { startItemDrag } from "./cross-drag.js";
import { hostKeyStatusText } from "./host-key-rules.js";
import { showHostKeyChange } from "./host-key-view.js";
import { forwardChips } from "./forwards.js";
import { TerminalDrawer } from "./terminal-drawer.js";

/**
 * @typedef {import("../foundation/api.js").Server} Server
 * @typedef {import("../foundation/api.js").Listing} Listing
 * @typedef {import("../browser/list-model.js").ListRow} ListRow
 * @typedef {import("../browser/item-source.js").ItemSource} ItemSource
 * @typedef {import("../browser/item-source.js").DragMessage} DragMessage
 */

export class ServerTab {
    /**
     * Builds the tab's view (hidden until it is activated) and its drawer, and starts following
     * the metrics switch and readings.
     * @param {Server} server
     * @param {string} sessionId a session of that server; the tab ends it when disposed
     */
    constructor(server, sessionId) {
        this.server = server;
        this.sessionId = sessionId;
        /** closes this tab; set by the tab strip that holds it */
        this.requestClose = () => {};
        /** @type {HTMLElement | undefined} the changed-key review shown after failed retries */
        this.hostKeyView = undefined;
        /** the folder shown, as the last listing named it; empty until the first listing */
        this.cwd = "";
        /** the user's home folder, "/" until `fs_home` tells */
        this.home = "/";
        /** @type {string[]} folders to go back to, the last one first */
        this.hist = [];
        /** @type {string[]} folders to go forward to, the last one first */
        this.fwd = [];
        /** how the server was listed last: "sftp" or "shell" */
        this.backend = "sftp";
        /** @type {Listing | null} */
        this.listing = null;
        /** listings under way, for the loading bar */
        this.loads = 0;
        /** @type {Set<ReturnType<typeof setTimeout>>} the loading bar's pending timers */
        this.loadingTimers = new Set();
        this.disposed = false;

        this.view = htmlToElement(`<div class="view" hidden>${tabViewHtml(isMac)}</div>`);
        this.toolbar = qs(".toolbar", this.view);
        this.crumbsEl = qs(".crumbs", this.view);
        this.pathInput = /** @type {HTMLInputElement} */ (qs(".path-input", this.view));
        this.loadingEl = qs(".loading", this.view);
        this.panel = qs("aside.metrics", this.view);
        this.mBody = qs(".m-body", this.panel);

        this.term = new TerminalDrawer(sessionId, qs(".drawer", this.view), qs(".divider", this.view), () =>
            this.updateDrawerButtons(),
        );
        this.term.folder = () => this.cwd;

        /** @type {Reconnector | null} the retries while the session is lost */
        this.retries = null;
        /** the bar that says the connection is lost */
        this.lostBar = new ReconnectBar(qs(".mid", this.view), () => this.retries?.retryNow());
        this.onVisibility = () => this.retries?.visibilityChanged();

        /** the folder's rows, selection and keys */
        this.list = new FileList(this.view, this);
        /** the list's scrolling body, focused when the tab is */
        this.body = this.list.body;
        /** the actions on the folder and its rows: menus, open, rename, delete and the rest */
        this.actions = new FileActions(this);
        /** the clipboard, uploads, downloads, drops and dragging out */
        this.transfers = new TabTransfers(this);
        this.list.setActions({
            openRow: (row) => this.actions.openRow(row),
            openSelected: () => this.actions.openSelected(),
            menu: (x, y, row) => this.actions.menu(x, y, row),
            rename: () => this.actions.rename(),
            askDelete: () => this.actions.askDelete(),
            newFolder: () => this.actions.newFolder(false),
            duplicate: () => this.actions.duplicate(),
            copy: () => this.transfers.copy(false),
            cut: () => this.transfers.copy(true),
            paste: () => this.transfers.paste(),
            dragStart: () => {
                const rows = this.list.selected();
                startItemDrag(this.transfers.srcOf(rows), () => this.transfers.nativeDrag(rows));
            },
        });

        this.toolbar.addEventListener("click", (e) => this.toolbarClick(e));
        this.wirePathBar();

        this.onMetricsPanel = () => this.updateMetrics();
        /** @param {Event} e */
        this.onMetrics = (e) => {
            if (e instanceof CustomEvent && e.detail === server.id) this.updateMetrics();
        };
        window.addEventListener(METRICS_PANEL_EVENT, this.onMetricsPanel);
        window.addEventListener(METRICS_EVENT, this.onMetrics);
        this.updateMetrics();
        this.crumbs();
        void this.showHostKey();
    }

    /** Shows the session's host key (type and fingerprint) at the right of the status bar. */
    async showHostKey() {
        const el = qs(".hostkey-status", this.view);
        const sessionId = this.sessionId;
        try {
            const key = await api.sessionHostKey(sessionId);
            if (this.disposed || sessionId !== this.sessionId) return;
            el.textContent = hostKeyStatusText(key);
            el.title = tr("Sunucu anahtarı: {type} {fingerprint}", key);
        } catch {
            // A session that is gone has no key to show; the tab says so in other ways.
            el.textContent = "";
        }
    }

    /**
     * Opens the tab's first folder: the given path, else the home folder, else "/". Each
     * failure has shown its toast.
     * @param {string} [path]
     */
    async init(path) {
        void this.showForwards();
        const home = await guard(api.fsHome(this.sessionId));
        if (typeof home === "string" && home !== "") this.home = home;
        if (path && (await this.go(path, false))) return;
        if (!(await this.go(this.home, false))) await this.go("/", false);
    }

    /** Lists the session's local forwards in the status bar, a failed one marked with its error. */
    async showForwards() {
        if (!this.server.forwards?.length) return;
        const states = await api.sshForwards(this.sessionId).catch(() => null);
        if (!states || this.disposed) return;
        const el = qs(".forwards-status", this.view);
        el.innerHTML = forwardChips(states)
            .map((chip) => {
                const title = chip.error ? tr("Yönlendirme açılamadı: {error}", { error: chip.error }) : "";
                return (
                    `<span class="fwd${chip.error ? " failed" : ""}"${title ? ` title="${escapeHtml(title)}"` : ""}>` +
                    `${escapeHtml(chip.text)}</span>`
                );
            })
            .join("");
        el.hidden = states.length === 0;
    }

    /**
     * Shows a folder: the given listing or a fresh one. A failed listing has shown its toast
     * and changes nothing.
     * @param {string} path
     * @param {boolean} [record] remember the folder left in the back history
     * @param {Listing} [ready] a listing already made
     * @returns {Promise<boolean>} whether the folder is shown
     */
    async go(path, record = true, ready) {
        // A lost session lists nothing; the tab lists its folder again once it is back.
        if (this.isLost()) return false;
        const listing = ready ?? (await this.loading(guard(api.fsList(this.sessionId, path))));
        if (!listing || this.disposed) return false;
        const prev = this.cwd;
        if (record && prev !== "" && prev !== listing.path) {
            this.hist.push(prev);
            this.fwd = [];
        }
        this.cwd = listing.path;
        this.backend = listing.backend;
        this.listing = listing;
        this.list.show(listing, prev);
        this.crumbs();
        return true;
    }

    /** Goes to the enclosing folder, recording history. */
    up() {
        void this.go(parentPath(this.cwd));
    }

    back() {
        void this.histMove(this.hist, this.fwd);
    }

    forward() {
        void this.histMove(this.fwd, this.hist);
    }

    /**
     * The full path of a row: its name (a relative path for search results) below the folder.
     * @param {ListRow} row
     */
    remote(row) {
        return joinPath(this.cwd, row.name);
    }

    /** @returns {ListRow[]} the selected rows in display order, without the placeholder */
    selected() {
        return this.list.selected();
    }

    /**
     * Opens the folder holding a search result and puts the cursor on it.
     * @param {ListRow} row
     */
    async showInFolder(row) {
        const path = this.remote(row);
        if (!(await this.go(parentPath(path)))) return;
        const name = baseName(path);
        const at = this.list.rows.findIndex((r) => r.name === name);
        if (at >= 0) this.list.move(at, false);
    }

    /** Lists the shown folder again. */
    refresh() {
        if (this.cwd === "") return Promise.resolve(false);
        return this.go(this.cwd, false);
    }

    /**
     * Moves one step through the history: from one stack to the other, or back on failure.
     * @param {string[]} from
     * @param {string[]} to
     */
    async histMove(from, to) {
        const target = from.pop();
        if (target === undefined) return;
        const left = this.cwd;
        if (await this.go(target, false)) to.push(left);
        else from.push(target);
    }

    /**
     * Awaits a listing with the loading bar shown after a short delay, while any is under way.
     * @template T
     * @param {Promise<T>} promise
     * @returns {Promise<T>}
     */
    async loading(promise) {
        this.loads++;
        const timer = setTimeout(() => {
            this.loadingEl.hidden = false;
        }, LOADING_DELAY_MS);
        this.loadingTimers.add(timer);
        try {
            return await promise;
        } finally {
            clearTimeout(timer);
            this.loadingTimers.delete(timer);
            if (--this.loads === 0) this.loadingEl.hidden = true;
        }
    }

    /** Rebuilds the breadcrumbs and the history buttons from the folder and the stacks. */
    crumbs() {
        this.crumbsEl.innerHTML = crumbsHtml(this.cwd);
        const disabled = navDisabled(this);
        for (const act of /** @type {const} */ (["back", "fwd", "up"])) {
            const button = /** @type {HTMLButtonElement} */ (qs(`[data-act="${act}"]`, this.toolbar));
            button.disabled = disabled[act];
        }
    }

    /** Turns the path bar into a text field holding the folder. */
    editPath() {
        this.crumbsEl.hidden = true;
        this.pathInput.hidden = false;
        this.pathInput.value = this.cwd;
        this.pathInput.focus();
        this.pathInput.select();
    }

    /** Back from the text field to the breadcrumbs. */
    endEditPath() {
        this.pathInput.hidden = true;
        this.crumbsEl.hidden = false;
    }

    wirePathBar() {
        const bar = qs(".pathbar", this.view);
        bar.addEventListener("click", (e) => {
            const target = e.target instanceof Element ? e.target : null;
            const crumb = target?.closest("[data-path]");
            if (crumb instanceof HTMLElement) {
                void this.go(crumb.dataset.path ?? "/");
                return;
            }
            if (this.pathInput.hidden) this.editPath();
        });
        this.pathInput.addEventListener("keydown", (e) => {
            if (e.key === "Enter") {
                e.preventDefault();
                const text = expandTilde(this.pathInput.value.trim(), this.home);
                this.endEditPath();
                if (text !== "") void this.go(text).then(() => this.body.focus());
            } else if (e.key === "Escape") {
                e.preventDefault();
                this.endEditPath();
                this.body.focus();
            }
        });
        this.pathInput.addEventListener("blur", () => this.endEditPath());
    }

    /** @param {MouseEvent} e */
    toolbarClick(e) {
        const button = e.target instanceof Element ? e.target.closest("[data-act]") : null;
        if (!(button instanceof HTMLButtonElement) || button.disabled) return;
        switch (button.dataset.act) {
            case "back":
                this.back();
                break;
            case "fwd":
                this.forward();
                break;
            case "up":
                this.up();
                break;
            case "refresh":
                void this.refresh();
                break;
            case "mkdir":
                void this.actions.newFolder(false);
                break;
            case "upload":
                void this.transfers.pickUpload(false);
                break;
            case "term":
                this.termClick();
                break;
            case "logs":
                if (this.term.logsOn()) this.term.hide();
                else void this.showLogs().catch(() => {});
                break;
            case "metrics":
                setMetricsPanel(!metricsPanelOn());
                break;
        }
    }

    /** Hides the terminals when they are shown; otherwise opens them in the tab's folder. */
    termClick() {
        if (this.term.visible() && !this.term.logsOn()) {
            this.term.hide();
            return;
        }
        // A failed opening has shown its own toast.
        void Promise.resolve()
            .then(() => this.term.run(cdLine(this.cwd)))
            .catch(() => {})
            .finally(() => this.updateDrawerButtons());
    }

    /**
     * Opens the drawer's log view with the options (none: as it was).
     * @param {object} [options]
     */
    async showLogs(options) {
        try {
            await this.term.openLogs(options);
        } finally {
            this.updateDrawerButtons();
        }
    }

    updateDrawerButtons() {
        if (this.disposed) return;
        const active = drawerButtons({ visible: this.term.visible(), logsOn: this.term.logsOn() });
        qs('[data-act="term"]', this.toolbar).classList.toggle("active", active.term);
        qs('[data-act="logs"]', this.toolbar).classList.toggle("active", active.logs);
    }

    /** Shows or hides the metrics panel after the switch; draws it while the tab is shown. */
    updateMetrics() {
        const on = metricsPanelOn();
        this.panel.hidden = !on;
        qs('[data-act="metrics"]', this.toolbar).classList.toggle("active", on);
        if (on && !this.view.hidden) this.mBody.innerHTML = renderMetricsPanel(metricsState(this.server.id));
    }

    /**
     * The rows as the items a drag or the clipboard carries.
     * @param {readonly ListRow[]} rows
     */
    srcOf(rows) {
        return this.transfers.srcOf(rows);
    }

    /**
     * Drags rows out of the window to the desktop, as local copies.
     * @param {readonly ListRow[]} rows
     */
    nativeDrag(rows) {
        return this.transfers.nativeDrag(rows);
    }

    /**
     * A drag over the window at a point (CSS pixels) marks the drop target there.
     * @param {number} x
     * @param {number} y
     * @param {ItemSource} [src] the dragged remote items; none for desktop files
     */
    dragOver(x, y, src) {
        this.transfers.dragOver(x, y, src);
    }

    dragLeave() {
        this.transfers.dragLeave();
    }

    /**
     * Desktop files dropped at a point are uploaded into the folder there.
     * @param {string[]} paths
     * @param {number} x
     * @param {number} y
     */
    drop(paths, x, y) {
        return this.transfers.drop(paths, x, y);
    }

    /**
     * Remote items dropped from any tab of any window.
     * @param {DragMessage} message
     */
    dropRemote(message) {
        return this.transfers.dropRemote(message);
    }

    /** @returns {boolean} whether the tab's session is lost and not yet replaced */
    isLost() {
        return this.retries !== null;
    }

    /**
     * The session ended without being asked (the server went away or stopped answering): the
     * tab says so, and connects again by itself while its window is visible.
     * @param {string} reason
     */
    sessionLost(reason) {
        if (this.disposed || this.retries) return;
        this.term.sessionLost();
        transfersLost(this.sessionId);
        stopMetrics(this.server.id);
        this.view.classList.add("lost");
        const retries = new Reconnector({
            connect: () => this.connectAgain(),
            isHidden: () => document.visibilityState !== "visible",
            connected: (sessionId) => void this.reconnected(sessionId),
            stopped: (error) => void this.retriesStopped(error),
            changed: () => this.lostBar.update(),
        });
        this.retries = retries;
        document.addEventListener("visibilitychange", this.onVisibility);
        this.lostBar.show(reason, retries);
    }

    /**
     * The retries ended on an error that needs the user: a changed host key shows its review in
     * the tab (trusting it connects again); anything else is reported.
     * @param {unknown} error
     */
    async retriesStopped(error) {
        const shown = await showHostKeyChange(this.server, error, {
            mount: (el) => {
                this.hostKeyView?.remove();
                this.hostKeyView = el;
                this.lostBar.el.after(el);
            },
            close: () => this.requestClose(),
            reconnect: async () => {
                this.hostKeyView?.remove();
                this.hostKeyView = undefined;
                this.retries?.retryNow();
            },
        });
        if (!shown) reportConnectFailure(this.server, error, toast);
    }

    /** @returns {Promise<string>} a new session of the tab's server */
    async connectAgain() {
        const sessionId = await api.sshConnect(this.server.id);
        if (this.disposed) {
            void api.sshDisconnect(sessionId).catch(() => {});
            throw new Error("the tab was closed");
        }
        return sessionId;
    }

    /**
     * Connected again: everything of the tab moves to the new session, the folder is listed
     * again with its selection, the metrics poll resumes, the terminals offer new shells and
     * transfers cut by the loss offer to resume.
     * @param {string} sessionId
     */
    async reconnected(sessionId) {
        const old = this.sessionId;
        this.sessionId = sessionId;
        this.retries = null;
        document.removeEventListener("visibilitychange", this.onVisibility);
        this.lostBar.hide();
        // A review of a changed key is over once a connect succeeded (the recorded key is back).
        this.hostKeyView?.remove();
        this.hostKeyView = undefined;
        this.view.classList.remove("lost");
        startMetrics(this.server.id, sessionId);
        this.term.resume(sessionId);
        void this.showHostKey();
        for (const cut of takeCutTransfers(old)) {
            toast(tr("{name}: aktarım bağlantıyla kesildi", { name: cut.name }), false, {
                label: tr("Sürdür"),
                run: cut.resume,
            });
        }
        if (this.cwd === "") await this.init();
        else await this.refresh();
    }

    /** Called when the tab becomes the active one. */
    focus() {
        this.body.focus();
        this.list.render(true);
        this.updateMetrics();
    }

    /**
     * Ends the tab: its listeners and timers, its drawer (every shell and the log view), its
     * session, and its view. Errors of the disconnect are ignored: the session is gone either way.
     */
    dispose() {
        if (this.disposed) return;
        this.disposed = true;
        this.retries?.dispose();
        this.retries = null;
        document.removeEventListener("visibilitychange", this.onVisibility);
        this.lostBar.dispose();
        takeCutTransfers(this.sessionId);
        window.removeEventListener(METRICS_PANEL_EVENT, this.onMetricsPanel);
        window.removeEventListener(METRICS_EVENT, this.onMetrics);
        for (const timer of this.loadingTimers) clearTimeout(timer);
        this.loadingTimers.clear();
        this.list.dispose();
        this.term.dispose();
        void api.sshDisconnect(this.sessionId).catch(() => {});
        this.view.remove();
    }
}
