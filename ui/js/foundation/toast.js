// Toasts: short messages at the top of the window (errors, or confirmations with `ok`), and
// `guard`, which turns a failed promise into a toast.

import { escapeHtml, htmlToElement, qs } from "./dom.js";
import { tr } from "./i18n.js";
import { icons } from "./icons.js";

const TOAST_MS = 8000;

/**
 * The text a toast shows for any value: text as it is (a failed command rejects with its
 * error text), an error's message, anything else as JSON.
 * @param {unknown} message
 * @returns {string}
 */
function messageText(message) {
    if (typeof message === "string") return message;
    if (message instanceof Error) return message.message;
    return String(JSON.stringify(message));
}

/**
 * Shows a toast for 8 s. The message is shown as text, never as HTML.
 * @param {unknown} message
 * @param {boolean} [ok] a confirmation rather than an error
 * @param {{ label: string, run: () => void }} [action] a button that runs this and closes the toast
 * @returns {() => void} removes the toast early; harmless once it is gone
 */
export function toast(message, ok = false, action) {
    const el = document.createElement("div");
    el.className = ok ? "toast ok" : "toast";
    el.setAttribute("role", "alert");
    const text = document.createElement("span");
    text.textContent = messageText(message);
    const close = htmlToElement(
        `<button type="button" class="icon-btn" title="${escapeHtml(tr("Kapat"))}">${icons.close}</button>`,
    );
    el.append(text, close);

    const remove = () => {
        clearTimeout(timer);
        el.remove();
    };
    if (action) {
        const button = document.createElement("button");
        button.type = "button";
        button.className = "btn toast-action";
        button.textContent = action.label;
        button.addEventListener("click", () => {
            remove();
            action.run();
        });
        close.before(button);
    }
    close.addEventListener("click", remove);
    qs("#toasts").append(el);
    const timer = setTimeout(remove, TOAST_MS);
    return remove;
}

/**
 * Awaits the promise; a rejection becomes a toast of its reason and the result undefined.
 * A command that succeeds with null yields null, so compare the result with undefined.
 * @template T
 * @param {Promise<T>} promise
 * @returns {Promise<T | undefined>}
 */
export async function guard(promise) {
    try {
        return await promise;
    } catch (reason) {
        toast(reason);
        return undefined;
    }
}
