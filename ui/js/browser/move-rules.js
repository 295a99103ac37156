// The decisions of moving remote items that need no page: the clipboard's stored form, what a
// paste or drop of items does with them, the texts asked and shown, the `mv -f` line that
// replaces, where drag-out copies land, and when dragging out downloads first. Pure.

import { tr } from "../foundation/i18n.js";
import { joinPath, localName, shq } from "../foundation/paths.js";

/**
 * @typedef {import("./item-source.js").ItemSource} ItemSource
 * @typedef {import("./item-source.js").ClipboardEntry} ClipboardEntry
 * @typedef {{ name: string, e: { kind: string, size: number } }} SizedRow
 */

/** The local-storage key of the clipboard of remote items, shared by every window. */
export const CLIP_KEY = "quillon.clip";

/** Dragging out anything larger than this many bytes warns that it downloads first. */
export const DRAG_WARN_BYTES = 20 * 1024 * 1024;

/**
 * The clipboard entry stored as this text; anything that is not a well-formed entry counts as
 * none, so a damaged store never breaks a paste.
 * @param {string | null} text
 * @returns {ClipboardEntry | null}
 */
export function readClip(text) {
    if (text === null) return null;
    /** @type {unknown} */
    let value;
    try {
        value = JSON.parse(text);
    } catch {
        return null;
    }
    if (typeof value !== "object" || value === null) return null;
    const v = /** @type {Record<string, unknown>} */ (value);
    if (typeof v.sessionId !== "string" || typeof v.serverId !== "string" || typeof v.dir !== "string")
        return null;
    if (typeof v.cut !== "boolean" || !Array.isArray(v.items) || v.items.length === 0) return null;
    /** @type {{ name: string, kind: string }[]} */
    const items = [];
    for (const item of v.items) {
        if (typeof item !== "object" || item === null) return null;
        const { name, kind } = /** @type {Record<string, unknown>} */ (item);
        if (typeof name !== "string" || name === "" || typeof kind !== "string") return null;
        items.push({ name, kind });
    }
    return { sessionId: v.sessionId, serverId: v.serverId, dir: v.dir, items, cut: v.cut };
}

/**
 * The toast after a copy or a cut.
 * @param {number} n the number of items
 * @param {boolean} cut
 * @param {boolean} mac the host uses the Command key
 * @param {string} [lang]
 */
export function clipText(n, cut, mac, lang) {
    const text = cut
        ? "{n} öğe kesildi. Yapıştırmak için {mod}V."
        : "{n} öğe kopyalandı. Yapıştırmak için {mod}V.";
    return tr(text, { n, mod: mac ? "⌘" : "Ctrl+" }, lang);
}

/**
 * Whether the target folder is one of the paths or lies below one of them.
 * @param {string} target
 * @param {readonly string[]} paths
 */
export function insideItself(target, paths) {
    return paths.some((p) => target === p || target.startsWith(`${p}/`));
}

/**
 * What receiving items into a folder does before anything runs: "same" when the items are
 * already there (nothing happens), "inside" when a folder would go into itself (refused, copies
 * too), else "go" with the source paths and names.
 * @param {ItemSource} src
 * @param {string} serverId the receiving tab's server
 * @param {string} target the receiving folder
 * @returns {{ kind: "same" | "inside" } | { kind: "go", sameServer: boolean, names: string[], paths: string[] }}
 */
export function receivePlan(src, serverId, target) {
    const names = src.items.map((item) => item.name);
    const paths = names.map((name) => joinPath(src.dir, name));
    const sameServer = src.serverId === serverId;
    if (sameServer && src.dir === target) return { kind: "same" };
    if (sameServer && insideItself(target, paths)) return { kind: "inside" };
    return { kind: "go", sameServer, names, paths };
}

/**
 * The question before replacing items: the count and the first three names, "…" after them
 * when there are more.
 * @param {readonly string[]} clashes
 * @param {string} [lang]
 */
export function clashQuestion(clashes, lang) {
    const names = clashes.slice(0, 3).join(", ") + (clashes.length > 3 ? "…" : "");
    return tr("{n} öğe hedefte zaten var: {names}. Üzerine yazılsın mı?", { n: clashes.length, names }, lang);
}

/**
 * The line that moves items over ones of the same names in the target folder.
 * @param {readonly string[]} paths
 * @param {string} target
 */
export function moveOverLine(paths, target) {
    return `mv -f ${paths.map(shq).join(" ")} ${shq(target)}/`;
}

/**
 * A transfer's name: the single item's, or the count of items.
 * @param {readonly string[]} names
 * @param {string} [lang]
 */
export function itemsLabel(names, lang) {
    return names.length === 1 ? names[0] : tr("{n} öğe", { n: names.length }, lang);
}

/**
 * A tree transfer's name: the single folder's, or the count of folders.
 * @param {readonly string[]} names
 * @param {string} [lang]
 */
export function foldersLabel(names, lang) {
    return names.length === 1 ? names[0] : tr("{n} klasör", { n: names.length }, lang);
}

/**
 * Whether dragging these rows out downloads first for long enough to say so: a folder, or a
 * file above `DRAG_WARN_BYTES`.
 * @param {readonly SizedRow[]} rows
 */
export function downloadsFirst(rows) {
    return rows.some((row) => row.e.kind === "dir" || row.e.size > DRAG_WARN_BYTES);
}

/**
 * The name a dragged-out row's copy has in the drag's own folder: a folder's as its tree
 * download names it, a file's made one safe name (a search result's name is a relative path;
 * its copy is named by its last part).
 * @param {{ name: string, e: { kind: string } }} row
 * @returns {string}
 */
export function dragOutName(row) {
    const name = row.name.slice(row.name.lastIndexOf("/") + 1);
    return row.e.kind === "dir" ? name : localName(name);
}

/**
 * The drop target under the pointer: the row's name when it is a real folder that is not one
 * of the dragged items, otherwise "" (the tab's folder itself).
 * @param {{ name: string, fake: boolean, e: { kind: string } } | null} row the row under the pointer
 * @param {ItemSource | undefined} src the dragged remote items, if any
 * @param {string} sessionId the tab's session
 * @param {string} cwd the tab's folder
 */
export function dropTargetOf(row, src, sessionId, cwd) {
    if (!row || row.fake || row.e.kind !== "dir") return "";
    const dragged =
        src !== undefined &&
        src.sessionId === sessionId &&
        src.dir === cwd &&
        src.items.some((item) => item.name === row.name);
    return dragged ? "" : row.name;
}

/**
 * The folder a drop lands in.
 * @param {string} cwd the tab's folder
 * @param {string} target the drop target ("" for the folder itself)
 */
export function dropFolder(cwd, target) {
    return target === "" ? cwd : joinPath(cwd, target);
}

/** The outline of the drag-out picture: a page with a folded corner, in a 48×48 square. */
export const DRAG_ICON_POINTS = /** @type {const} */ ([
    [10, 4],
    [30, 4],
    [40, 14],
    [40, 44],
    [10, 44],
]);
