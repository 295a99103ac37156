// The add/edit server dialog.

import { openDialog } from "../ipc.js";
import { api } from "../foundation/api.js";
import { escapeHtml, qs } from "../foundation/dom.js";
import { tr } from "../foundation/i18n.js";
import { openModal } from "../foundation/modal.js";
import { guard, toast } from "../foundation/toast.js";
import { serverFromForm } from "./server-form.js";

/** @typedef {import("../foundation/api.js").Server} Server */

/**
 * @param {string} text
 * @returns {string} the translated text, escaped for HTML
 */
const t = (text) => escapeHtml(tr(text));

/** @param {Server | undefined} server */
function editorHtml(server) {
    const v = (/** @type {unknown} */ value) => escapeHtml(value ?? "");
    const auth = server?.auth ?? "password";
    const option = (/** @type {string} */ value, /** @type {string} */ label) =>
        `<option value="${value}"${value === auth ? " selected" : ""}>${label}</option>`;
    const keep = server ? ` placeholder="${t("Değiştirmemek için boş bırakın")}"` : "";
    return (
        `<form class="form server-form">` +
        `<h2>${t(server ? "Sunucuyu düzenle" : "Sunucu ekle")}</h2>` +
        `<label>${t("Ad")}<input type="text" name="name" placeholder="web-1" value="${v(server?.name)}"></label>` +
        `<div class="form-row">` +
        `<label>${t("Sunucu")}<input type="text" name="host" required placeholder="192.168.1.10" ` +
        `spellcheck="false" autocapitalize="off" autocomplete="off" value="${v(server?.host)}"></label>` +
        `<label class="port">Port<input type="number" name="port" min="1" max="65535" required value="${v(server?.port ?? 22)}"></label>` +
        `</div>` +
        `<label>${t("Kullanıcı")}<input type="text" name="user" required spellcheck="false" ` +
        `autocapitalize="off" autocomplete="off" value="${v(server?.user)}"></label>` +
        `<label>${t("Kimlik doğrulama")}<select name="auth">` +
        option("password", t("Şifre")) +
        option("key", t("Anahtar dosyası")) +
        option("agent", "SSH agent") +
        `</select></label>` +
        `<label data-for="password">${t("Şifre")}<input type="password" name="password" autocomplete="new-password"${keep}></label>` +
        `<div class="form-row" data-for="key">` +
        `<label>${t("Anahtar dosyası")}<input type="text" name="keyPath" placeholder="~/.ssh/id_ed25519" ` +
        `spellcheck="false" autocomplete="off" value="${v(server?.keyPath)}"></label>` +
        `<button type="button" class="btn" data-pick>${t("Seç…")}</button>` +
        `</div>` +
        `<div class="modal-actions">` +
        `<button type="button" class="btn" data-x>${t("İptal")}</button>` +
        `<button type="submit" class="btn primary">${t("Kaydet")}</button>` +
        `</div></form>`
    );
}

/**
 * Opens the editor for a new server, or for the given one. Saving stores the record (and a
 * typed password) through the backend, closes the dialog and hands the stored record to
 * `onSaved`.
 * @param {Server | undefined} server undefined for a new server
 * @param {(saved: Server) => void} onSaved
 */
export function openServerEditor(server, onSaved) {
    const { el, close } = openModal(editorHtml(server));
    const form = /** @type {HTMLFormElement} */ (qs("form", el));
    const field = (/** @type {string} */ name) =>
        /** @type {HTMLInputElement | HTMLSelectElement} */ (form.elements.namedItem(name));

    const showAuthRow = () => {
        for (const row of form.querySelectorAll("[data-for]")) {
            if (row instanceof HTMLElement) row.hidden = row.dataset.for !== field("auth").value;
        }
    };
    field("auth").addEventListener("change", showAuthRow);
    showAuthRow();

    qs("[data-x]", el).addEventListener("click", close);
    qs("[data-pick]", el).addEventListener("click", async () => {
        const chosen = await guard(
            openDialog({ title: tr("Anahtar dosyası seç"), multiple: false, directory: false }),
        );
        const path = Array.isArray(chosen) ? chosen[0] : chosen;
        if (path) field("keyPath").value = path;
    });

    // One save at a time: a second Enter while the first is on its way would add the new
    // server twice.
    let saving = false;
    form.addEventListener("submit", async (e) => {
        e.preventDefault();
        if (saving) return;
        const values = {
            name: field("name").value,
            host: field("host").value,
            port: field("port").value,
            user: field("user").value,
            auth: field("auth").value,
            password: field("password").value,
            keyPath: field("keyPath").value,
        };
        const result = serverFromForm(values, server?.id ?? "");
        if ("error" in result) {
            toast(tr(result.error));
            return;
        }
        saving = true;
        const saved = await guard(api.serversSave(result.server, result.password));
        saving = false;
        if (saved === undefined) return;
        close();
        onSaved(saved);
    });

    field(server ? "host" : "name").focus();
}
