// Modal dialogs over a dimmed backdrop, and the confirmation of destructive actions.
// Modals are independent: several can be open, each closed by its owner or by Escape.

import { escapeHtml, qs } from "./dom.js";
import { tr } from "./i18n.js";

/**
 * Opens a dialog holding the given HTML. A click on the backdrop does not close it; the
 * caller sets the focus.
 * @param {string} html
 * @returns {{ el: HTMLElement, close: () => void }}
 */
export function openModal(html) {
    const back = document.createElement("div");
    back.className = "modal-back";
    const el = document.createElement("div");
    el.className = "modal";
    el.setAttribute("role", "dialog");
    el.setAttribute("aria-modal", "true");
    el.innerHTML = html;
    back.append(el);
    const close = () => back.remove();
    back.addEventListener("keydown", (e) => {
        if (e.key === "Escape") close();
    });
    document.body.append(back);
    return { el, close };
}

/**
 * Asks to confirm a destructive action. The danger button has the focus, so Enter
 * confirms; Cancel and Escape decline.
 * @param {string} text the question, shown as text
 * @param {string} label the danger button's text
 * @returns {Promise<boolean>}
 */
export function confirmDanger(text, label) {
    const { el, close } = openModal(
        '<p class="modal-text"></p><div class="modal-actions">' +
            `<button type="button" class="btn" data-x>${escapeHtml(tr("İptal"))}</button>` +
            `<button type="button" class="btn danger" data-ok>${escapeHtml(label)}</button></div>`,
    );
    qs(".modal-text", el).textContent = text;
    return new Promise((resolve) => {
        /** @param {boolean} confirmed */
        const finish = (confirmed) => {
            close();
            resolve(confirmed);
        };
        qs("[data-x]", el).addEventListener("click", () => finish(false));
        qs("[data-ok]", el).addEventListener("click", () => finish(true));
        el.addEventListener("keydown", (e) => {
            if (e.key === "Escape") finish(false);
        });
        qs("[data-ok]", el).focus();
    });
}
