// The tab strip of a window: its markup, what a mouse press on a tab means, which tab takes
// the place of a closed one, and the tab's context menu. Pure: HTML text and decisions, no DOM.

import { escapeHtml } from "../foundation/dom.js";
import { tr } from "../foundation/i18n.js";
import { icons } from "../foundation/icons.js";

/**
 * @typedef {import("../foundation/api.js").Server} Server
 * @typedef {import("../foundation/menu.js").MenuItem} MenuItem
 * @typedef {"ignore" | "close" | "activate"} TabPress
 */

/**
 * One div per tab in list order: the active one marked, each with its index, its server's
 * "{user}@{host}" as title, the name and a close button.
 * @param {readonly Server[]} servers the servers of the tabs, in list order
 * @param {number} activeIndex −1 when the home view is shown
 */
export function tabStripHtml(servers, activeIndex) {
    const close = escapeHtml(tr("Kapat"));
    return servers
        .map(
            (s, i) =>
                `<div class="${i === activeIndex ? "tab active" : "tab"}" data-i="${i}" ` +
                `title="${escapeHtml(`${s.user}@${s.host}`)}">` +
                `<span class="tab-name">${escapeHtml(s.name)}</span>` +
                `<button type="button" class="icon-btn tab-close" data-close title="${close}">${icons.close}</button>` +
                `</div>`,
        )
        .join("");
}

/**
 * What a mouse button pressed on a tab does: the right button nothing (its menu comes with
 * the context-menu event), the middle button or any press on the close button closes, any
 * other press activates.
 * @param {number} button the event's `button`: 0 left, 1 middle, 2 right
 * @param {boolean} onClose the press is on the tab's close button
 * @returns {TabPress}
 */
export function tabPress(button, onClose) {
    if (button === 2) return "ignore";
    if (button === 1 || onClose) return "close";
    return "activate";
}

/**
 * The index of the tab that becomes active when the active tab at `closed` is closed: the one
 * now at its position, or else the last one; −1 (the home view) when none is left.
 * @param {number} closed
 * @param {number} remaining tabs left after the close
 */
export function successorIndex(closed, remaining) {
    return closed < remaining ? closed : remaining - 1;
}

/**
 * The context menu of a tab.
 * @param {{ move: () => void, copy: () => void, close: () => void }} actions
 * @returns {MenuItem[]}
 */
export function tabMenu(actions) {
    return [
        { label: tr("Yeni pencereye taşı"), action: actions.move },
        { label: tr("Yeni pencerede kopyasını aç"), action: actions.copy },
        "-",
        { label: tr("Kapat"), action: actions.close },
    ];
}
