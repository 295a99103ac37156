// The changed-key view: shown where a server's connect was refused because its host key
// changed, in place of the bare error. It offers "close" and, behind a confirmation that names
// the risk, "trust the new key", which replaces the known_hosts line and connects again.

import { api } from "../foundation/api.js";
import { htmlToElement, qs } from "../foundation/dom.js";
import { confirmDanger, openModal } from "../foundation/modal.js";
import { tr } from "../foundation/i18n.js";
import { hostKeyViewHtml, isHostKeyChange, trustQuestion } from "./host-key-rules.js";

/**
 * @typedef {import("../foundation/api.js").Server} Server
 * @typedef {import("./host-key-rules.js").HostKeyReview} HostKeyReview
 * @typedef {object} HostKeyHost where the view is shown and what its actions do
 * @property {(el: HTMLElement) => void} mount puts the view in place
 * @property {() => void} close the "close" action: the view's place goes
 * @property {() => Promise<unknown> | void} reconnect runs once the new key is trusted
 */

/**
 * Shows the changed-key view for a connect error, when the error is a refused changed key
 * that the backend remembers for the server.
 * @param {Server} server
 * @param {unknown} error the connect's error
 * @param {HostKeyHost} host
 * @returns {Promise<boolean>} whether the view is shown; otherwise the caller shows the error
 */
export async function showHostKeyChange(server, error, host) {
    if (!isHostKeyChange(error)) return false;
    /** @type {HostKeyReview | null} */
    let review;
    try {
        review = await api.hostKeyReview(server.id);
    } catch {
        return false;
    }
    if (!review) return false;
    const shown = review;
    const el = htmlToElement(hostKeyViewHtml(shown));
    const errorEl = qs(".hk-error", el);
    const trust = /** @type {HTMLButtonElement} */ (qs("[data-hk-trust]", el));
    qs("[data-hk-close]", el).addEventListener("click", () => host.close());
    trust.addEventListener("click", async () => {
        if (!(await confirmDanger(trustQuestion(shown), tr("Yeni anahtara güven")))) return;
        trust.disabled = true;
        try {
            await api.hostKeyTrust(server.id, shown.newFingerprint);
        } catch (e) {
            errorEl.textContent = String(e);
            errorEl.hidden = false;
            trust.disabled = false;
            return;
        }
        await host.reconnect();
    });
    host.mount(el);
    /** @type {HTMLElement} */ (qs("[data-hk-close]", el)).focus();
    return true;
}

/**
 * Shows the changed-key view in a dialog, for a connect that has no tab yet; trusting closes
 * the dialog and runs `retry`.
 * @param {Server} server
 * @param {unknown} error
 * @param {() => Promise<unknown>} retry connects again
 * @returns {Promise<boolean>} whether the view is shown
 */
export function showHostKeyDialog(server, error, retry) {
    /** @type {(() => void) | undefined} */
    let closeDialog;
    return showHostKeyChange(server, error, {
        mount: (el) => {
            // A second refused connect of the server replaces its dialog instead of stacking one.
            for (const old of document.querySelectorAll(".host-key-modal")) {
                if (/** @type {HTMLElement} */ (old).dataset.server === server.id)
                    old.parentElement?.remove();
            }
            const { el: modal, close } = openModal("");
            modal.classList.add("host-key-modal");
            modal.dataset.server = server.id;
            modal.append(el);
            closeDialog = close;
        },
        close: () => closeDialog?.(),
        reconnect: () => {
            closeDialog?.();
            return retry();
        },
    });
}
