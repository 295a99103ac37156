// This window's server tabs, as the shell and the sidebar use them. Until the tab strip exists
// a window holds no tabs: the home view is always shown, and a new session is ended again at
// once so that no connection is left over.
//
// Opening a tab goes through one replaceable opener owned by this module: `setTabOpener`
// swaps it and hands back the way to restore the previous one.

import { api } from "../foundation/api.js";

/**
 * @typedef {import("../foundation/api.js").Server} Server
 * @typedef {import("./connect.js").TabRef} TabRef
 * @typedef {(server: Server, sessionId: string, path?: string) => Promise<void>} TabOpener
 */

/** @type {TabOpener} */
async function endSession(_server, sessionId) {
    await api.sshDisconnect(sessionId).catch(() => {});
}

/** @type {TabOpener} */
let opener = endSession;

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
 * @param {string} _serverId
 * @returns {TabRef | undefined} this window's tab of that server
 */
export function findTab(_serverId) {
    return undefined;
}

/**
 * Shows a tab, or the home view for none.
 * @param {TabRef | undefined} _tab
 */
export function activateTab(_tab) {}

/** @returns {TabRef | undefined} the active tab */
export function activeTab() {
    return undefined;
}

/** Wires the tab strip and the window events that reach the tabs. */
export function wireTabs() {}

/** @param {Server} _server focus the server's tab and show the metrics panel */
export function showMetrics(_server) {}

/**
 * @param {Server} _server connect or focus, then show the server's OOM records
 * @returns {Promise<void>}
 */
export async function showOoms(_server) {}
