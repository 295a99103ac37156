// Escaping and element helpers for the page's HTML-text views.

const HTML_ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

/**
 * The text made safe to put into HTML, as element content or as a quoted attribute value.
 * @param {unknown} text
 * @returns {string}
 */
export function escapeHtml(text) {
    return String(text).replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}

/**
 * @param {string} selector
 * @param {ParentNode} [root]
 * @returns {HTMLElement | null} the first match
 */
export function qs(selector, root = document) {
    return root.querySelector(selector);
}

/**
 * The first element of the trimmed HTML text; text before it and later siblings are dropped.
 * @param {string} html
 * @returns {HTMLElement}
 */
export function htmlToElement(html) {
    const template = document.createElement("template");
    template.innerHTML = html.trim();
    return /** @type {HTMLElement} */ (template.content.firstElementChild);
}
