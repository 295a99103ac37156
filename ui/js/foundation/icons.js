// The page's icon set: ready-made SVG texts, 16 by 16. Line icons are drawn in the current
// text colour; the colours of the filled ones come from the theme through the classes
// "ico-*" of the style sheet, so they follow the light and dark schemes.

/** @param {string} body */
const svg = (body) => `<svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">${body}</svg>`;

/** @param {string} d */
const line = (d) =>
    svg(
        `<path d="${d}" fill="none" stroke="currentColor" stroke-width="1.5" ` +
            `stroke-linecap="round" stroke-linejoin="round"/>`,
    );

const PAGE =
    '<path class="ico-page" d="M3.5 1.5h6l3 3v10h-9z"/>' +
    '<path class="ico-page-line" d="M9.5 1.5v3h3" fill="none"/>';

/** @type {Readonly<Record<string, string>>} */
export const icons = Object.freeze({
    back: line("M10 3L5 8l5 5"),
    forward: line("M6 3l5 5-5 5"),
    up: line("M8 13V3M3.5 7.5L8 3l4.5 4.5"),
    refresh: line("M13 8a5 5 0 1 1-1.5-3.6M13 2.5v3h-3"),
    newFolder: line(
        "M1.5 4a1 1 0 0 1 1-1h3.5l1.5 1.5h6a1 1 0 0 1 1 1V12a1 1 0 0 1-1 1h-11a1 1 0 0 1-1-1zM8 7v4M6 9h4",
    ),
    upload: line("M8 11V2.5M4.5 6L8 2.5 11.5 6M2.5 11v2.5h11V11"),
    terminal: line("M2 3h12v10H2zM4.5 6l2 2-2 2M8 10.5h3.5"),
    logs: line("M2.5 2.5h11v11h-11zM5 5.5h6M5 8h6M5 10.5h3.5"),
    metrics: line("M2.5 13.5h11M4.5 11V8M8 11V3.5M11.5 11V6"),
    split: line("M2 3h12v10H2zM8 3v10"),
    plus: line("M8 3v10M3 8h10"),
    edit: line("M10.5 2.5l3 3-8 8h-3v-3z"),
    trash: line("M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.7 9h5.6l.7-9"),
    close: line("M4 4l8 8M12 4l-8 8"),
    search: line("M7 12A5 5 0 1 0 7 2a5 5 0 0 0 0 10zM10.5 10.5L14 14"),
    folder: svg(
        '<path class="ico-folder" ' +
            'd="M1.5 3.5a1 1 0 0 1 1-1h3.6l1.5 1.5h5.9a1 1 0 0 1 1 1v7.5a1 1 0 0 1-1 1h-11a1 1 0 0 1-1-1z"/>' +
            '<path class="ico-folder-front" d="M1.5 6h13v6.5a1 1 0 0 1-1 1h-11a1 1 0 0 1-1-1z"/>',
    ),
    file: svg(PAGE),
    link: svg(
        PAGE + '<path class="ico-link" d="M5.5 11.5l4-4M7 7.5h2.5V10" fill="none" stroke-width="1.3"/>',
    ),
});
