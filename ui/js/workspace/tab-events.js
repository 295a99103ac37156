// Window-level events that reach the server tabs: which tabs a change of a remote folder
// refreshes, what an upload of a locally edited file says, which window asks about a conflict
// with the server's file and what it says after, and which session a loss names. Pure.

import { tr } from "../foundation/i18n.js";

/** The page event after which every tab lists its folder again (hidden files shown or not). */
export const HIDDEN_EVENT = "ql-hidden";

/**
 * The remote paths this window opened for local editing; only they get "edit-synced" toasts
 * here. It only grows.
 * @type {Set<string>}
 */
export const editedPaths = new Set();

/**
 * @typedef {{ server: { id: string }, cwd: string }} TabPlace
 */

/** @typedef {import("../browser/compare.js").CompareTab} CompareTab */

/** @type {() => readonly CompareTab[]} this window's server tabs, given by the tab strip */
let tabList = () => [];

/**
 * Lets the tab strip tell which server tabs are open, without the file list importing it.
 * @param {() => readonly CompareTab[]} list
 */
export function setTabList(list) {
    tabList = list;
}

/**
 * This window's server tabs other than `tab`, in strip order.
 * @param {CompareTab} tab
 * @returns {CompareTab[]}
 */
export function otherTabs(tab) {
    return tabList().filter((t) => t !== tab);
}

/**
 * The tabs showing the folder an "fs-changed" event names: same server, same folder.
 * @template {TabPlace} T
 * @param {readonly T[]} tabs
 * @param {unknown} payload { serverId, dir } from any window
 * @returns {T[]}
 */
export function tabsShowing(tabs, payload) {
    if (payload === null || typeof payload !== "object") return [];
    const { serverId, dir } = /** @type {{ serverId?: unknown, dir?: unknown }} */ (payload);
    if (typeof serverId !== "string" || typeof dir !== "string") return [];
    return tabs.filter((t) => t.server.id === serverId && t.cwd === dir);
}

/**
 * The toast an "edit-synced" event shows in this window: none unless this window edits the
 * path; the failure with its text, otherwise the confirmation.
 * @param {unknown} payload { remote, error } from the backend
 * @param {ReadonlySet<string>} edited
 * @returns {string | null}
 */
export function editSyncedText(payload, edited) {
    if (payload === null || typeof payload !== "object") return null;
    const { remote, error } = /** @type {{ remote?: unknown, error?: unknown }} */ (payload);
    if (typeof remote !== "string" || !edited.has(remote)) return null;
    if (error !== null && error !== undefined) {
        return tr("{remote} yüklenemedi: {error}", { remote, error: String(error) });
    }
    return tr("Kaydedildi ve yüklendi: {remote}", { remote });
}

/**
 * @typedef {{ sessionId: string, editId: string, remote: string }} EditConflict
 */

/**
 * The conflict an "edit-conflict" event names, when this window is the one that edits the
 * file: it opened the path for editing and has a tab on the session. Null otherwise.
 * @param {unknown} payload { sessionId, editId, remote } from the backend
 * @param {ReadonlySet<string>} edited
 * @param {readonly string[]} sessionIds the sessions of this window's tabs
 * @returns {EditConflict | null}
 */
export function editConflictOf(payload, edited, sessionIds) {
    if (payload === null || typeof payload !== "object") return null;
    const { sessionId, editId, remote } = /** @type {Record<string, unknown>} */ (payload);
    if (typeof sessionId !== "string" || typeof editId !== "string" || typeof remote !== "string")
        return null;
    if (editId === "" || !edited.has(remote) || !sessionIds.includes(sessionId)) return null;
    return { sessionId, editId, remote };
}

/**
 * What a window says once a conflict was settled as the user chose.
 * @param {"overwrite" | "download" | "copy"} choice
 * @param {string} remote the remote path the copy goes back to from then on
 * @returns {string}
 */
export function editResolvedText(choice, remote) {
    if (choice === "download") return tr("Sunucudaki sürüm indirildi: {remote}", { remote });
    if (choice === "copy") return tr("Kopya olarak kaydedildi: {remote}", { remote });
    return tr("Kaydedildi ve yüklendi: {remote}", { remote });
}

/**
 * The session and reason a "session-lost" event names, or null when it is not one.
 * @param {unknown} payload { sessionId, reason } from the backend
 * @returns {{ sessionId: string, reason: string } | null}
 */
export function sessionLostOf(payload) {
    if (payload === null || typeof payload !== "object") return null;
    const { sessionId, reason } = /** @type {{ sessionId?: unknown, reason?: unknown }} */ (payload);
    if (typeof sessionId !== "string" || sessionId === "") return null;
    return { sessionId, reason: typeof reason === "string" ? reason : "" };
}
