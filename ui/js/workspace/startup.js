// The start-up of a window's page: fills the static frame, relays settings changes made in
// other windows, installs the window-wide keys, loads the servers, and connects to the server
// named in the page address (windows opened for a server carry it).

import { listen } from "../ipc.js";
import { qs } from "../foundation/dom.js";
import { tr } from "../foundation/i18n.js";
import { icons } from "../foundation/icons.js";
import { isMac, uiLang } from "../foundation/lang.js";
import { SETTINGS_EVENT, SETTINGS_KEY } from "../foundation/settings.js";
import { installShortcuts } from "./keys.js";
import { connectServer, initSidebar, serverList } from "./sidebar.js";
import { openWindow } from "./windows.js";

/**
 * @typedef {import("../foundation/api.js").Server} Server
 * @typedef {import("./connect.js").TabRef} TabRef
 * @typedef {object} WorkspaceTabs this window's server tabs
 * @property {(serverId: string) => TabRef | undefined} findTab
 * @property {(tab: TabRef | undefined) => void} activateTab shows a tab, or the home view for none
 * @property {() => TabRef | undefined} activeTab
 * @property {(server: Server, sessionId: string, path?: string) => Promise<void>} openTab
 * @property {() => void} wireTabs wires the tab strip and the window events that reach the tabs
 * @property {(server: Server) => void} showMetrics focus the server's tab and show the metrics panel
 * @property {(server: Server) => Promise<void>} showOoms connect or focus, then show the OOM records
 * @typedef {object} WorkspaceParts the parts that plug into the shell; one left out does nothing
 * @property {WorkspaceTabs} tabs
 * @property {() => void} [openSettings] opens the settings dialog
 * @property {() => void} [startUpdates] starts the update flow
 * @property {() => void} [toggleHidden] flips the file browser's show-hidden-files switch
 */

/** @param {string} d */
const lineIcon = (d) =>
    `<svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true"><path d="${d}" fill="none" ` +
    `stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/></svg>`;

const DOWNLOAD_ICON = lineIcon("M8 2.5V10M4.5 6.5L8 10l3.5-3.5M3 13.5h10");
// A page with an arrow going into it: servers brought in from a file.
const IMPORT_ICON = lineIcon("M5.5 5V2.5h5l3 3v8h-8V11M10.5 2.5v3h3M1.5 8h6M5.5 6l2 2-2 2");
const GEAR_ICON = lineIcon(
    "M6.81 3.25L6.85 1.5L9.15 1.5L9.19 3.25A4.9 4.9 0 0 1 10.52 3.8L11.79 2.59L13.41 4.21L12.2 5.48" +
        "A4.9 4.9 0 0 1 12.75 6.81L14.5 6.85L14.5 9.15L12.75 9.19A4.9 4.9 0 0 1 12.2 10.52L13.41 11.79" +
        "L11.79 13.41L10.52 12.2A4.9 4.9 0 0 1 9.19 12.75L9.15 14.5L6.85 14.5L6.81 12.75A4.9 4.9 0 0 1 5.48 12.2" +
        "L4.21 13.41L2.59 11.79L3.8 10.52A4.9 4.9 0 0 1 3.25 9.19L1.5 9.15L1.5 6.85L3.25 6.81" +
        "A4.9 4.9 0 0 1 3.8 5.48L2.59 4.21L4.21 2.59L5.48 3.8A4.9 4.9 0 0 1 6.81 3.25zM10 8a2 2 0 1 1-4 0a2 2 0 1 1 4 0z",
);

/** @param {WorkspaceParts} parts */
function fillChrome(parts) {
    document.documentElement.lang = uiLang;
    const home = qs("#home-btn");
    home.textContent = tr("Sunucular");
    home.title = tr("Tüm sunucular");
    qs("#home h1").textContent = tr("Sunucular");

    const update = qs("#check-update");
    update.title = tr("Güncellemeleri denetle");
    update.innerHTML = DOWNLOAD_ICON;
    const settings = qs("#settings-btn");
    settings.title = tr("Ayarlar") + (isMac ? " (⌘,)" : " (Ctrl+,)");
    settings.innerHTML = GEAR_ICON;
    const importSsh = qs("#import-ssh");
    importSsh.title = tr("~/.ssh/config dosyasından içe aktar…");
    importSsh.innerHTML = IMPORT_ICON;
    const add = qs("#add-server");
    add.title = tr("Sunucu ekle");
    add.innerHTML = icons.plus;

    settings.addEventListener("click", () => parts.openSettings?.());
    listen("open-settings", () => parts.openSettings?.());
    home.addEventListener("click", () => parts.tabs.activateTab(undefined));
}

/** Another window changed the settings: this one re-reads them like after its own change. */
function relaySettings() {
    window.addEventListener("storage", (e) => {
        if (e.key === SETTINGS_KEY) window.dispatchEvent(new Event(SETTINGS_EVENT));
    });
}

/**
 * A new window for the active tab's server and folder; an empty one without a tab.
 * @param {WorkspaceTabs} tabs
 */
function newWindow(tabs) {
    const tab = tabs.activeTab();
    void openWindow(tab?.server.id, tab?.cwd || undefined);
}

/** Connects to the server named by the page address, when it is one of ours. */
function openFromAddress() {
    const query = new URLSearchParams(location.search);
    const id = query.get("server");
    const server = serverList().find((s) => s.id === id);
    if (server) void connectServer(server, query.get("path") ?? undefined);
}

/**
 * Runs the start-up sequence of this window's page.
 * @param {WorkspaceParts} parts
 */
export async function startWorkspace(parts) {
    const { tabs } = parts;
    fillChrome(parts);
    relaySettings();
    tabs.wireTabs();
    installShortcuts(isMac, {
        "new-window": () => newWindow(tabs),
        "toggle-hidden": () => parts.toggleHidden?.(),
        settings: () => parts.openSettings?.(),
    });
    parts.startUpdates?.();
    await initSidebar({
        connect: connectServer,
        showMetrics: (server) => tabs.showMetrics(server),
        showOoms: (server) => tabs.showOoms(server),
        tabs,
    });
    openFromAddress();
}
