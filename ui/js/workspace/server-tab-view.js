// The markup of a server tab's view and the small decisions of its toolbar. Pure: HTML text
// and values, no DOM.

import { escapeHtml } from "../foundation/dom.js";
import { tr } from "../foundation/i18n.js";
import { icons } from "../foundation/icons.js";
import { shq } from "../foundation/paths.js";

/**
 * @typedef {{ back: boolean, fwd: boolean, up: boolean }} NavDisabled which history and
 *   parent buttons are disabled
 * @typedef {{ term: boolean, logs: boolean }} DrawerButtons which drawer buttons are active
 */

/** The list's columns: sort key and header text. */
const COLUMNS = [
    ["name", "Ad"],
    ["size", "Boyut"],
    ["mtime", "Değiştirilme"],
    ["perms", "İzinler"],
    ["owner", "Sahip"],
];

/**
 * @param {string} act
 * @param {string} icon
 * @param {string | null} title
 * @param {string} [extra] further attributes
 */
const iconButton = (act, icon, title, extra = "") =>
    `<button type="button" class="icon-btn" data-act="${act}"` +
    (title === null ? "" : ` title="${escapeHtml(title)}"`) +
    `${extra}>${icon}</button>`;

/**
 * @param {boolean} mac the host's shortcuts use Command
 */
function toolbarHtml(mac) {
    const k = mac
        ? { back: "⌘[", fwd: "⌘]", up: "⌘↑", mkdir: "⇧⌘N" }
        : { back: "Alt+←", fwd: "Alt+→", up: "Backspace", mkdir: "Ctrl+Shift+N" };
    return (
        `<div class="toolbar">` +
        iconButton("back", icons.back, tr("Geri ({k})", { k: k.back }), " disabled") +
        iconButton("fwd", icons.forward, tr("İleri ({k})", { k: k.fwd }), " disabled") +
        iconButton("up", icons.up, tr("Üst klasör ({k})", { k: k.up }), " disabled") +
        `<div class="pathbar" title="${escapeHtml(tr("Yolu yazmak için boş alana tıklayın"))}">` +
        `<div class="crumbs"></div>` +
        `<input class="path-input" type="text" spellcheck="false" autocapitalize="off" autocomplete="off" hidden />` +
        `</div>` +
        iconButton("refresh", icons.refresh, tr("Yenile")) +
        `<button type="button" class="btn tool-btn" data-act="mkdir" title="${escapeHtml(tr("Yeni klasör ({k})", { k: k.mkdir }))}">` +
        `${icons.newFolder}<span>${escapeHtml(tr("Yeni klasör"))}</span></button>` +
        `<button type="button" class="btn tool-btn" data-act="upload">` +
        `${icons.upload}<span>${escapeHtml(tr("Yükle…"))}</span></button>` +
        `<span class="tool-sep"></span>` +
        iconButton("term", icons.terminal, "Terminal") +
        iconButton("logs", icons.logs, tr("Loglar")) +
        iconButton("metrics", icons.metrics, tr("Metrikler")) +
        `</div>`
    );
}

function searchBarHtml() {
    return (
        `<div class="search-bar" hidden>${icons.search}` +
        `<input class="search-input" type="text" spellcheck="false" ` +
        `placeholder="${escapeHtml(tr("Bu klasörde süz · Enter: alt klasörlerde ara"))}" />` +
        `<button type="button" class="icon-btn" data-x title="${escapeHtml(tr("Kapat"))}">${icons.close}</button>` +
        `</div>`
    );
}

function listHtml() {
    const head = COLUMNS.map(
        ([key, label]) =>
            `<button type="button" class="c-${key}" data-sort="${key}">${escapeHtml(tr(label))}<i></i></button>`,
    ).join("");
    return (
        `<div class="list">` +
        `<div class="list-head">${head}</div>` +
        `<div class="loading" hidden></div>` +
        `<div class="list-body" tabindex="0"><div class="spacer"><div class="rows"></div></div></div>` +
        `</div>`
    );
}

/**
 * The inner markup of a server tab's view, top to bottom: toolbar, search bar, confirm bar,
 * the middle row with the list and the metrics panel, status bar (with the server's host key
 * at its right), divider and drawer.
 * @param {boolean} mac
 */
export function tabViewHtml(mac) {
    return (
        toolbarHtml(mac) +
        searchBarHtml() +
        `<div class="confirm-bar" hidden></div>` +
        `<div class="mid">${listHtml()}<aside class="metrics" hidden><div class="m-body"></div></aside></div>` +
        `<div class="status-row"><div class="statusbar"><span class="status-text"></span>` +
        `<span class="forwards-status" hidden></span></div><div class="hostkey-status"></div></div>` +
        `<div class="divider" hidden></div>` +
        `<div class="drawer" hidden></div>`
    );
}

/**
 * Breadcrumbs of a folder: "/" and one button per component, each with the path up to it; the
 * last one is the folder itself.
 * @param {string} cwd
 */
export function crumbsHtml(cwd) {
    const parts = cwd.split("/").filter(Boolean);
    let path = "";
    let html = `<button type="button" data-path="/">/</button>`;
    for (const part of parts) {
        path += `/${part}`;
        html +=
            `<span class="crumb-sep muted">›</span>` +
            `<button type="button" data-path="${escapeHtml(path)}">${escapeHtml(part)}</button>`;
    }
    return html;
}

/**
 * @param {{ hist: readonly string[], fwd: readonly string[], cwd: string }} state
 * @returns {NavDisabled}
 */
export function navDisabled({ hist, fwd, cwd }) {
    return { back: hist.length === 0, fwd: fwd.length === 0, up: cwd === "/" || cwd === "" };
}

/**
 * A typed path with a leading "~" (alone or before "/") taken from the home folder; "~name"
 * stays as it is.
 * @param {string} text
 * @param {string} home
 */
export function expandTilde(text, home) {
    return /^~(\/|$)/.test(text) ? home + text.slice(1) : text;
}

/**
 * @param {{ visible: boolean, logsOn: boolean }} drawer
 * @returns {DrawerButtons} `term` while terminals are shown, `logs` while the log view is
 */
export function drawerButtons({ visible, logsOn }) {
    return { term: visible && !logsOn, logs: visible && logsOn };
}

/**
 * The line the terminal button types: a change to the tab's folder.
 * @param {string} cwd
 */
export function cdLine(cwd) {
    return `cd ${shq(cwd)}\n`;
}
