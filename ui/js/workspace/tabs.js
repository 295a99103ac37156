// This window's server tabs: the tab list, the active tab, the tab strip, and the window
// events that reach the tabs. At most one tab per server (the connect flow sees to it).
//
// Opening a tab goes through one replaceable opener owned by this module: `setTabOpener`
// swaps it and hands back the way to restore the previous one.

import { listen } from "../ipc.js";
import { qs } from "../foundation/dom.js";
import { showMenu } from "../foundation/menu.js";
import { toast } from "../foundation/toast.js";
import { startMetrics, stopMetrics } from "../insight/metrics.js";
import { setMetricsPanel } from "./metrics-flag.js";
import { ServerTab } from "./server-tab.js";
import { installDragReceiver } from "./cross-drag.js";
import { connectServer, markActive } from "./sidebar.js";
import { askEditConflict } from "./edit-conflict.js";
import {
    HIDDEN_EVENT,
    editConflictOf,
    editSyncedText,
    editedPaths,
    sessionLostOf,
    setTabList,
    tabsShowing,
} from "./tab-events.js";
import { successorIndex, tabMenu, tabPress, tabStripHtml } from "./tab-strip.js";
import { openWindow } from "./windows.js";

export { setMetricsPanel } from "./metrics-flag.js";

/**
 * @typedef {import("../foundation/api.js").Server} Server
 * @typedef {import("./connect.js").TabRef} TabRef
 * @typedef {(server: Server, sessionId: string, path?: string) => Promise<void>} TabOpener
 */

/** @type {ServerTab[]} the open tabs, in the order they were opened */
const tabs = [];
// The comparison of folders offers the other tabs of this window.
setTabList(() => tabs);
/** @type {ServerTab | undefined} undefined while the home view is shown */
let active;

/**
 * Creates the tab, starts its metrics poll, shows it and lists its first folder.
 * @type {TabOpener}
 */
async function openServerTab(server, sessionId, path) {
    const tab = new ServerTab(server, sessionId);
    tab.requestClose = () => closeTab(tab);
    tabs.push(tab);
    startMetrics(server.id, sessionId);
    qs("#views").append(tab.view);
    activateTab(tab);
    await tab.init(path);
}

/** @type {TabOpener} */
let opener = openServerTab;

/**
 * Makes `open` the way server tabs are opened.
 * @param {TabOpener} open
 * @returns {() => void} puts the previous opener back
 */
export function setTabOpener(open) {
    const previous = opener;
    opener = open;
    return () => {
        opener = previous;
    };
}

/**
 * Opens a server tab on a new session and resolves when its first listing is done. A
 * rejection is shown to the user by the connect flow, which also ends the session when no
 * tab of the server holds it.
 * @type {TabOpener}
 */
export function openTab(server, sessionId, path) {
    return opener(server, sessionId, path);
}

/**
 * @param {string} serverId
 * @returns {ServerTab | undefined} this window's tab of that server
 */
export function findTab(serverId) {
    return tabs.find((t) => t.server.id === serverId);
}

/** @returns {ServerTab | undefined} the active tab */
export function activeTab() {
    return active;
}

/** @returns {readonly ServerTab[]} the open tabs in strip order */
export function openTabs() {
    return tabs;
}

/**
 * Shows a tab and hides the others, or shows the home view for none (or a tab that is not
 * open here).
 * @param {TabRef | undefined} tab
 */
export function activateTab(tab) {
    active = tabs.find((t) => t === tab);
    for (const t of tabs) t.view.hidden = t !== active;
    qs("#home").hidden = active !== undefined;
    renderTabStrip();
    active?.focus();
}

/**
 * Closes a tab: its metrics poll, its drawer and its session end. When it was the active one,
 * the tab that takes its place in the strip becomes active (or the home view).
 * @param {ServerTab} tab
 */
export function closeTab(tab) {
    const at = tabs.indexOf(tab);
    if (at < 0) return;
    tabs.splice(at, 1);
    stopMetrics(tab.server.id);
    tab.dispose();
    if (tab === active) activateTab(tabs[successorIndex(at, tabs.length)]);
    else renderTabStrip();
}

/** Rebuilds the tab strip and highlights the active tab's server in the sidebar. */
export function renderTabStrip() {
    const strip = qs("#tabs");
    strip.hidden = tabs.length === 0;
    strip.innerHTML = tabStripHtml(
        tabs.map((t) => t.server),
        active ? tabs.indexOf(active) : -1,
    );
    markActive(active?.server.id);
}

/**
 * @param {EventTarget | null} target
 * @returns {ServerTab | undefined} the tab whose strip element holds the target
 */
function tabAt(target) {
    const el = target instanceof Element ? target.closest(".tab") : null;
    return el instanceof HTMLElement ? tabs[Number(el.dataset.i)] : undefined;
}

/**
 * Opens a new window on the tab's server and folder; moving closes the tab here once the new
 * window exists (its page opens a session of its own).
 * @param {ServerTab} tab
 * @param {boolean} move
 */
async function toNewWindow(tab, move) {
    const created = await openWindow(tab.server.id, tab.cwd || undefined);
    if (created && move) closeTab(tab);
}

/** Wires the tab strip and the window events that reach the tabs. */
export function wireTabs() {
    const strip = qs("#tabs");
    // A press, not a click: the tab follows the button at once, and the middle button (which
    // has no click) closes.
    strip.addEventListener("mousedown", (e) => {
        const tab = tabAt(e.target);
        if (!tab) return;
        const onClose = e.target instanceof Element && e.target.closest("[data-close]") !== null;
        const press = tabPress(e.button, onClose);
        if (press === "ignore") return;
        e.preventDefault();
        if (press === "close") closeTab(tab);
        else activateTab(tab);
    });
    strip.addEventListener("contextmenu", (e) => {
        const tab = tabAt(e.target);
        if (!tab) return;
        e.preventDefault();
        showMenu(
            e.clientX,
            e.clientY,
            tabMenu({
                move: () => void toNewWindow(tab, true),
                copy: () => void toNewWindow(tab, false),
                close: () => closeTab(tab),
            }),
        );
    });

    listen("fs-changed", (payload) => {
        for (const tab of tabsShowing(tabs, payload)) void tab.refresh();
    });
    // A session of this window's tabs ended by itself: the tab shows it and connects again.
    listen("session-lost", (payload) => {
        const lost = sessionLostOf(payload);
        if (!lost) return;
        for (const tab of tabs) if (tab.sessionId === lost.sessionId) tab.sessionLost(lost.reason);
    });
    listen("edit-synced", (payload) => {
        const text = editSyncedText(payload, editedPaths);
        if (text !== null) toast(text);
    });
    // A save of a file this window edits met a change on the server: nothing was uploaded.
    listen("edit-conflict", (payload) => {
        const conflict = editConflictOf(
            payload,
            editedPaths,
            tabs.map((t) => t.sessionId),
        );
        if (conflict) askEditConflict(conflict);
    });
    window.addEventListener(HIDDEN_EVENT, () => {
        for (const tab of tabs) void tab.refresh();
    });
    installDragReceiver({
        activeTab: () => active,
        activeIndex: () => (active ? tabs.indexOf(active) : -1),
        activateIndex: (index) => activateTab(tabs[index]),
        strip: () => qs("#tabs"),
    });
}

/**
 * The sidebar's mini bars were clicked: the server's tab, if it has one here, comes to the
 * front with the metrics panel shown.
 * @param {Server} server
 */
export function showMetrics(server) {
    const tab = findTab(server.id);
    if (!tab) return;
    activateTab(tab);
    setMetricsPanel(true);
}

/**
 * The sidebar's OOM badge was clicked: connect (or come to the server's tab), then show the
 * kernel log with only the out-of-memory lines.
 * @param {Server} server
 * @returns {Promise<void>}
 */
export async function showOoms(server) {
    await connectServer(server);
    const tab = findTab(server.id);
    if (tab) await tab.showLogs({ source: "kernel", oomOnly: true }).catch(() => {});
}
