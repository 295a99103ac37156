// The connect flow behind a click on a server: show its tab when it has one, otherwise connect
// and open a tab on the new session. Pure: the backend calls, the tabs and the toasts are
// parameters.

import { tr } from "../foundation/i18n.js";

/**
 * @typedef {import("../foundation/api.js").Server} Server
 * @typedef {{ server: Server, cwd: string }} TabRef what the connect flow and the shell know of a
 *   server tab: its server and the folder it shows
 * @typedef {object} ConnectDeps
 * @property {(serverId: string) => TabRef | undefined} findTab this window's tab of a server
 * @property {(tab: TabRef) => void} activateTab
 * @property {(serverId: string) => boolean} isConnecting
 * @property {(serverId: string, on: boolean) => void} markConnecting
 * @property {(serverId: string) => Promise<string>} sshConnect resolves with the new session id
 * @property {(sessionId: string) => Promise<unknown>} sshDisconnect
 * @property {(server: Server, sessionId: string, path?: string) => Promise<void>} openTab
 * @property {(message: string) => void} toast
 * @property {(server: Server, error: string, retry: () => Promise<void>) => Promise<boolean>} reviewHostKey
 *   shows a refused changed host key for review (resolves true), or does nothing (false)
 * @property {(promise: Promise<boolean>) => Promise<boolean | undefined>} guard toasts a rejection
 */

/**
 * Activates the server's tab, or connects and opens one; a second call while the first
 * connect is under way does nothing. A connect refused for a changed host key is shown by
 * `reviewHostKey`, whose trust connects again; any other failed connect is shown as
 * "{name}: {error}". A tab
 * that fails to open is shown through `guard`, and its session is ended unless a tab of the
 * server holds it after all, so no connection is left without a tab.
 * @param {Server} server
 * @param {string | undefined} path the folder the new tab opens at
 * @param {ConnectDeps} deps
 * @returns {Promise<void>} settles when the new tab has finished its first listing, or failed
 */
export async function connectServerFlow(server, path, deps) {
    const tab = deps.findTab(server.id);
    if (tab) {
        deps.activateTab(tab);
        return;
    }
    if (deps.isConnecting(server.id)) return;
    deps.markConnecting(server.id, true);
    /** @type {string} */
    let sessionId;
    try {
        sessionId = await deps.sshConnect(server.id);
    } catch (reason) {
        deps.markConnecting(server.id, false);
        const retry = () => connectServerFlow(server, path, deps);
        if (await deps.reviewHostKey(server, String(reason), retry)) return;
        reportConnectFailure(server, reason, deps.toast);
        return;
    }
    deps.markConnecting(server.id, false);
    const opening = Promise.resolve().then(() => deps.openTab(server, sessionId, path));
    const opened = await deps.guard(opening.then(() => true));
    if (opened === undefined && !deps.findTab(server.id)) {
        await deps.sshDisconnect(sessionId).catch(() => {});
    }
}

/**
 * Shows why a connect to the server failed: the one place every failed connect (a click on a
 * server, a lost tab's retry) is reported.
 * @param {Server} server
 * @param {unknown} reason the connect's error text
 * @param {(message: string) => void} toast
 */
export function reportConnectFailure(server, reason, toast) {
    toast(tr("{name}: {error}", { name: server.name, error: String(reason) }));
}
