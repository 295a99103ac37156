// The file list of a server tab: the rows of the folder shown, drawn a window at a time, with
// sorting, the filter and deep search, the selection by name, the cursor, and the keyboard and
// mouse models. Navigation (listing, history, path bar) stays with the tab, reached through
// `ListHost`; the file actions plug in through `setActions`.
//
// API for the actions on rows:
//   rows, all, sel, cursor, anchor, found  state (read; change through the methods)
//   selected()            the selected rows in display order, without the placeholder
//   selectedNames()       their names
//   select(names)         selects exactly those names (cursor and anchor on the first shown)
//   selectOnly(index)     one row (−1: none), cursor and anchor on it
//   paint() / render(force)   repaint classes / redraw the drawn rows
//   rowElement(index)     the drawn element of a row (after reveal and render), or null
//   reveal(index)         scrolls the least to show the row
//   insertPlaceholder(kind) / removePlaceholder()   the row of a name being typed, at the top
//   setActions(actions)   open, menu, rename, delete, new folder, clipboard, duplicate, drag
//   body                  the focusable scrolling element (for inline editors)

import { api } from "../foundation/api.js";
import { qs } from "../foundation/dom.js";
import { tr } from "../foundation/i18n.js";
import { isMac, uiLocale } from "../foundation/lang.js";
import { joinPath } from "../foundation/paths.js";
import { icons } from "../foundation/icons.js";
import { guard, toast } from "../foundation/toast.js";
import { showHidden } from "./hidden.js";
import {
    ROW_HEIGHT,
    TYPE_AHEAD_MS,
    cellsOf,
    childToPoint,
    cursorTarget,
    keyCommand,
    makeRow,
    matchRows,
    pageSize,
    placeholderRow,
    pressAction,
    revealTop,
    rowClass,
    sortRows,
    statusText,
    textsOf,
    typeAheadIndex,
    visibleRange,
} from "./list-model.js";
import { SEARCH_LIMIT, parseSearchResult, searchCommand } from "./search.js";

/**
 * @typedef {import("./list-model.js").ListRow} ListRow
 * @typedef {import("../foundation/api.js").Listing} Listing
 * @typedef {object} ListHost what the list needs of its tab
 * @property {string} sessionId
 * @property {string} cwd
 * @property {(path: string, record?: boolean, ready?: Listing) => Promise<boolean>} go
 * @property {() => Promise<boolean>} refresh
 * @property {<T>(promise: Promise<T>) => Promise<T>} loading
 * @property {() => void} up goes to the enclosing folder
 * @property {() => void} back
 * @property {() => void} forward
 * @property {() => void} editPath
 * @typedef {object} ListActions the file actions the list's mouse and keys start; each optional
 * @property {(row: ListRow) => unknown} [openRow] double click; by default folders and links
 *   to folders are entered
 * @property {() => unknown} [openSelected] Enter, Mod+ArrowDown, Mod+O
 * @property {(x: number, y: number, row: ListRow | null) => unknown} [menu] the context menu of
 *   a row, or of the folder (null)
 * @property {() => unknown} [rename]
 * @property {() => unknown} [askDelete]
 * @property {() => unknown} [newFolder]
 * @property {() => unknown} [copy]
 * @property {() => unknown} [cut]
 * @property {() => unknown} [paste]
 * @property {() => unknown} [duplicate]
 * @property {(e: MouseEvent) => unknown} [dragStart] the pointer moved away with rows pressed
 */

/**
 * Sets a cell's text, changing its text node in place when it has one.
 * @param {Element} cell
 * @param {string} text
 */
function setText(cell, text) {
    const node = cell.firstChild;
    if (node instanceof Text && node === cell.lastChild && text !== "") node.data = text;
    else cell.textContent = text;
}

/** A press moved this far (horizontal plus vertical pixels) becomes a drag. */
const DRAG_DISTANCE = 5;

export class FileList {
    /**
     * Takes over the list, search bar and status bar of a tab's view.
     * @param {HTMLElement} view
     * @param {ListHost} host
     */
    constructor(view, host) {
        this.host = host;
        this.head = qs(".list-head", view);
        this.body = qs(".list-body", view);
        this.spacer = qs(".spacer", view);
        this.rowsEl = qs(".rows", view);
        this.statusEl = qs(".statusbar .status-text", view);
        this.searchBar = qs(".search-bar", view);
        this.searchInput = /** @type {HTMLInputElement} */ (qs(".search-input", view));

        /** @type {ListRow[]} rows of the last listing, after the hidden-file rule */
        this.all = [];
        /** @type {ListRow[]} rows shown, in display order */
        this.rows = [];
        /** trimmed filter text */
        this.query = "";
        /** the rows are deep-search results */
        this.found = false;
        /** how the folder was listed: "sftp" or "shell" */
        this.backend = "sftp";
        /** @type {Set<string>} names of the selected rows */
        this.sel = new Set();
        this.cursor = -1;
        this.anchor = -1;
        this.sortKey = "name";
        this.asc = true;
        /** @type {[number, number]} first and end index drawn last */
        this.range = [-1, -1];
        /** @type {WeakMap<Element, ListRow>} the row each drawn element shows */
        this.drawn = new WeakMap();
        /** @type {Map<string, Element>} one element of each row icon, to copy */
        this.icons = new Map();
        /** name of the row that is a drop target, "" for none */
        this.dropDir = "";
        this.typeBuf = "";
        /** @type {ReturnType<typeof setTimeout> | undefined} */
        this.typeTimer = undefined;
        /** @type {number | undefined} */
        this.frame = undefined;
        /** @type {{ x: number, y: number, release: number } | null} a press that may become a drag */
        this.press = null;
        /** @type {ListActions} */
        this.actions = {};
        /** @type {((accepted: boolean) => void) | null} ends the name being typed over the list */
        this.editing = null;
        /** @type {Listing | null} a refresh that came while a name was typed */
        this.heldListing = null;
        this.disposed = false;

        this.abort = new AbortController();
        const signal = this.abort.signal;
        this.body.addEventListener("scroll", () => this.scheduleRender(), { signal, passive: true });
        this.body.addEventListener("mousedown", (e) => this.mouseDown(e), { signal });
        this.body.addEventListener("dblclick", (e) => this.doubleClick(e), { signal });
        this.body.addEventListener("contextmenu", (e) => this.contextMenu(e), { signal });
        this.body.addEventListener("keydown", (e) => this.key(e), { signal });
        window.addEventListener("mousemove", (e) => this.mouseMove(e), { signal });
        window.addEventListener("mouseup", () => this.mouseUp(), { signal });
        this.head.addEventListener("click", (e) => this.headClick(e), { signal });
        this.wireSearch(signal);
        this.resize = new ResizeObserver(() => this.render());
        this.resize.observe(this.body);
        this.sortArrows();
        this.status();
    }

    /**
     * Plugs in file actions; those given replace the ones before.
     * @param {ListActions} actions
     */
    setActions(actions) {
        this.actions = { ...this.actions, ...actions };
    }

    /**
     * Shows a new listing. The same folder again (a refresh) keeps the selection and the cursor
     * row by name; a folder above the one left points at the child one came from.
     * @param {Listing} listing
     * @param {string} prev the folder shown before
     */
    show(listing, prev) {
        const path = listing.path;
        // A refresh while a name is typed would move other rows (or drop the placeholder)
        // under the name field: it waits for the edit to end. Another folder ends the edit.
        if (this.editing) {
            if (path === prev) {
                this.heldListing = listing;
                return;
            }
            this.heldListing = null;
            this.editing(false);
        }
        if (path !== prev && this.searching()) this.endSearch();
        this.found = false;
        this.backend = listing.backend;
        const same = path === prev;
        const keep = same ? new Set(this.sel) : new Set();
        const cursorRow = same && this.cursor >= 0 ? this.rows[this.cursor] : undefined;
        const hide = !showHidden;
        this.all = [];
        for (const e of listing.entries) if (!(hide && e.name.startsWith("."))) this.all.push(makeRow(e));
        this.rows = this.match();
        this.sortRows();
        const child = childToPoint(prev, path);
        const target = cursorRow && !cursorRow.fake ? cursorRow.name : child || undefined;
        this.sel = new Set();
        let at = -1;
        for (let i = 0; i < this.rows.length; i++) {
            const name = this.rows[i].name;
            if (name === target) at = i;
            if (keep.has(name) || name === target) this.sel.add(name);
        }
        this.cursor = this.anchor = at;
        if (!same) this.body.scrollTop = 0;
        if (at >= 0) this.reveal(at);
        this.render(true);
    }

    /**
     * Marks a name being typed over the list (its end function), or the end of it: then a
     * refresh held meanwhile is shown.
     * @param {((accepted: boolean) => void) | null} end
     */
    setEditing(end) {
        this.editing = end;
        const held = this.heldListing;
        this.heldListing = null;
        if (!end && held) this.show(held, held.path);
    }

    /** @returns {boolean} a filter or search is under way */
    searching() {
        return this.query !== "" || this.found || !this.searchBar.hidden;
    }

    /** @returns {ListRow[]} the rows of the folder whose names hold the filter text */
    match() {
        return matchRows(this.all, this.query);
    }

    /** Sorts the shown rows by the sort column and marks that column's header. */
    sortRows() {
        sortRows(this.rows, this.sortKey, this.asc);
        this.sortArrows();
    }

    sortArrows() {
        for (const button of this.head.querySelectorAll("[data-sort]")) {
            const arrow = button.querySelector("i");
            if (!(button instanceof HTMLElement) || !arrow) continue;
            arrow.textContent = button.dataset.sort === this.sortKey ? (this.asc ? "▲" : "▼") : "";
        }
    }

    /**
     * Sorts by a column: a new column ascending, the same one flipped. The cursor stays on its row.
     * @param {string} key
     */
    sortBy(key) {
        this.asc = key !== this.sortKey ? true : !this.asc;
        this.sortKey = key;
        const name = this.rows[this.cursor]?.name;
        this.sortRows();
        const at = name === undefined ? -1 : this.rows.findIndex((r) => r.name === name);
        this.cursor = this.anchor = at;
        this.render(true);
    }

    /** @param {MouseEvent} e */
    headClick(e) {
        const button = e.target instanceof Element ? e.target.closest("[data-sort]") : null;
        if (button instanceof HTMLElement && button.dataset.sort) this.sortBy(button.dataset.sort);
    }

    scheduleRender() {
        if (this.frame !== undefined) cancelAnimationFrame(this.frame);
        this.frame = requestAnimationFrame(() => {
            this.frame = undefined;
            this.render();
        });
    }

    /**
     * Draws the rows in sight and OVERSCAN more on each side; unless forced, nothing when that
     * window has not changed. The elements of rows that stay in the window stay; those of rows
     * that left it are reused for the rows that came in, and only what changed is written.
     * @param {boolean} [force]
     */
    render(force = false) {
        if (this.disposed) return;
        const [first, end] = visibleRange(this.body.scrollTop, this.body.clientHeight, this.rows.length);
        if (!force && first === this.range[0] && end === this.range[1]) return;
        this.range = [first, end];
        const height = `${this.rows.length * ROW_HEIGHT}px`;
        if (this.spacer.style.height !== height) this.spacer.style.height = height;
        const parent = this.rowsEl;
        /** @type {Map<number, HTMLElement>} */
        const kept = new Map();
        /** @type {HTMLElement[]} elements of rows that left the window, in their order */
        const free = [];
        let keptLo = end;
        let keptHi = first - 1;
        for (const el of parent.children) {
            if (!(el instanceof HTMLElement)) continue;
            const i = Number(el.dataset.i);
            if (i >= first && i < end && !kept.has(i)) {
                kept.set(i, el);
                keptLo = Math.min(keptLo, i);
                keptHi = Math.max(keptHi, i);
            } else free.push(el);
        }
        let next = 0;
        const take = () => free[next++] ?? document.createElement("div");
        // The elements stay in row order (the last child is the last row) with the fewest
        // moves: the kept ones stay where they are, the reused ones move only when rows
        // came in on one side of them.
        const above = kept.get(keptLo);
        if (!above) {
            for (let i = first; i < end; i++) {
                const el = take();
                this.drawRow(el, i);
                if (!el.parentNode) parent.append(el);
            }
        } else {
            for (let i = first; i < keptLo; i++) {
                const el = take();
                this.drawRow(el, i);
                parent.insertBefore(el, above);
            }
            for (let i = keptLo; i <= keptHi; i++) this.drawRow(/** @type {HTMLElement} */ (kept.get(i)), i);
            for (let i = keptHi + 1; i < end; i++) {
                const el = take();
                this.drawRow(el, i);
                parent.append(el);
            }
        }
        for (; next < free.length; next++) free[next].remove();
        this.status();
    }

    /**
     * Makes an element show the row at an index: its classes and place always, its cells when
     * it showed another row.
     * @param {HTMLElement} el
     * @param {number} index
     */
    drawRow(el, index) {
        const row = this.rows[index];
        const cls = this.rowClass(index);
        if (el.className !== cls) el.className = cls;
        const i = String(index);
        if (el.dataset.i !== i) {
            el.dataset.i = i;
            el.style.top = `${index * ROW_HEIGHT}px`;
        }
        const before = this.drawn.get(el);
        if (before === row) return;
        this.drawn.set(el, row);
        if (row.fake || !before || before.fake) {
            el.innerHTML = cellsOf(row);
            return;
        }
        // Same cells, other texts: set the texts that differ, no markup parsed.
        const was = textsOf(before);
        const now = textsOf(row);
        if (was.icon !== now.icon) el.firstElementChild?.replaceWith(this.icon(now.icon));
        const cells = el.children;
        if (was.name !== now.name) setText(cells[1], now.name);
        if (was.size !== now.size) setText(cells[2], now.size);
        if (was.date !== now.date) setText(cells[3], now.date);
        if (was.perm !== now.perm) setText(cells[4], now.perm);
        if (was.owner !== now.owner) setText(cells[5], now.owner);
    }

    /**
     * A new element of a row icon.
     * @param {"folder" | "link" | "file"} kind
     * @returns {Element}
     */
    icon(kind) {
        let made = this.icons.get(kind);
        if (!made) {
            const holder = document.createElement("template");
            holder.innerHTML = icons[kind];
            made = /** @type {Element} */ (holder.content.firstElementChild);
            this.icons.set(kind, made);
        }
        return /** @type {Element} */ (made.cloneNode(true));
    }

    /** @param {number} index */
    rowClass(index) {
        return rowClass(index, this.rows[index], this);
    }

    /** Recomputes the classes of the drawn rows and the status line, without rebuilding rows. */
    paint() {
        for (const el of this.rowsEl.children) {
            if (el instanceof HTMLElement) el.className = this.rowClass(Number(el.dataset.i));
        }
        this.status();
    }

    status() {
        const text = statusText({
            // The placeholder row, when there is one, is the first.
            count: this.rows.length - (this.rows[0]?.fake ? 1 : 0),
            selected: this.sel.size,
            found: this.found,
            query: this.query,
            backend: this.backend,
        });
        if (this.statusEl.textContent !== text) this.statusEl.textContent = text;
    }

    /** @param {number} index */
    reveal(index) {
        this.body.scrollTop = revealTop(index, this.body.scrollTop, this.body.clientHeight);
    }

    /**
     * The drawn element of a row, or null when it is not drawn.
     * @param {number} index
     * @returns {HTMLElement | null}
     */
    rowElement(index) {
        const el = this.rowsEl.querySelector(`:scope > [data-i="${index}"]`);
        return el instanceof HTMLElement ? el : null;
    }

    /** @returns {ListRow[]} the selected rows in display order, without the placeholder */
    selected() {
        return this.rows.filter((r) => !r.fake && this.sel.has(r.name));
    }

    /** @returns {string[]} the names of `selected` */
    selectedNames() {
        return this.selected().map((r) => r.name);
    }

    /**
     * Selects exactly these names; cursor and anchor go to the first of them shown.
     * @param {Iterable<string>} names
     */
    select(names) {
        this.sel = new Set(names);
        const at = this.rows.findIndex((r) => this.sel.has(r.name));
        this.cursor = this.anchor = at;
        this.paint();
    }

    /**
     * The row at the index becomes the only selected one, with cursor and anchor; −1 clears.
     * @param {number} index
     */
    selectOnly(index) {
        const row = this.rows[index];
        this.sel = new Set(row ? [row.name] : []);
        this.cursor = this.anchor = row ? index : -1;
    }

    /**
     * Selects the rows between two indexes, both included; the cursor goes to `to`.
     * @param {number} from −1 counts as `to`
     * @param {number} to
     */
    selectRange(from, to) {
        if (from < 0) from = to;
        const [lo, hi] = from <= to ? [from, to] : [to, from];
        this.sel = new Set();
        for (let i = lo; i <= hi; i++)
            if (this.rows[i] && !this.rows[i].fake) this.sel.add(this.rows[i].name);
        this.cursor = to;
    }

    /**
     * Moves the cursor to a row (clamped), selecting it alone or extending from the anchor.
     * @param {number} index
     * @param {boolean} extend
     */
    move(index, extend) {
        if (this.rows.length === 0) return;
        const at = Math.max(0, Math.min(this.rows.length - 1, index));
        if (extend) this.selectRange(this.anchor, at);
        else this.selectOnly(at);
        this.reveal(at);
        this.render();
        this.paint();
    }

    /** Every shown row becomes selected. */
    selectAll() {
        this.sel = new Set(this.rows.filter((r) => !r.fake).map((r) => r.name));
        this.paint();
    }

    /**
     * Puts the placeholder row of a new name at the top and scrolls there.
     * @param {"dir" | "file"} kind
     */
    insertPlaceholder(kind) {
        this.removePlaceholder(false);
        this.rows.unshift(placeholderRow(kind));
        if (this.cursor >= 0) this.cursor++;
        if (this.anchor >= 0) this.anchor++;
        this.body.scrollTop = 0;
        this.render(true);
    }

    /** Takes the placeholder row away again. */
    removePlaceholder(redraw = true) {
        const at = this.rows.findIndex((r) => r.fake);
        if (at < 0) return;
        this.rows.splice(at, 1);
        if (this.cursor > at) this.cursor--;
        if (this.anchor > at) this.anchor--;
        if (redraw) this.render(true);
    }

    /**
     * @param {EventTarget | null} target
     * @returns {number} the index of the row holding the target, −1 outside rows
     */
    rowIndexAt(target) {
        const el = target instanceof Element ? target.closest(".row") : null;
        return el instanceof HTMLElement && this.rowsEl.contains(el) ? Number(el.dataset.i) : -1;
    }

    /** @param {MouseEvent} e */
    mouseDown(e) {
        this.body.focus();
        const index = this.rowIndexAt(e.target);
        const row = this.rows[index];
        const mod = isMac ? e.metaKey : e.ctrlKey;
        const { act, drag } = pressAction(
            {
                button: e.button,
                mod,
                shift: e.shiftKey,
                ctrl: e.ctrlKey,
                onRow: row !== undefined,
                fake: row?.fake ?? false,
                selected: row ? this.sel.has(row.name) : false,
            },
            isMac,
        );
        switch (act) {
            case "clear":
                this.sel = new Set();
                break;
            case "selectOnly":
                this.selectOnly(index);
                break;
            case "range":
                this.selectRange(this.anchor, index);
                break;
            case "toggle":
                if (this.sel.has(row.name)) this.sel.delete(row.name);
                else this.sel.add(row.name);
                this.cursor = this.anchor = index;
                break;
            case "selectOnRelease":
            case "none":
                break;
        }
        if (act !== "none" && act !== "selectOnRelease") this.paint();
        this.press = drag
            ? { x: e.clientX, y: e.clientY, release: act === "selectOnRelease" ? index : -1 }
            : null;
    }

    /** @param {MouseEvent} e */
    mouseMove(e) {
        const press = this.press;
        if (!press || !(e.buttons & 1)) return;
        if (Math.abs(e.clientX - press.x) + Math.abs(e.clientY - press.y) < DRAG_DISTANCE) return;
        this.press = null;
        if (this.sel.size > 0 && !this.found) void this.actions.dragStart?.(e);
    }

    mouseUp() {
        if (this.press && this.press.release >= 0) {
            this.selectOnly(this.press.release);
            this.paint();
        }
        this.press = null;
    }

    /** @param {MouseEvent} e */
    doubleClick(e) {
        const row = this.rows[this.rowIndexAt(e.target)];
        if (row && !row.fake) void this.openRow(row);
    }

    /** @param {MouseEvent} e */
    contextMenu(e) {
        e.preventDefault();
        const index = this.rowIndexAt(e.target);
        const row = this.rows[index];
        if (!row) this.sel = new Set();
        else if (!row.fake && !this.sel.has(row.name)) this.selectOnly(index);
        this.paint();
        void this.actions.menu?.(e.clientX, e.clientY, row && !row.fake ? row : null);
    }

    /**
     * Opens a row: the plugged-in action, or else entering a folder or a link that lists.
     * @param {ListRow} row
     */
    async openRow(row) {
        if (this.actions.openRow) return this.actions.openRow(row);
        const path = joinPath(this.host.cwd, row.name);
        if (row.e.kind === "dir") return this.host.go(path);
        if (row.e.kind === "link") {
            const listing = await api.fsList(this.host.sessionId, path).catch(() => null);
            if (listing) return this.host.go(path, true, listing);
        }
    }

    openSelected() {
        if (this.actions.openSelected) return void this.actions.openSelected();
        const rows = this.selected();
        if (rows.length === 1) void this.openRow(rows[0]);
        else for (const row of rows) if (row.e.kind !== "dir") void this.openRow(row);
    }

    /**
     * The list body's keys, by the key table; a key acted on goes no further.
     * @param {KeyboardEvent} e
     */
    key(e) {
        if (e.target !== this.body) return;
        const decision = keyCommand(e, isMac);
        if (!decision) return;
        e.preventDefault();
        const a = this.actions;
        switch (decision.cmd) {
            case "parent":
                this.host.up();
                break;
            case "open":
                this.openSelected();
                break;
            case "next":
            case "prev":
            case "pageDown":
            case "pageUp":
            case "first":
            case "last": {
                const page = pageSize(this.body.clientHeight);
                this.move(cursorTarget(decision.cmd, this.cursor, this.rows.length, page), !!decision.extend);
                break;
            }
            case "rename":
                void a.rename?.();
                break;
            case "delete":
                void a.askDelete?.();
                break;
            case "newFolder":
                void a.newFolder?.();
                break;
            case "copy":
                void a.copy?.();
                break;
            case "cut":
                void a.cut?.();
                break;
            case "paste":
                void a.paste?.();
                break;
            case "duplicate":
                void a.duplicate?.();
                break;
            case "selectAll":
                this.selectAll();
                break;
            case "editPath":
                this.host.editPath();
                break;
            case "back":
                this.host.back();
                break;
            case "forward":
                this.host.forward();
                break;
            case "search":
                this.openSearch();
                break;
            case "escape":
                if (this.query !== "" || this.found) this.closeSearch();
                else {
                    this.sel = new Set();
                    this.paint();
                }
                break;
            case "type":
                this.typeAhead(decision.char ?? "");
                break;
        }
    }

    /**
     * Adds a character to the type-ahead text (emptied 800 ms after the last one) and moves the
     * cursor to the first row whose name begins with it.
     * @param {string} char
     */
    typeAhead(char) {
        clearTimeout(this.typeTimer);
        this.typeBuf += char.toLocaleLowerCase(uiLocale);
        this.typeTimer = setTimeout(() => {
            this.typeBuf = "";
        }, TYPE_AHEAD_MS);
        const at = typeAheadIndex(this.rows, this.typeBuf);
        if (at >= 0) this.move(at, false);
    }

    /** @param {AbortSignal} signal */
    wireSearch(signal) {
        const input = this.searchInput;
        input.addEventListener(
            "input",
            () => {
                this.query = input.value.trim();
                this.filter();
            },
            { signal },
        );
        input.addEventListener(
            "keydown",
            (e) => {
                // The field's keys are its own: neither the list nor the window sees them.
                e.stopPropagation();
                if (e.key === "Enter") {
                    e.preventDefault();
                    void this.findDeep();
                } else if (e.key === "Escape") {
                    e.preventDefault();
                    this.closeSearch();
                } else if (e.key === "ArrowDown") {
                    e.preventDefault();
                    this.body.focus();
                    this.move(0, false);
                }
            },
            { signal },
        );
        qs("[data-x]", this.searchBar).addEventListener("click", () => this.closeSearch(), { signal });
    }

    /** Narrows the shown rows to the filter text; the selection stays as it is. */
    filter() {
        this.found = false;
        this.rows = this.match();
        this.sortRows();
        this.cursor = this.anchor = -1;
        this.body.scrollTop = 0;
        this.render(true);
    }

    openSearch() {
        this.searchBar.hidden = false;
        this.searchInput.focus();
        this.searchInput.select();
    }

    /** Hides the search bar and forgets the filter text. */
    endSearch() {
        this.searchBar.hidden = true;
        this.searchInput.value = "";
        this.query = "";
    }

    /** Ends the filter or search and shows the folder's own rows again. */
    closeSearch() {
        const found = this.found;
        this.endSearch();
        if (found) void this.host.refresh();
        else this.filter();
        this.body.focus();
    }

    /** Searches the subfolders on the server for the filter text and shows what it found. */
    async findDeep() {
        const query = this.query;
        if (query === "") return;
        const cmd = searchCommand(this.host.cwd, query, showHidden);
        const output = await this.host.loading(guard(api.sshExec(this.host.sessionId, cmd)));
        if (output === undefined || this.query !== query || this.disposed) return;
        this.found = true;
        this.rows = parseSearchResult(output).map(makeRow);
        this.sortRows();
        this.sel = new Set();
        this.cursor = this.anchor = -1;
        this.body.scrollTop = 0;
        this.render(true);
        if (this.rows.length >= SEARCH_LIMIT) {
            toast(tr("İlk {n} sonucu gösteriyorum. Aramayı daraltın.", { n: SEARCH_LIMIT }));
        }
    }

    /** Stops listening and drops the timers; the tab removes the markup. */
    dispose() {
        this.disposed = true;
        this.abort.abort();
        this.resize.disconnect();
        clearTimeout(this.typeTimer);
        if (this.frame !== undefined) cancelAnimationFrame(this.frame);
    }
}
