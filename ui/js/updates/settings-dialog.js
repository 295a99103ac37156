// The settings dialog: every change is saved the moment it is made; "Close" and Escape only
// close it. One dialog at a time per window.

import { restartApp } from "../ipc.js";
import { showHidden, toggleHidden } from "../browser/hidden.js";
import { escapeHtml, qs } from "../foundation/dom.js";
import { tr } from "../foundation/i18n.js";
import { openModal } from "../foundation/modal.js";
import { loadSettings, saveSetting } from "../foundation/settings.js";
import { toast } from "../foundation/toast.js";
import { selectFields, selectedIndex, storedValue } from "./settings-rules.js";

/**
 * @param {import("./settings-rules.js").SelectField} field
 * @param {unknown} stored
 */
function selectHtml(field, stored) {
    const at = selectedIndex(field.choices, stored);
    const options = field.choices
        .map(
            (c, i) =>
                `<option value="${escapeHtml(String(c.value))}"${i === at ? " selected" : ""}>` +
                `${escapeHtml(c.label)}</option>`,
        )
        .join("");
    return `<label>${escapeHtml(field.label)}<select name="${field.name}">${options}</select></label>`;
}

/**
 * @param {string} name
 * @param {boolean} checked
 * @param {string} text
 */
const checkHtml = (name, checked, text) =>
    `<label class="check"><input type="checkbox" name="${name}"${checked ? " checked" : ""}>` +
    `${escapeHtml(text)}</label>`;

/** Opens the settings dialog, unless this window already shows one. */
export function openSettings() {
    if (document.querySelector(".settings-form")) return;
    const settings = loadSettings();
    const [lang, metricsSec, termFont, maxTransfers] = selectFields();
    const { el, close } = openModal(
        '<form class="form settings-form">' +
            `<h2>${escapeHtml(tr("Ayarlar"))}</h2>` +
            selectHtml(lang, settings.lang) +
            '<div class="settings-note" data-restart hidden>' +
            `<span>${escapeHtml(tr("Dil, uygulama yeniden başlayınca değişir."))}</span> ` +
            `<button type="button" class="btn" data-relaunch>${escapeHtml(tr("Yeniden başlat"))}</button></div>` +
            selectHtml(metricsSec, settings.metricsSec) +
            selectHtml(termFont, settings.termFont) +
            selectHtml(maxTransfers, settings.maxTransfers) +
            checkHtml("hidden", showHidden, tr("Gizli dosyaları göster")) +
            checkHtml("autoUpdate", settings.autoUpdate === true, tr("Güncellemeleri otomatik denetle")) +
            '<div class="modal-actions">' +
            `<button type="submit" class="btn primary">${escapeHtml(tr("Kapat"))}</button></div>` +
            "</form>",
    );
    const form = /** @type {HTMLFormElement} */ (qs(".settings-form", el));
    form.addEventListener("change", (e) => {
        const control = e.target;
        if (!(control instanceof HTMLSelectElement || control instanceof HTMLInputElement)) return;
        const { name } = control;
        if (control instanceof HTMLSelectElement) {
            saveSetting(name, storedValue(name, control.value));
            if (name === "lang") qs("[data-restart]", form).hidden = false;
        } else if (name === "autoUpdate") {
            saveSetting("autoUpdate", control.checked);
        } else if (name === "hidden" && control.checked !== showHidden) {
            toggleHidden();
        }
    });
    qs("[data-relaunch]", form).addEventListener("click", () => {
        restartApp().catch((error) => toast(error));
    });
    form.addEventListener("submit", (e) => {
        e.preventDefault();
        close();
    });
    qs("select[name=lang]", form).focus();
}
