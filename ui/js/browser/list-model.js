// The file list's decisions, apart from the page: rows and their markup, the window of rows
// drawn, the filter, the status line, the keyboard table and the mouse rules. Pure: no DOM.

import { escapeHtml } from "../foundation/dom.js";
import { entryComparator, formatDate, formatSize, nameCollator } from "../foundation/format.js";
import { tr } from "../foundation/i18n.js";
import { icons } from "../foundation/icons.js";
import { uiLang, uiLocale } from "../foundation/lang.js";
import { joinPath } from "../foundation/paths.js";

/**
 * @typedef {import("../foundation/format.js").DirEntry} DirEntry
 * @typedef {object} ListRow one row of the list
 * @property {DirEntry} e the entry
 * @property {string} name the entry's name, the key of the selection
 * @property {string} cells the row's inner markup; made on its first drawing, once per listing
 * @property {boolean} fake the placeholder row of a name being typed
 * @property {RowTexts | null} [texts] the row's cell texts, made when first asked for
 * @typedef {object} RowTexts what a row's cells show, as plain text
 * @property {"folder" | "link" | "file"} icon
 * @property {string} name
 * @property {string} size
 * @property {string} date
 * @property {string} perm
 * @property {string} owner
 */

/** Height of a row in pixels (the style sheet's `--row`). */
export const ROW_HEIGHT = 24;
/** Rows drawn beyond the visible ones, above and below. */
export const OVERSCAN = 10;
/** The loading bar shows only for listings and searches that take longer than this. */
export const LOADING_DELAY_MS = 150;
/** The type-ahead buffer empties this long after the last key. */
export const TYPE_AHEAD_MS = 800;
/** Name of the placeholder row: a NUL, which no real entry can hold. */
export const PLACEHOLDER_NAME = "\0new";

/**
 * @param {DirEntry} e
 * @returns {ListRow}
 */
export function makeRow(e) {
    return { e, name: e.name, cells: "", fake: false };
}

/**
 * The placeholder row shown at the top while a new folder's or file's name is typed.
 * @param {"dir" | "file"} kind
 * @returns {ListRow}
 */
export function placeholderRow(kind) {
    const e = { name: "", kind, size: 0, mtime: 0, perms: "", owner: "", group: "" };
    return { e, name: PLACEHOLDER_NAME, cells: kind === "dir" ? icons.folder : icons.file, fake: true };
}

/**
 * A row's markup: icon, then name, size, date, permissions and owner. Every server text is
 * escaped: names show as text, never as markup.
 * @param {DirEntry} e
 * @param {string} [lang]
 * @param {string} [locale]
 */
export function rowCells(e, lang = uiLang, locale = uiLocale) {
    const t = rowTexts(e, lang, locale);
    return (
        icons[t.icon] +
        `<span class="c-name">${escapeHtml(t.name)}</span>` +
        `<span class="c-size">${escapeHtml(t.size)}</span>` +
        `<span class="c-date">${escapeHtml(t.date)}</span>` +
        `<span class="c-perm">${escapeHtml(t.perm)}</span>` +
        `<span class="c-owner">${escapeHtml(t.owner)}</span>`
    );
}

/** The classes of a row's cells after its icon, in order. */
export const CELL_CLASSES = ["c-name", "c-size", "c-date", "c-perm", "c-owner"];

/**
 * What a row's cells show: icon, name, size, date, permissions and owner, as plain text.
 * @param {DirEntry} e
 * @param {string} [lang]
 * @param {string} [locale]
 * @returns {RowTexts}
 */
export function rowTexts(e, lang = uiLang, locale = uiLocale) {
    return {
        icon: e.kind === "dir" ? "folder" : e.kind === "link" ? "link" : "file",
        name: e.name,
        size: e.kind === "dir" || e.perms === "" ? "—" : formatSize(e.size, lang),
        date: dateText(e.mtime, locale),
        perm: e.perms,
        owner: e.owner,
    };
}

/** @type {Map<string, Map<number, string>>} date texts by locale and time, while few */
const dateTexts = new Map();

/**
 * `formatDate`, remembered for the times seen: a folder's entries often share their times,
 * and formatting is the dearest part of a row drawn while scrolling.
 * @param {number} mtime
 * @param {string} locale
 */
function dateText(mtime, locale) {
    let texts = dateTexts.get(locale);
    if (!texts) dateTexts.set(locale, (texts = new Map()));
    let text = texts.get(mtime);
    if (text === undefined) {
        if (texts.size >= 4096) texts.clear();
        text = formatDate(mtime, locale);
        texts.set(mtime, text);
    }
    return text;
}

/**
 * The row's cell texts, made the first time they are asked for.
 * @param {ListRow} row
 */
export function textsOf(row) {
    if (!row.texts) row.texts = rowTexts(row.e);
    return row.texts;
}

/**
 * The row's markup, made the first time it is asked for.
 * @param {ListRow} row
 */
export function cellsOf(row) {
    if (row.cells === "") row.cells = rowCells(row.e);
    return row.cells;
}

/**
 * The rows whose names contain the query, ignoring case in the locale; all rows for none.
 * @param {readonly ListRow[]} all
 * @param {string} query trimmed filter text
 * @param {string} [locale]
 * @returns {ListRow[]}
 */
export function matchRows(all, query, locale = uiLocale) {
    if (query === "") return all.slice();
    const q = query.toLocaleLowerCase(locale);
    return all.filter((r) => r.name.toLocaleLowerCase(locale).includes(q));
}

/**
 * @typedef {object} RankTable how names of printable ASCII are keyed under one collator
 * @property {Int16Array} rank character code to rank code (all one-byte), −1 for none
 * @property {number} digitRun the code that opens a run of digits
 */

/** @type {WeakMap<Intl.Collator, RankTable>} */
const rankTables = new WeakMap();

/**
 * Each printable ASCII character's rank among them as the collator orders them alone
 * (case-equal characters share one), as a code from 0x20 up; digits stand as runs instead.
 * @param {Intl.Collator} collator
 * @returns {RankTable}
 */
function rankTable(collator) {
    let table = rankTables.get(collator);
    if (table) return table;
    /** @type {string[]} */
    const chars = [];
    for (let c = 0x20; c < 0x7f; c++) if (c < 0x31 || c > 0x39) chars.push(String.fromCharCode(c));
    chars.sort(collator.compare);
    const rank = new Int16Array(0x80).fill(-1);
    let r = 0x20;
    for (let i = 0; i < chars.length; i++) {
        if (i > 0 && collator.compare(chars[i - 1], chars[i]) !== 0) r++;
        rank[chars[i].charCodeAt(0)] = r;
    }
    table = { rank, digitRun: rank[0x30] };
    rankTables.set(collator, table);
    return table;
}

/**
 * Writes a name's key: for a name of printable ASCII, codes whose plain order is the collator's
 * order of names. Each character stands for its rank, each run of digits for its number
 * (leading zeros dropped, length first). Needs room for three codes per character.
 * @param {string} name
 * @param {RankTable} table
 * @param {Uint8Array} out
 * @param {number} at where the key begins in `out`
 * @returns {number} where it ends, or −1 for a name that has no key
 */
function writeKey(name, { rank, digitRun }, out, at) {
    for (let i = 0; i < name.length;) {
        const c = name.charCodeAt(i);
        if (c >= 0x30 && c <= 0x39) {
            let end = i + 1;
            while (end < name.length && name.charCodeAt(end) >= 0x30 && name.charCodeAt(end) <= 0x39) end++;
            let start = i;
            while (start < end - 1 && name.charCodeAt(start) === 0x30) start++;
            // The collator reads long runs in parts; such names take the slow road.
            if (end - start > 200) return -1;
            out[at++] = digitRun;
            out[at++] = 0x20 + end - start;
            for (let d = start; d < end; d++) out[at++] = name.charCodeAt(d);
            i = end;
        } else {
            const t = c < 0x80 ? rank[c] : -1;
            if (t < 0) return -1;
            out[at++] = t;
            i++;
        }
    }
    return at;
}

/** @type {WeakMap<Intl.Collator, (name: string) => string | null>} */
const keyMakers = new WeakMap();

/**
 * A function giving a name's key (`writeKey`) as a text, compared in plain (code unit) order;
 * null for names that have none. Comparing such texts is far cheaper than asking the collator.
 * @param {Intl.Collator} collator
 */
function nameKeyMaker(collator) {
    let make = keyMakers.get(collator);
    if (make) return make;
    const table = rankTable(collator);
    let scratch = new Uint8Array(256);
    make = (name) => {
        if (scratch.length < 3 * name.length) scratch = new Uint8Array(3 * name.length);
        const end = writeKey(name, table, scratch, 0);
        // One flat one-byte string: comparisons of it are plain and fast.
        return end < 0 ? null : String.fromCharCode.apply(null, Array.from(scratch.subarray(0, end)));
    };
    keyMakers.set(collator, make);
    return make;
}

/**
 * @typedef {object} Keys the keys of many names, one after the other in one buffer
 * @property {Uint8Array} codes
 * @property {Int32Array} starts where each name's key begins; one more gives the end
 */

/**
 * The keys of the rows' names, or null when some name has none.
 * @param {readonly ListRow[]} rows
 * @param {Intl.Collator} collator
 * @returns {Keys | null}
 */
function rowKeys(rows, collator) {
    const table = rankTable(collator);
    let length = 0;
    for (let i = 0; i < rows.length; i++) length += rows[i].e.name.length;
    const codes = new Uint8Array(3 * length);
    const starts = new Int32Array(rows.length + 1);
    let at = 0;
    for (let i = 0; i < rows.length; i++) {
        starts[i] = at;
        at = writeKey(rows[i].e.name, table, codes, at);
        if (at < 0) return null;
    }
    starts[rows.length] = at;
    return { codes, starts };
}

/**
 * Sorts rows by name keys: folders first, each group in key order (equal keys in listing
 * order), reversed for descending. Each row becomes one number holding its folder rank, the
 * first codes of its key after the beginning all keys share, and its index; a typed array of
 * those sorts natively, without a call per comparison. Rows whose numbers tie on everything but
 * the index are then ordered by their whole keys.
 * @param {ListRow[]} rows
 * @param {Keys} keys
 * @param {boolean} asc
 */
function sortByKeys(rows, { codes, starts }, asc) {
    const n = rows.length;
    if (n < 2) return;
    let shared = starts[1] - starts[0];
    for (let i = 1; i < n && shared > 0; i++) {
        const m = Math.min(shared, starts[i + 1] - starts[i]);
        const k = starts[i];
        let j = 0;
        while (j < m && codes[k + j] === codes[j]) j++;
        shared = j;
    }
    let lo = 0xff;
    let hi = 0;
    for (let i = 0; i < n; i++) {
        for (let j = starts[i] + shared; j < starts[i + 1]; j++) {
            const c = codes[j];
            if (c < lo) lo = c;
            if (c > hi) hi = c;
        }
    }
    // Digit 0 stands for the key's end, below every code: a key that begins another sorts first.
    const base = hi >= lo ? hi - lo + 2 : 2;
    const indexBits = Math.ceil(Math.log2(n));
    const room = 2 ** (52 - indexBits);
    let width = 0;
    for (let span = base; span <= room; span *= base) width++;
    const scale = 2 ** indexBits;
    const packed = new Float64Array(n);
    for (let i = 0; i < n; i++) {
        const from = starts[i] + shared;
        const end = starts[i + 1];
        let v = rows[i].e.kind === "dir" ? 0 : 1;
        for (let j = from; j < from + width; j++) v = v * base + (j < end ? codes[j] - lo + 1 : 0);
        packed[i] = v * scale + i;
    }
    packed.sort();
    const order = new Int32Array(n);
    /** @type {(a: number, b: number) => number} */
    const byKey = (a, b) => {
        const ea = starts[a + 1];
        const eb = starts[b + 1];
        for (let i = starts[a], j = starts[b]; i < ea && j < eb; i++, j++)
            if (codes[i] !== codes[j]) return codes[i] - codes[j];
        return ea - starts[a] - (eb - starts[b]) || a - b;
    };
    let runStart = 0;
    let runHigh = -1;
    for (let i = 0; i <= n; i++) {
        let high = -1;
        if (i < n) {
            const at = packed[i] % scale;
            order[i] = at;
            high = (packed[i] - at) / scale;
        }
        if (i === 0) runHigh = high;
        if (high === runHigh) continue;
        // Keys alike in their first codes, not all of them ending there: the rest decides.
        const first = order[runStart];
        if (i - runStart > 1 && starts[first + 1] - starts[first] >= shared + width) {
            const run = Array.from(order.subarray(runStart, i)).sort(byKey);
            for (let j = 0; j < run.length; j++) order[runStart + j] = run[j];
        }
        runStart = i;
        runHigh = high;
    }
    /** @type {ListRow[]} */
    const sorted = new Array(n);
    for (let i = 0; i < n; i++) sorted[i] = rows[order[i]];
    if (!asc) {
        let split = sorted.findIndex((r) => r.e.kind !== "dir");
        if (split < 0) split = n;
        for (let i = 0; i < split; i++) rows[i] = sorted[split - 1 - i];
        for (let i = split; i < n; i++) rows[i] = sorted[n - 1 - (i - split)];
        return;
    }
    for (let i = 0; i < n; i++) rows[i] = sorted[i];
}

/**
 * Sorts rows in place by a column of their entries, in the order of `entryComparator`. Names
 * that `nameKeyMaker` can key are compared by their keys, the others by the collator.
 * @param {ListRow[]} rows
 * @param {string} key
 * @param {boolean} asc
 * @param {Intl.Collator} [collator]
 */
export function sortRows(rows, key, asc, collator = nameCollator) {
    if (key !== "name" && key !== "size" && key !== "mtime") {
        const compare = entryComparator(key, asc, collator);
        rows.sort((a, b) => compare(a.e, b.e));
        return;
    }
    if (key === "name") {
        const keys = rowKeys(rows, collator);
        if (keys) return sortByKeys(rows, keys, asc);
    }
    const make = nameKeyMaker(collator);
    const keys = rows.map((r) => make(r.e.name));
    const order = rows.map((_, i) => i);
    const direction = asc ? 1 : -1;
    /** @param {ListRow} row */
    const rank = (row) => (row.e.kind === "dir" ? 0 : 1);
    order.sort((i, j) => {
        const a = rows[i];
        const b = rows[j];
        const byRank = rank(a) - rank(b);
        if (byRank !== 0) return byRank;
        let diff = key === "size" ? a.e.size - b.e.size : key === "mtime" ? a.e.mtime - b.e.mtime : 0;
        if (diff === 0) {
            const ka = keys[i];
            const kb = keys[j];
            diff =
                ka !== null && kb !== null
                    ? ka < kb
                        ? -1
                        : ka > kb
                          ? 1
                          : 0
                    : collator.compare(a.e.name, b.e.name);
        }
        return direction * diff;
    });
    const sorted = order.map((i) => rows[i]);
    for (let i = 0; i < sorted.length; i++) rows[i] = sorted[i];
}

/**
 * The rows to draw for a scroll position: those in sight and OVERSCAN more on each side.
 * @param {number} scrollTop
 * @param {number} viewHeight
 * @param {number} count rows in the list
 * @returns {[number, number]} first index and end index (exclusive)
 */
export function visibleRange(scrollTop, viewHeight, count) {
    const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN);
    const end = Math.min(count, Math.ceil((scrollTop + viewHeight) / ROW_HEIGHT) + OVERSCAN);
    return [first, Math.max(first, end)];
}

/**
 * Rows a PageDown or PageUp moves: the whole rows in view less one, at least one.
 * @param {number} viewHeight
 */
export function pageSize(viewHeight) {
    return Math.max(1, Math.floor(viewHeight / ROW_HEIGHT) - 1);
}

/**
 * The scroll position that brings a row fully into view with the least movement.
 * @param {number} index
 * @param {number} scrollTop
 * @param {number} viewHeight
 */
export function revealTop(index, scrollTop, viewHeight) {
    const top = index * ROW_HEIGHT;
    if (top < scrollTop) return top;
    if (top + ROW_HEIGHT > scrollTop + viewHeight) return Math.max(0, top + ROW_HEIGHT - viewHeight);
    return scrollTop;
}

/**
 * The child of a folder to point at after going up: the first component below `path` of the
 * folder left, or "" when that folder was not below it.
 * @param {string} prev folder shown before
 * @param {string} path folder shown now
 */
export function childToPoint(prev, path) {
    const base = joinPath(path, "");
    if (prev === "" || !prev.startsWith(base)) return "";
    return prev.slice(base.length).split("/")[0];
}

/**
 * @typedef {object} RowState
 * @property {ReadonlySet<string>} sel selected names
 * @property {number} cursor
 * @property {string} [dropDir] name of the row that is a drop target
 */

/**
 * The classes of the row at an index.
 * @param {number} index
 * @param {ListRow} row
 * @param {RowState} state
 */
export function rowClass(index, row, { sel, cursor, dropDir }) {
    let cls = "row";
    if (index % 2 === 1) cls += " odd";
    if (sel.has(row.name)) cls += " sel";
    if (index === cursor) cls += " cur";
    if (dropDir && dropDir === row.name) cls += " drop-row";
    if (row.e.name.startsWith(".")) cls += " hidden-file";
    return cls;
}

/**
 * The status line: the count, the selection, what the rows are, and shell mode.
 * @param {{ count: number, selected: number, found: boolean, query: string, backend: string }} s
 * @param {string} [lang]
 */
export function statusText({ count, selected, found, query, backend }, lang = uiLang) {
    let text = count === 1 ? tr("1 öğe", undefined, lang) : tr("{n} öğe", { n: count }, lang);
    if (selected > 0) text += ", " + tr("{n} seçili", { n: selected }, lang);
    if (found) text += " · " + tr("alt klasörlerde arama sonucu", undefined, lang);
    else if (query !== "") text += " · " + tr("süzülmüş", undefined, lang);
    if (backend === "shell") text += " · " + tr("SFTP yok, kabuk modu", undefined, lang);
    return text;
}

/**
 * @typedef {"parent" | "open" | "next" | "prev" | "pageDown" | "pageUp" | "first" | "last" |
 *   "rename" | "delete" | "newFolder" | "copy" | "cut" | "paste" | "duplicate" | "selectAll" |
 *   "editPath" | "back" | "forward" | "search" | "escape" | "type"} KeyCommand
 * @typedef {{ cmd: KeyCommand, extend?: boolean, char?: string }} KeyDecision
 * @typedef {{ key: string, ctrlKey: boolean, metaKey: boolean, altKey: boolean,
 *   shiftKey: boolean }} KeyLike
 */

/**
 * What a key pressed in the list body asks for, by the first rule of the list's key table that
 * matches; null leaves the key to the window.
 * @param {KeyLike} e
 * @param {boolean} mac Mod is Command rather than Ctrl; Enter renames
 * @returns {KeyDecision | null}
 */
export function keyCommand(e, mac) {
    const mod = mac ? e.metaKey : e.ctrlKey;
    const { key, altKey: alt, shiftKey: shift } = e;
    if (key === "ArrowUp" && (mod || alt)) return { cmd: "parent" };
    if ((key === "ArrowDown" || key === "o") && mod) return { cmd: "open" };
    if (key === "ArrowDown") return { cmd: "next", extend: shift };
    if (key === "ArrowUp") return { cmd: "prev", extend: shift };
    if (key === "PageDown") return { cmd: "pageDown", extend: shift };
    if (key === "PageUp") return { cmd: "pageUp", extend: shift };
    if (key === "Home") return { cmd: "first", extend: shift };
    if (key === "End") return { cmd: "last", extend: shift };
    if (key === "Enter") return { cmd: mac ? "rename" : "open" };
    if (key === "F2") return { cmd: "rename" };
    if (key === "Delete" || (key === "Backspace" && mod)) return { cmd: "delete" };
    if (key === "Backspace") return { cmd: "parent" };
    if ((key === "n" || key === "N") && mod && shift) return { cmd: "newFolder" };
    if (mod) {
        /** @type {Record<string, KeyCommand>} */
        const letters = { c: "copy", x: "cut", v: "paste", d: "duplicate" };
        const letter = letters[key.toLowerCase()];
        if (letter && key.length === 1) return { cmd: letter };
        if (key === "a") return { cmd: "selectAll" };
        // With Shift held the key value of "g" is usually the capital.
        if (key === "l" || ((key === "g" || key === "G") && shift)) return { cmd: "editPath" };
    }
    if ((key === "[" && mod) || (key === "ArrowLeft" && alt)) return { cmd: "back" };
    if ((key === "]" && mod) || (key === "ArrowRight" && alt)) return { cmd: "forward" };
    if ((key === "f" || key === "F") && mod) return { cmd: "search" };
    if (key === "Escape") return { cmd: "escape" };
    if ([...key].length === 1 && !mod && !alt) return { cmd: "type", char: key };
    return null;
}

/**
 * The row a cursor movement aims at, before it is clamped to the rows. With no cursor, down
 * goes to the first row, up to the last, and a page down to the page size less one.
 * @param {"next" | "prev" | "pageDown" | "pageUp" | "first" | "last"} cmd
 * @param {number} cursor −1 for none
 * @param {number} count
 * @param {number} page
 */
export function cursorTarget(cmd, cursor, count, page) {
    switch (cmd) {
        case "next":
            return cursor + 1;
        case "prev":
            return cursor < 0 ? count - 1 : cursor - 1;
        case "pageDown":
            return cursor + page;
        case "pageUp":
            return cursor - page;
        case "first":
            return 0;
        case "last":
            return count - 1;
    }
}

/**
 * @typedef {"none" | "clear" | "selectOnly" | "range" | "toggle" | "selectOnRelease"} PressAct
 * @typedef {object} Press a mouse button pressed in the list body
 * @property {number} button 0 left, 1 middle, 2 right
 * @property {boolean} mod Ctrl, or Command on a Mac host
 * @property {boolean} shift
 * @property {boolean} ctrl the Ctrl key itself (on a Mac host it asks for the context menu)
 * @property {boolean} onRow
 * @property {boolean} fake the row is the placeholder
 * @property {boolean} selected the row is selected
 */

/**
 * What a press does to the selection, and whether it may start a drag.
 * @param {Press} p
 * @param {boolean} mac
 * @returns {{ act: PressAct, drag: boolean }}
 */
export function pressAction(p, mac) {
    if (!p.onRow) return { act: p.button === 0 && !p.mod && !p.shift ? "clear" : "none", drag: false };
    if (p.fake) return { act: "none", drag: false };
    if (p.button !== 0) return { act: p.selected ? "none" : "selectOnly", drag: false };
    if (mac && p.ctrl) return { act: "none", drag: false };
    if (p.shift) return { act: "range", drag: false };
    if (p.mod) return { act: "toggle", drag: false };
    return { act: p.selected ? "selectOnRelease" : "selectOnly", drag: true };
}

/**
 * The first row whose name begins with the typed text, ignoring case in the locale; −1 for none.
 * @param {readonly ListRow[]} rows
 * @param {string} typed already lower-cased
 * @param {string} [locale]
 */
export function typeAheadIndex(rows, typed, locale = uiLocale) {
    return rows.findIndex((r) => !r.fake && r.name.toLocaleLowerCase(locale).startsWith(typed));
}
