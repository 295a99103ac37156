// The settings dialog: every change is saved the moment it is made; "Close" and Escape only
// close it. One dialog at a time per window.

import { restartApp } from "../ipc.js";
import { api } from "../foundation/api.js";
import { showHidden, toggleHidden } from "../browser/hidden.js";
import { escapeHtml, qs } from "../foundation/dom.js";
import { tr } from "../foundation/i18n.js";
import { confirmDanger, openModal } from "../foundation/modal.js";
import { loadSettings, saveSetting } from "../foundation/settings.js";
import { toast } from "../foundation/toast.js";
import { selectFields, selectedIndex, storedValue } from "./settings-rules.js";
import { knownHostsListHtml, removeQuestion } from "../workspace/host-key-rules.js";

/**
 * @typedef {import("../workspace/host-key-rules.js").KnownHostEntry} KnownHostEntry
 */

/**
 * Fills the known_hosts section with the file's entries, each with its remove button; a
 * removal names the line and its fingerprint, so an entry that changed meanwhile stays.
 * @param {HTMLElement} section
 */
async function showKnownHosts(section) {
    const body = qs(".kh-body", section);
    /** @type {KnownHostEntry[]} */
    let entries;
    try {
        entries = await api.knownHostsList();
    } catch (error) {
        body.textContent = String(error);
        return;
    }
    body.innerHTML = knownHostsListHtml(entries);
    for (const row of body.querySelectorAll(".kh-row")) {
        const entry = entries.find((e) => String(e.line) === /** @type {HTMLElement} */ (row).dataset.line);
        if (!entry) continue;
        qs("[data-kh-remove]", row).addEventListener("click", async () => {
            if (!(await confirmDanger(removeQuestion(entry), tr("Kaldır")))) return;
            try {
                await api.knownHostsRemove(entry.line, entry.fingerprint);
            } catch (error) {
                toast(String(error));
            }
            await showKnownHosts(section);
        });
    }
}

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
            `<section class="settings-hosts"><h3>${escapeHtml(tr("Bilinen sunucu anahtarları"))}</h3>` +
            '<div class="kh-body"></div></section>' +
            '<div class="modal-actions">' +
            `<button type="submit" class="btn primary">${escapeHtml(tr("Kapat"))}</button></div>` +
            "</form>",
    );
    // Wide enough for a fingerprint on one line in the known_hosts list.
    el.classList.add("settings-modal");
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
    void showKnownHosts(qs(".settings-hosts", form));
    qs("select[name=lang]", form).focus();
}
