// Escaping and element helpers for the page's HTML-text views.

/** @type {Readonly<Record<string, string>>} */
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
 * The first match of a selector that the page's own markup always holds: the window's frame,
 * or the HTML a view has just put in place.
 * @param {string} selector
 * @param {ParentNode} [root]
 * @returns {HTMLElement}
 * @throws {Error} when no HTML element matches: the markup and the code disagree
 */
export function qs(selector, root = document) {
    const found = root.querySelector(selector);
    if (!(found instanceof HTMLElement)) throw new Error(`the page has no element "${selector}"`);
    return found;
}

/**
 * The first element of the trimmed HTML text; text before it and later siblings are dropped.
 * @param {string} html
 * @returns {HTMLElement}
 * @throws {Error} when the text holds no HTML element
 */
export function htmlToElement(html) {
    const template = document.createElement("template");
    template.innerHTML = html.trim();
    const first = template.content.firstElementChild;
    if (!(first instanceof HTMLElement)) throw new Error("the markup holds no HTML element");
    return first;
}
