// The bar a server tab shows while its connection is lost: "connection lost", the reason, what
// the retries do now, and a button that connects at once.

import { escapeHtml, htmlToElement } from "../foundation/dom.js";
import { tr } from "../foundation/i18n.js";
import { icons } from "../foundation/icons.js";

/**
 * @typedef {import("./reconnect-rules.js").Reconnector} Reconnector
 */

/**
 * @param {unknown} error
 * @returns {string}
 */
const errorText = (error) => (error instanceof Error ? error.message : String(error));

export class ReconnectBar {
    /**
     * Builds the bar (hidden) in front of `before`.
     * @param {HTMLElement} before
     * @param {() => void} onRetry the button was pressed
     */
    constructor(before, onRetry) {
        /** @type {HTMLElement} */
        this.el = htmlToElement(
            `<div class="lost-bar" role="alert" hidden>${icons.refresh}` +
                `<div class="lost-text"><b class="lost-title"></b><span class="lost-reason"></span>` +
                `<span class="lost-state muted"></span></div>` +
                `<button type="button" class="btn lost-retry">${escapeHtml(tr("Yeniden bağlan"))}</button></div>`,
        );
        this.title = /** @type {HTMLElement} */ (this.el.querySelector(".lost-title"));
        this.reason = /** @type {HTMLElement} */ (this.el.querySelector(".lost-reason"));
        this.stateEl = /** @type {HTMLElement} */ (this.el.querySelector(".lost-state"));
        this.button = /** @type {HTMLButtonElement} */ (this.el.querySelector(".lost-retry"));
        this.button.addEventListener("click", onRetry);
        before.before(this.el);
        /** @type {ReturnType<typeof setInterval> | undefined} counts the pause down */
        this.ticker = undefined;
        /** @type {Reconnector | undefined} the retries shown */
        this.retries = undefined;
    }

    /**
     * Shows the loss and keeps the retries' state current.
     * @param {string} reason
     * @param {Reconnector} retries
     */
    show(reason, retries) {
        this.el.hidden = false;
        this.title.textContent = tr("bağlantı koptu");
        this.reason.textContent = reason;
        this.retries = retries;
        clearInterval(this.ticker);
        this.ticker = setInterval(() => this.update(), 1000);
        this.update();
    }

    /** Redraws what the retries do now. */
    update() {
        const retries = this.retries;
        if (!retries || this.el.hidden) return;
        this.el.dataset.state = retries.state;
        this.button.disabled = retries.state === "trying";
        // A retry that failed for the reason the connection was lost says nothing new.
        const error = retries.lastError === null ? "" : errorText(retries.lastError);
        const failed = error === "" || error === this.reason.textContent ? "" : `${error} · `;
        switch (retries.state) {
            case "waiting": {
                const seconds = Math.max(1, Math.ceil(((retries.dueAt ?? 0) - Date.now()) / 1000));
                this.stateEl.textContent = failed + tr("{n} sn sonra yeniden denenecek", { n: seconds });
                break;
            }
            case "paused":
                this.stateEl.textContent = failed + tr("pencere görününce yeniden denenecek");
                break;
            case "trying":
                this.stateEl.textContent = tr("bağlanıyor…");
                break;
            case "stopped":
                this.stateEl.textContent = errorText(retries.lastError);
                break;
            default:
                this.stateEl.textContent = "";
        }
    }

    hide() {
        this.el.hidden = true;
        clearInterval(this.ticker);
        this.ticker = undefined;
        this.retries = undefined;
    }

    dispose() {
        this.hide();
        this.el.remove();
    }
}
