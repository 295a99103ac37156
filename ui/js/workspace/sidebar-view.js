// The markup of the sidebar's server items and the home view's cards, and what a click on
// them means. Pure: HTML text from the state, no DOM.

import { escapeHtml } from "../foundation/dom.js";
import { formatPercent } from "../foundation/format.js";
import { tr } from "../foundation/i18n.js";
import { icons } from "../foundation/icons.js";
import { levelClass, memPercent } from "../insight/metrics-probe.js";

/**
 * @typedef {import("../foundation/api.js").Server} Server
 * @typedef {import("../foundation/api.js").ServerStatus} ServerStatus
 * @typedef {"loading" | ServerStatus} StatusEntry
 * @typedef {import("../insight/metrics-panel.js").MetricsState} MetricsState
 * @typedef {object} ServerView what one server's item and card are drawn from
 * @property {Server} server
 * @property {StatusEntry | undefined} status
 * @property {boolean} connecting
 * @property {boolean} active
 * @property {MetricsState | undefined} metrics present while the server is polled
 */

/** @param {Server} s */
export const address = (s) => `${s.user}@${s.host}:${s.port}`;

/**
 * @param {StatusEntry | undefined} status
 * @returns {ServerStatus | undefined} the probe's result once there is one
 */
const known = (status) => (status && status !== "loading" ? status : undefined);

/** @param {ServerView} v */
export function indicator(v) {
    const status = known(v.status);
    if (v.connecting || !status) {
        return `<span class="spinner" role="img" aria-label="${escapeHtml(tr("yükleniyor"))}"></span>`;
    }
    return status.online
        ? `<span class="dot on" title="${escapeHtml(tr("Çevrimiçi"))}"></span>`
        : `<span class="dot off" title="${escapeHtml(tr("Çevrimdışı"))}"></span>`;
}

const actions = () =>
    `<span class="srv-actions">` +
    `<button type="button" class="icon-btn" data-edit title="${escapeHtml(tr("Düzenle"))}">${icons.edit}</button>` +
    `<button type="button" class="icon-btn" data-del title="${escapeHtml(tr("Sil"))}">${icons.trash}</button>` +
    `</span>`;

/**
 * @param {string | number} text
 */
const oomBadge = (text) =>
    `<button type="button" class="badge" data-oom title="${escapeHtml(tr("OOM kayıtlarını göster"))}">${escapeHtml(text)}</button>`;

/**
 * One mini bar: label, 4 px track and the whole percentage, or "—" with an empty track.
 * @param {string} label
 * @param {number | undefined} value percent
 */
function miniBar(label, value) {
    if (value === undefined) {
        return `<span class="mini"><span class="mini-l">${label}</span><span class="mini-t"></span><span class="mini-v">—</span></span>`;
    }
    const level = levelClass(value);
    const width = Math.min(value, 100).toFixed(1);
    return (
        `<span class="${level ? `mini ${level}` : "mini"}"><span class="mini-l">${label}</span>` +
        `<span class="mini-t"><i style="width:${width}%"></i></span>` +
        `<span class="mini-v">${escapeHtml(formatPercent(value))}</span></span>`
    );
}

/**
 * The CPU and RAM mini bars of a polled server: CPU from the latest rates, RAM from the
 * latest sample when it is from Linux.
 * @param {MetricsState | undefined} state
 */
export function miniBars(state) {
    const sample = state?.sample;
    const ram = sample && sample.linux ? memPercent(sample) : undefined;
    return miniBar("CPU", state?.rates?.cpu) + miniBar("RAM", ram);
}

/**
 * A sidebar list item.
 * @param {ServerView} v
 */
export function serverItem(v) {
    const { server } = v;
    const status = known(v.status);
    const classes = ["srv"];
    if (v.active) classes.push("active");
    if (v.metrics) classes.push("m");
    const badge = status && status.oomCount ? oomBadge(status.oomCount) : "";
    const bars = v.metrics ? `<span class="srv-m" data-m>${miniBars(v.metrics)}</span>` : "";
    return (
        `<li class="${classes.join(" ")}" data-id="${escapeHtml(server.id)}" tabindex="0" title="${escapeHtml(address(server))}">` +
        `<span class="srv-line">${indicator(v)}<span class="srv-name">${escapeHtml(server.name)}</span>${badge}${actions()}</span>` +
        `${bars}</li>`
    );
}

/** @param {ServerView} v */
export function cardStatus(v) {
    if (v.connecting) return escapeHtml(tr("Bağlanıyor…"));
    const status = known(v.status);
    if (!status) return "";
    if (status.oomCount === null || status.oomCount === undefined) {
        return `<span class="muted" title="${escapeHtml(status.error ?? "")}">${escapeHtml(tr("bilinmiyor"))}</span>`;
    }
    if (status.oomCount === 0) return `<span class="muted">${escapeHtml(tr("OOM yok"))}</span>`;
    const last = status.oomLast
        ? ` <span class="muted card-last">${escapeHtml(tr("(son: {last})", { last: status.oomLast }))}</span>`
        : "";
    return oomBadge(`OOM ${status.oomCount}`) + last;
}

/**
 * A home-view card.
 * @param {ServerView} v
 */
export function serverCard(v) {
    const { server } = v;
    return (
        `<div class="card" data-id="${escapeHtml(server.id)}" tabindex="0">` +
        `<div class="card-head">${indicator(v)}<b class="card-name">${escapeHtml(server.name)}</b>${actions()}</div>` +
        `<div class="muted card-addr">${escapeHtml(address(server))}</div>` +
        `<div class="card-status">${cardStatus(v)}</div></div>`
    );
}

/** @param {readonly ServerView[]} views */
export function serverListHtml(views) {
    if (views.length === 0) return `<li class="srv-empty muted">${escapeHtml(tr("Sunucu yok"))}</li>`;
    return views.map(serverItem).join("");
}

/** @param {readonly ServerView[]} views */
export function homeCardsHtml(views) {
    return (
        views.map(serverCard).join("") +
        `<button type="button" class="card add-card" data-add>${icons.plus}<span>${escapeHtml(tr("Sunucu ekle"))}</span></button>`
    );
}

/**
 * @typedef {"add" | "edit" | "delete" | "metrics" | "oom" | "connect"} ClickAction
 */

/**
 * What a click in the list or the cards asks for, by the first rule that matches the target;
 * null when it asks for nothing (outside every server).
 * @param {{ closest: (selector: string) => unknown }} target
 * @param {boolean} hasServer whether the click is inside a known server's item or card
 * @returns {ClickAction | null}
 */
export function clickAction(target, hasServer) {
    if (target.closest("[data-add]")) return "add";
    if (!hasServer) return null;
    if (target.closest("[data-edit]")) return "edit";
    if (target.closest("[data-del]")) return "delete";
    if (target.closest("[data-m]")) return "metrics";
    if (target.closest("[data-oom]")) return "oom";
    return "connect";
}
