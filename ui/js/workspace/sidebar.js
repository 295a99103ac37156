// The sidebar's server list and the home view's cards: this window's list of servers, their
// probed status, the servers being connected, and the connect and delete flows.

import { api } from "../foundation/api.js";
import { qs } from "../foundation/dom.js";
import { tr } from "../foundation/i18n.js";
import { showMenu } from "../foundation/menu.js";
import { confirmDanger } from "../foundation/modal.js";
import { guard, toast } from "../foundation/toast.js";
import { METRICS_EVENT, metricsState } from "../insight/metrics.js";
import { connectServerFlow } from "./connect.js";
import { showHostKeyDialog } from "./host-key-view.js";
import { openServerEditor } from "./editor.js";
import { clickAction, homeCardsHtml, miniBars, serverListHtml } from "./sidebar-view.js";
import { openSshImport } from "./ssh-import.js";
import { createStatusBook } from "./status-book.js";
import { openWindow } from "./windows.js";

/**
 * @typedef {import("../foundation/api.js").Server} Server
 * @typedef {import("./connect.js").TabRef} TabRef
 * @typedef {import("./sidebar-view.js").StatusEntry} StatusEntry
 * @typedef {import("./sidebar-view.js").ServerView} ServerView
 * @typedef {object} SidebarTabs what the sidebar asks of this window's server tabs
 * @property {(serverId: string) => TabRef | undefined} findTab this window's tab of a server
 * @property {(tab: TabRef) => void} activateTab
 * @property {(server: Server, sessionId: string, path?: string) => Promise<void>} openTab opens a
 *   tab on a new session; resolves when its first listing is done
 * @typedef {object} SidebarParts what the sidebar's clicks reach beyond the sidebar
 * @property {(server: Server, path?: string) => Promise<void>} connect
 * @property {(server: Server) => void} showMetrics
 * @property {(server: Server) => void | Promise<void>} showOoms
 * @property {SidebarTabs} tabs
 */

/** @type {Server[]} */
let servers = [];
const statuses = createStatusBook({ fetch: (id) => api.serverStatus(id), changed: () => renderServerList() });
/** @type {Set<string>} */
const connecting = new Set();
/** @type {string | undefined} */
let activeId;
/** @type {SidebarParts | undefined} given once by `initSidebar` */
let parts;

/** @returns {SidebarParts} */
function wired() {
    if (!parts) throw new Error("the sidebar is used before initSidebar");
    return parts;
}

/** @returns {readonly Server[]} the servers of this window, in catalogue order */
export function serverList() {
    return servers;
}

/** @param {string} id */
const findServer = (id) => servers.find((s) => s.id === id);

/** @returns {ServerView[]} */
function views() {
    return servers.map((server) => ({
        server,
        status: statuses.get(server.id),
        connecting: connecting.has(server.id),
        active: server.id === activeId,
        metrics: metricsState(server.id),
    }));
}

/** The markup each container was last given. @type {WeakMap<Element, string>} */
const rendered = new WeakMap();

/**
 * Gives `container` the markup unless it has it already: a status update that changes nothing
 * must not replace the buttons under a pointer that is pressing one (the press and the release
 * would land on different elements, and the click would be lost).
 * @param {Element} container
 * @param {string} html
 */
function setMarkup(container, html) {
    if (rendered.get(container) === html) return;
    container.innerHTML = html;
    rendered.set(container, html);
}

/**
 * Rebuilds the list and the cards from the state. A server item or card that had the focus
 * gets it back, so keyboard users keep their place across status updates.
 */
export function renderServerList() {
    const list = qs("#server-list");
    const cards = qs("#home-cards");
    const active = document.activeElement;
    const focused = active instanceof HTMLElement && active.matches("[data-id]") ? active : null;
    const focusedId = focused?.dataset.id;
    const focusedIn = focused?.parentElement;

    const all = views();
    setMarkup(list, serverListHtml(all));
    setMarkup(cards, homeCardsHtml(all));

    if (focusedIn) {
        for (const el of focusedIn.querySelectorAll("[data-id]")) {
            if (el instanceof HTMLElement && el.dataset.id === focusedId) el.focus();
        }
    }
}

/** Redraws the mini bars of polled servers in place. */
function redrawMiniBars() {
    rendered.delete(qs("#server-list")); // no longer the markup it was given
    for (const item of document.querySelectorAll("#server-list .srv.m")) {
        const bars = item.querySelector("[data-m]");
        const id = item instanceof HTMLElement ? item.dataset.id : undefined;
        if (bars && id !== undefined) bars.innerHTML = miniBars(metricsState(id));
    }
}

/**
 * Probes a server's reachability and OOM count; a failed call counts as offline with its
 * error kept for the card's tooltip. When probes of a server overlap, the latest one's answer
 * is the one kept.
 * @param {string} id
 * @returns {Promise<void>}
 */
export function probeStatus(id) {
    return statuses.probe(id);
}

/**
 * @param {string} id
 * @param {boolean} on
 */
export function markConnecting(id, on) {
    if (on) connecting.add(id);
    else connecting.delete(id);
    renderServerList();
}

/** @param {string | undefined} id the server of the active tab; undefined for the home view */
export function markActive(id) {
    activeId = id;
    renderServerList();
}

/**
 * Puts a saved record into the list (in place of the record with its id, or at the end) and
 * probes it.
 * @param {Server} saved
 */
function storeSaved(saved) {
    const at = servers.findIndex((s) => s.id === saved.id);
    if (at >= 0) servers[at] = saved;
    else servers.push(saved);
    void probeStatus(saved.id);
}

/**
 * Appends the servers an import added to the list and probes each.
 * @param {Server[]} added
 */
function storeImported(added) {
    for (const server of added) storeSaved(server);
    renderServerList();
}

/**
 * Asks, then deletes the server from the catalogue and from this window's list. An open tab
 * of the server stays open.
 * @param {Server} server
 */
export async function deleteServer(server) {
    const sure = await confirmDanger(tr('"{name}" sunucusu silinsin mi?', { name: server.name }), tr("Sil"));
    if (!sure) return;
    if ((await guard(api.serversDelete(server.id))) === undefined) return;
    servers = servers.filter((s) => s.id !== server.id);
    statuses.forget(server.id);
    renderServerList();
}

/**
 * Connects to a server and opens its tab, or activates the tab it already has. A second
 * call while the first connect is under way does nothing.
 * @param {Server} server
 * @param {string} [path] the folder the new tab opens at
 * @returns {Promise<void>} settles when the new tab has finished its first listing
 */
export function connectServer(server, path) {
    const { tabs } = wired();
    return connectServerFlow(server, path, {
        findTab: (id) => tabs.findTab(id),
        activateTab: (tab) => tabs.activateTab(tab),
        isConnecting: (id) => connecting.has(id),
        markConnecting,
        sshConnect: (id) => api.sshConnect(id),
        sshDisconnect: (sessionId) => api.sshDisconnect(sessionId),
        openTab: (s, sessionId, p) => tabs.openTab(s, sessionId, p),
        toast: (message) => void toast(message),
        reviewHostKey: (s, error, retry) => showHostKeyDialog(s, error, retry),
        guard,
    });
}

/**
 * @param {Element} target
 * @returns {Server | undefined} the server whose item or card holds the target
 */
function serverAt(target) {
    const holder = target.closest("[data-id]");
    const id = holder instanceof HTMLElement ? holder.dataset.id : undefined;
    return id === undefined ? undefined : findServer(id);
}

/** @param {Element} target */
function act(target) {
    const server = serverAt(target);
    const action = clickAction(target, server !== undefined);
    if (action === "add") {
        openServerEditor(undefined, storeSaved, servers);
        return;
    }
    // Every other action is about the server whose item or card was clicked.
    if (!server) return;
    switch (action) {
        case "edit":
            openServerEditor(server, storeSaved, servers);
            break;
        case "delete":
            void deleteServer(server);
            break;
        case "metrics":
            wired().showMetrics(server);
            break;
        case "oom":
            void wired().showOoms(server);
            break;
        case "connect":
            void wired().connect(server);
            break;
    }
}

/** @param {HTMLElement} container the list or the cards */
function wire(container) {
    container.addEventListener("click", (e) => {
        if (e.target instanceof Element) act(e.target);
    });
    container.addEventListener("keydown", (e) => {
        const target = e.target;
        if (e.key !== "Enter" || !(target instanceof HTMLElement)) return;
        if (!target.matches("[data-id]") || target.closest("button")) return;
        e.preventDefault();
        act(target);
    });
    container.addEventListener("contextmenu", (e) => {
        const server = e.target instanceof Element ? serverAt(e.target) : undefined;
        if (!server) return;
        e.preventDefault();
        showMenu(e.clientX, e.clientY, [
            { label: tr("Bağlan"), action: () => void wired().connect(server) },
            { label: tr("Yeni pencerede bağlan"), action: () => void openWindow(server.id) },
            "-",
            { label: tr("Düzenle…"), action: () => openServerEditor(server, storeSaved, servers) },
            { label: tr("Sil"), action: () => void deleteServer(server) },
        ]);
    });
}

/**
 * Wires the add button, the list and the cards, loads the servers, shows them and starts a
 * status probe of each (not awaited).
 * @param {SidebarParts} given
 * @returns {Promise<void>} resolves once the list is loaded and shown
 */
export async function initSidebar(given) {
    parts = given;
    qs("#add-server").addEventListener("click", () => openServerEditor(undefined, storeSaved, servers));
    qs("#import-ssh").addEventListener("click", () => void openSshImport(servers, storeImported));
    wire(qs("#server-list"));
    wire(qs("#home-cards"));
    window.addEventListener(METRICS_EVENT, redrawMiniBars);
    servers = (await guard(api.serversList())) ?? [];
    renderServerList();
    for (const server of servers) void probeStatus(server.id);
}
