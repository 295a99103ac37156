// The add/edit server dialog.

import { openDialog } from "../ipc.js";
import { api } from "../foundation/api.js";
import { escapeHtml, qs } from "../foundation/dom.js";
import { tr } from "../foundation/i18n.js";
import { openModal } from "../foundation/modal.js";
import { guard, toast } from "../foundation/toast.js";
import { jumpHostChoices, serverFromForm } from "./server-form.js";

/**
 * @typedef {import("../foundation/api.js").Server} Server
 * @typedef {import("../foundation/api.js").PortForward} PortForward
 */

/**
 * @param {string} text
 * @returns {string} the translated text, escaped for HTML
 */
const t = (text) => escapeHtml(tr(text));

/** @param {Partial<PortForward>} [forward] one row of the forwards editor */
function forwardRowHtml(forward) {
    const v = (/** @type {unknown} */ value) => escapeHtml(value ?? "");
    return (
        `<div class="forward-row">` +
        `<input type="number" min="1" max="65535" data-f="localPort" placeholder="8080" aria-label="${t("Yerel port")}" value="${v(forward?.localPort)}">` +
        `<span class="forward-arrow">→</span>` +
        `<input type="text" data-f="host" placeholder="127.0.0.1" spellcheck="false" autocomplete="off" aria-label="${t("Hedef")}" value="${v(forward?.host)}">` +
        `<input type="number" min="1" max="65535" data-f="port" placeholder="80" aria-label="Port" value="${v(forward?.port)}">` +
        `<button type="button" class="btn" data-remove-forward title="${t("Kaldır")}">×</button>` +
        `</div>`
    );
}

/**
 * @param {Server | undefined} server
 * @param {readonly Server[]} servers the catalogue, for the jump host choices
 */
function editorHtml(server, servers) {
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
        jumpHostHtml(server, servers) +
        `<fieldset class="forwards"><legend>${t("Yerel port yönlendirme")}</legend>` +
        `<div class="forward-rows">${(server?.forwards ?? []).map(forwardRowHtml).join("")}</div>` +
        `<button type="button" class="btn" data-add-forward>${t("Yönlendirme ekle")}</button>` +
        `</fieldset>` +
        `<div class="modal-actions">` +
        `<button type="button" class="btn" data-x>${t("İptal")}</button>` +
        `<button type="submit" class="btn primary">${t("Kaydet")}</button>` +
        `</div></form>`
    );
}

/**
 * The jump host choice: none, or one of the other servers. A jump host that is no longer in
 * the catalogue stays chosen, so saving does not drop it unseen.
 * @param {Server | undefined} server
 * @param {readonly Server[]} servers
 */
function jumpHostHtml(server, servers) {
    const current = server?.jumpHost ?? "";
    const choices = jumpHostChoices(servers, server?.id ?? "");
    const option = (/** @type {string} */ value, /** @type {string} */ label) =>
        `<option value="${escapeHtml(value)}"${value === current ? " selected" : ""}>${escapeHtml(label)}</option>`;
    let options = option("", tr("Yok (doğrudan bağlan)"));
    for (const s of choices) options += option(s.id, `${s.name} (${s.user}@${s.host})`);
    if (current && !choices.some((s) => s.id === current))
        options += option(current, tr("Bilinmeyen sunucu"));
    return `<label>${t("Atlama sunucusu")}<select name="jumpHost">${options}</select></label>`;
}

/**
 * Opens the editor for a new server, or for the given one. Saving stores the record (and a
 * typed password) through the backend, closes the dialog and hands the stored record to
 * `onSaved`.
 * @param {Server | undefined} server undefined for a new server
 * @param {(saved: Server) => void} onSaved
 * @param {readonly Server[]} [servers] the catalogue, whose other servers are offered as jump hosts
 */
export function openServerEditor(server, onSaved, servers = []) {
    const { el, close } = openModal(editorHtml(server, servers));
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

    const rows = qs(".forward-rows", el);
    qs("[data-add-forward]", el).addEventListener("click", () => {
        rows.insertAdjacentHTML("beforeend", forwardRowHtml());
        const added = rows.lastElementChild?.querySelector("input");
        if (added instanceof HTMLInputElement) added.focus();
    });
    rows.addEventListener("click", (e) => {
        const remove = e.target instanceof Element ? e.target.closest("[data-remove-forward]") : null;
        remove?.closest(".forward-row")?.remove();
    });
    const forwardRows = () =>
        [...rows.querySelectorAll(".forward-row")].map((row) => {
            const value = (/** @type {string} */ f) =>
                /** @type {HTMLInputElement} */ (qs(`[data-f="${f}"]`, row)).value;
            return { localPort: value("localPort"), host: value("host"), port: value("port") };
        });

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
            jumpHost: field("jumpHost").value,
            forwards: forwardRows(),
        };
        const result = serverFromForm(values, server?.id ?? "", server);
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
