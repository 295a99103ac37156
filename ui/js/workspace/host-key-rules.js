// What the page shows of host keys: the changed-key view, its confirmation, the status bar's
// key and the settings dialog's list of known_hosts entries. Pure: HTML text and values.

import { escapeHtml } from "../foundation/dom.js";
import { tr } from "../foundation/i18n.js";

/**
 * @typedef {{ host: string, port: number, line: number, lineText: string,
 *             oldType: string, oldFingerprint: string, newType: string, newFingerprint: string,
 *             error: string }} HostKeyReview a changed host key that a connect was refused for
 * @typedef {{ type: string, fingerprint: string }} HostKey a session's host key
 * @typedef {{ line: number, marker: string, host: string, type: string,
 *             fingerprint: string }} KnownHostEntry one key line of known_hosts
 */

/** The start of the backend's refusal of a changed host key. */
export const HOST_KEY_CHANGED = "HOST KEY CHANGED for ";

/**
 * @param {unknown} error a connect's error
 * @returns {boolean} whether the connect was refused because the server's key changed
 */
export function isHostKeyChange(error) {
    return String(error).startsWith(HOST_KEY_CHANGED);
}

/**
 * The status bar's text for a session's host key: type and fingerprint as `ssh-keygen -l`
 * prints them.
 * @param {HostKey} key
 */
export function hostKeyStatusText(key) {
    return `${key.type} ${key.fingerprint}`;
}

/**
 * The changed-key view: the server, the recorded and the presented key, the known_hosts line
 * that holds the recorded one, and the two actions.
 * @param {HostKeyReview} review
 */
export function hostKeyViewHtml(review) {
    const row = (
        /** @type {string} */ label,
        /** @type {string} */ type,
        /** @type {string} */ fp,
        cls = "",
    ) =>
        `<tr class="${cls}"><th>${escapeHtml(label)}</th><td class="hk-type">${escapeHtml(type)}</td>` +
        `<td class="hk-fp">${escapeHtml(fp)}</td></tr>`;
    return (
        `<div class="host-key-view" role="alert">` +
        `<h2>${escapeHtml(tr("Sunucunun anahtarı değişti"))}</h2>` +
        `<p class="hk-host">${escapeHtml(tr("{host}:{port} bağlantısı reddedildi: sunucu, kayıtlı olandan farklı bir anahtar gösterdi.", { host: review.host, port: review.port }))}</p>` +
        `<table class="hk-keys">` +
        row(tr("Kayıtlı anahtar"), review.oldType, review.oldFingerprint, "hk-old") +
        row(tr("Yeni anahtar"), review.newType, review.newFingerprint, "hk-new") +
        `</table>` +
        `<p class="hk-line-label">${escapeHtml(tr("~/.ssh/known_hosts, satır {n}:", { n: review.line }))}</p>` +
        `<pre class="hk-line">${escapeHtml(review.lineText)}</pre>` +
        `<p class="hk-risk">${escapeHtml(tr("Sunucuyu siz değiştirmediyseniz biri bağlantıyı dinliyor olabilir."))}</p>` +
        `<p class="hk-error" hidden></p>` +
        `<div class="modal-actions">` +
        `<button type="button" class="btn" data-hk-close>${escapeHtml(tr("Kapat"))}</button>` +
        `<button type="button" class="btn danger" data-hk-trust>${escapeHtml(tr("Yeni anahtara güven"))}</button>` +
        `</div></div>`
    );
}

/**
 * The confirmation before trusting the new key: it names the risk and the key.
 * @param {HostKeyReview} review
 */
export function trustQuestion(review) {
    return tr(
        "{host}:{port} için yeni anahtara ({type} {fingerprint}) güvenilsin mi? Değişikliği sunucunun yöneticisinden doğrulamadıysanız biri bağlantıyı ele geçirmiş olabilir; parolanız ve dosyalarınız ona gider. known_hosts dosyasının {n}. satırı değiştirilecek.",
        {
            host: review.host,
            port: review.port,
            type: review.newType,
            fingerprint: review.newFingerprint,
            n: review.line,
        },
    );
}

/**
 * The settings dialog's list of known_hosts entries, one row each with its remove button.
 * @param {readonly KnownHostEntry[]} entries
 */
export function knownHostsListHtml(entries) {
    if (entries.length === 0)
        return `<p class="kh-empty muted">${escapeHtml(tr("Kayıtlı sunucu anahtarı yok."))}</p>`;
    return (
        `<ul class="kh-list">` +
        entries
            .map(
                (e) =>
                    `<li class="kh-row" data-line="${e.line}" data-fingerprint="${escapeHtml(e.fingerprint)}">` +
                    `<span class="kh-host" title="${escapeHtml(e.host)}">` +
                    (e.marker ? `<b>${escapeHtml(e.marker)}</b> ` : "") +
                    `${escapeHtml(e.host)}</span>` +
                    `<span class="kh-type">${escapeHtml(e.type)}</span>` +
                    `<span class="kh-fp">${escapeHtml(e.fingerprint)}</span>` +
                    `<button type="button" class="btn" data-kh-remove>${escapeHtml(tr("Kaldır"))}</button></li>`,
            )
            .join("") +
        `</ul>`
    );
}

/**
 * The confirmation before removing a known_hosts entry.
 * @param {KnownHostEntry} entry
 */
export function removeQuestion(entry) {
    return tr("known_hosts satır {n} silinsin mi? {host} ({type} {fingerprint})", {
        n: entry.line,
        host: entry.host,
        type: entry.type,
        fingerprint: entry.fingerprint,
    });
}
