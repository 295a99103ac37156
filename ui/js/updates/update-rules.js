// The update flow's decisions, without the page: what a check offers, how far a download is,
// and what the update bar holds in each state. The view turns the bar's data into markup.

import { tr } from "../foundation/i18n.js";
import { uiLang } from "../foundation/lang.js";

export const SKIP_KEY = "quillon.update.skip";
export const CHECK_TIMEOUT_MS = 30000;
export const DOWNLOAD_TIMEOUT_MS = 900000;
export const FIRST_CHECK_MS = 3000;
export const CHECK_EVERY_MS = 21600000;

/**
 * @typedef {"install" | "notes" | "skip" | "restart"} BarAct
 * @typedef {{ act: BarAct, primary: boolean, label: string }} BarButton
 * @typedef {object} BarData what the update bar shows; null hides it
 * @property {string} text the growing span's text (not yet escaped)
 * @property {BarButton[]} buttons
 * @property {number | null} [progress] with a progress element: its value, or null while the
 *   length is unknown (indeterminate); absent without one
 * @typedef {{ kind: "offer" | "installed", version: string }
 *   | { kind: "downloading", received: number, total: number }} BarState
 */

/**
 * Whether a check that found `version` makes it the pending update. Only a silent (automatic)
 * check passes over the version the user skipped; a manual one offers it again.
 * @param {string} version
 * @param {boolean} silent
 * @param {string | null} skipped the stored skipped version, null when none
 */
export function shouldOffer(version, silent, skipped) {
    return !silent || version !== skipped;
}

/**
 * The whole percentage of a download, capped at 100; null while the total is unknown (0).
 * @param {number} received bytes received so far
 * @param {number} total the announced length, 0 when the server gave none
 * @returns {number | null}
 */
export function downloadPercent(received, total) {
    if (!(total > 0)) return null;
    return Math.min(100, Math.round((received / total) * 100));
}

/**
 * The update bar's content for a state.
 * @param {BarState} state
 * @param {string} [lang] the interface language
 * @returns {BarData}
 */
export function barData(state, lang = uiLang) {
    if (state.kind === "downloading") {
        const pct = downloadPercent(state.received, state.total);
        return pct === null
            ? { text: tr("İndiriliyor…", undefined, lang), buttons: [], progress: null }
            : { text: tr("İndiriliyor %{pct}", { pct }, lang), buttons: [], progress: pct };
    }
    const v = state.version;
    if (state.kind === "installed") {
        return {
            text: tr("Quillon {v} kuruldu", { v }, lang),
            buttons: [{ act: "restart", primary: true, label: tr("Yeniden başlat", undefined, lang) }],
        };
    }
    return {
        text: tr("Quillon {v} hazır", { v }, lang),
        buttons: [
            { act: "install", primary: true, label: tr("Güncelle", undefined, lang) },
            { act: "notes", primary: false, label: tr("Notlar", undefined, lang) },
            { act: "skip", primary: false, label: tr("Atla", undefined, lang) },
        ],
    };
}

/**
 * The text of the release-notes dialog: the trimmed notes, or a line saying there are none.
 * @param {string | null | undefined} body
 * @param {string} [lang]
 */
export function notesText(body, lang = uiLang) {
    const notes = (body ?? "").trim();
    return notes || tr("Sürüm notu yok.", undefined, lang);
}
