// The question a window asks when a file it edits locally was saved after someone changed the
// server's file: write over the server's file, take the server's version, or keep both by
// saving the local copy beside it. Nothing was uploaded until the user answers.

import { api } from "../foundation/api.js";
import { escapeHtml, qs } from "../foundation/dom.js";
import { tr } from "../foundation/i18n.js";
import { openModal } from "../foundation/modal.js";
import { guard, toast } from "../foundation/toast.js";
import { editResolvedText, editedPaths } from "./tab-events.js";

/** @typedef {import("./tab-events.js").EditConflict} EditConflict */

/**
 * The edits whose question is open in this window: asked once, however often the copy is
 * saved while it is open.
 * @type {Set<string>}
 */
const asking = new Set();

/** @type {readonly ["copy" | "download" | "overwrite", string, string][]} choice, label, class */
const CHOICES = [
    ["copy", "Benimkini kopya olarak kaydet", "btn primary"],
    ["download", "Sunucudakini koru (indir)", "btn"],
    ["overwrite", "Sunucudakinin üzerine yaz", "btn danger"],
];

/**
 * Asks how to settle the conflict and settles it; Escape leaves it unsettled, to be asked
 * again at the next save.
 * @param {EditConflict} conflict
 */
export function askEditConflict(conflict) {
    if (asking.has(conflict.editId)) return;
    asking.add(conflict.editId);
    const buttons = CHOICES.map(
        ([choice, label, cls]) =>
            `<button type="button" class="${cls}" data-choice="${choice}">${escapeHtml(tr(label))}</button>`,
    ).join("");
    const { el, close } = openModal(
        `<h2>${escapeHtml(tr("Sunucudaki dosya değişti"))}</h2><p class="modal-text"></p>` +
            `<div class="modal-actions">${buttons}` +
            `<button type="button" class="btn" data-x>${escapeHtml(tr("Sonra"))}</button></div>`,
    );
    el.classList.add("edit-conflict-modal");
    qs(".modal-text", el).textContent = tr(
        "{remote} siz düzenlerken sunucuda değişti. Kaydettiğiniz kopya yüklenmedi.",
        { remote: conflict.remote },
    );
    const finish = () => {
        asking.delete(conflict.editId);
        close();
    };
    el.addEventListener("keydown", (e) => {
        if (e.key === "Escape") finish();
    });
    qs("[data-x]", el).addEventListener("click", finish);
    for (const [choice] of CHOICES) {
        qs(`[data-choice="${choice}"]`, el).addEventListener("click", async () => {
            finish();
            const remote = await guard(api.fsEditResolve(conflict.sessionId, conflict.editId, choice));
            if (remote === undefined) return;
            editedPaths.add(remote);
            toast(editResolvedText(choice, remote), true);
        });
    }
    // Nothing is lost by the first choice, so Enter takes it.
    /** @type {HTMLButtonElement} */ (qs('[data-choice="copy"]', el)).focus();
}
