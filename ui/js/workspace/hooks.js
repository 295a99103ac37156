// What the shell calls in the parts that plug into it: server tabs, the settings dialog, the
// update flow and the file browser's hidden-files switch. Each part replaces its entries when
// its module loads; until a part exists its entries do nothing.

import { api } from "../foundation/api.js";

/**
 * @typedef {import("../foundation/api.js").Server} Server
 * @typedef {{ server: Server, cwd: string }} TabRef what the shell needs to know of a server tab
 */

export const hooks = {
    /**
     * Opens a server tab on a new session and resolves when its first listing is done. With
     * no tabs to hold it, the session is ended again so that no connection is left over. A
     * rejection is shown to the user by the connect flow, which also ends the session when no
     * tab of the server holds it.
     * @param {Server} server
     * @param {string} sessionId
     * @param {string} [path]
     * @returns {Promise<void>}
     */
    openTab: async (server, sessionId, path) => {
        await api.sshDisconnect(sessionId).catch(() => {});
    },
    /**
     * @param {string} serverId
     * @returns {TabRef | undefined} this window's tab of that server
     */
    findTab: (serverId) => undefined,
    /**
     * Shows a tab, or the home view for none.
     * @param {TabRef | undefined} tab
     */
    activateTab: (tab) => {},
    /** @returns {TabRef | undefined} the active tab */
    activeTab: () => undefined,
    /** Wires the tab strip and the window events that reach the tabs. */
    wireTabs: () => {},
    /** @param {Server} server focus the server's tab and show the metrics panel */
    showMetrics: (server) => {},
    /** @param {Server} server connect or focus, then show the server's OOM records */
    showOoms: async (server) => {},
    /** Opens the settings dialog. */
    openSettings: () => {},
    /** Starts the update flow. */
    startUpdates: () => {},
    /** Flips the show-hidden-files switch of the file browser. */
    toggleHidden: () => {},
};
