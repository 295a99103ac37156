// The file list's actions: its two context menus, opening and editing, the remote commands
// (duplicate, compress, extract, chmod) with the "fs-changed" announcement, inline name editing
// for rename and new folders and files, delete through the tab's confirm bar, copying paths, and
// the lines typed into the tab's terminal. Names from the server are shown as text only and go
// into command lines only as `shq` words.

import { api } from "../foundation/api.js";
import { escapeHtml, qs } from "../foundation/dom.js";
import { tr } from "../foundation/i18n.js";
import { isMac } from "../foundation/lang.js";
import { showMenu } from "../foundation/menu.js";
import { openModal } from "../foundation/modal.js";
import { archiveKind, joinPath } from "../foundation/paths.js";
import { permsToOctal } from "../foundation/format.js";
import { guard, toast } from "../foundation/toast.js";
import { emit } from "../ipc.js";
import { editedPaths, otherTabs } from "../workspace/tab-events.js";
import { openCompare } from "./compare.js";
import { openWindow } from "../workspace/windows.js";
import {
    catText,
    cdText,
    chmodLine,
    compressLine,
    duText,
    duplicateLine,
    editorText,
    extractLine,
    lessText,
    pathsText,
    statText,
    tailText,
    touchLine,
} from "./action-lines.js";
import { folderMenu, rowMenu } from "./action-menu.js";
import { CLIP_KEY, readClip } from "./move-rules.js";
import { showHidden, toggleHidden } from "./hidden.js";
import {
    deleteQuestion,
    editEnd,
    nameSelection,
    nameTaken,
    openWay,
    openedText,
    rowsToOpen,
} from "./action-rules.js";

/**
 * @typedef {import("../foundation/api.js").DirEntry} DirEntry
 * @typedef {import("../foundation/api.js").Listing} Listing
 * @typedef {import("./action-menu.js").ActionId} ActionId
 * @typedef {import("./action-menu.js").MenuLine} MenuLine
 * @typedef {import("../foundation/menu.js").MenuItem} MenuItem
 * @typedef {import("./list-model.js").ListRow} ActionRow
 * @typedef {object} TransferHooks the clipboard and transfer actions of the tab
 * @property {() => unknown} download the selection, through the dialogs
 * @property {(cut: boolean) => void} copy the selection to the clipboard
 * @property {(folder: string) => unknown} paste the clipboard into a folder
 * @property {(folders: boolean) => unknown} pickUpload through the open dialog
 * @typedef {object} ActionList what the actions need of the tab's file list
 * @property {ActionRow[]} rows the rows shown, in display order
 * @property {Set<string>} sel names of the selected rows
 * @property {number} cursor
 * @property {number} anchor
 * @property {boolean} found the rows are search results
 * @property {HTMLElement} body the focusable list body
 * @property {HTMLElement} spacer the list body's full-height content
 * @property {() => ActionRow[]} selected
 * @property {(force?: boolean) => void} render
 * @property {() => void} paint
 * @property {(index: number) => void} reveal
 * @property {(kind: "dir" | "file") => void} insertPlaceholder
 * @property {() => void} removePlaceholder
 * @property {(end: ((accepted: boolean) => void) | null) => void} setEditing marks a name being
 * typed over the list, or its end
 * @property {() => void} openSearch
 * @typedef {object} ActionHost what the actions need of their server tab
 * @property {{ id: string, name: string }} server
 * @property {string} sessionId
 * @property {string} cwd
 * @property {HTMLElement} view
 * @property {ActionList} list
 * @property {{ run: (text: string) => Promise<void> }} term
 * @property {(row: ActionRow) => string} remote
 * @property {() => Promise<boolean>} refresh
 * @property {(path: string, record?: boolean, ready?: Listing) => Promise<boolean>} go
 * @property {(row: ActionRow) => unknown} showInFolder
 * @property {(options?: object) => Promise<void>} showLogs
 * @property {() => void} updateDrawerButtons
 * @property {TransferHooks} [transfers]
 */

/**
 * Tells every window (this one too) that a folder of a server changed; its tabs showing it
 * list it again. A failure to send changes nothing here.
 * @param {string} serverId
 * @param {string} dir
 */
export function broadcastFsChanged(serverId, dir) {
    void emit("fs-changed", { serverId, dir }).catch(() => {});
}

function clipboardFilled() {
    try {
        return readClip(localStorage.getItem(CLIP_KEY)) !== null;
    } catch {
        return false;
    }
}

/** @param {DirEntry} e */
const isDir = (e) => e.kind === "dir";

export class FileActions {
    /** @param {ActionHost} tab */
    constructor(tab) {
        this.tab = tab;
    }

    /**
     * Shows the row menu for the selection, or the folder menu when no row was hit.
     * @param {number} x
     * @param {number} y
     * @param {ActionRow | null} row the clicked row; null (or the placeholder) for the folder
     */
    menu(x, y, row) {
        const tab = this.tab;
        const selected = tab.list.selected();
        const ctx = {
            selected: selected.map((r) => ({ name: r.name, dir: isDir(r.e) })),
            clipboard: clipboardFilled(),
            found: tab.list.found,
            hiddenShown: showHidden,
            mac: isMac,
            otherTabs: otherTabs(tab).length,
        };
        const onRow = row !== null && !row.fake;
        const lines = onRow ? rowMenu(ctx) : folderMenu(ctx);
        const handlers = onRow ? this.rowHandlers(row, selected) : this.folderHandlers();
        showMenu(
            x,
            y,
            lines.map((line) => bind(line, handlers)),
        );
    }

    /**
     * @param {ActionRow} row the clicked row
     * @param {ActionRow[]} selected
     * @returns {Partial<Record<ActionId, () => void>>}
     */
    rowHandlers(row, selected) {
        const tab = this.tab;
        const single = selected.length === 1 ? selected[0] : null;
        const paths = selected.map((r) => tab.remote(r));
        const p1 = single ? tab.remote(single) : "";
        const folder = isDir(row.e) ? tab.remote(row) : tab.cwd;
        return {
            open: () => void this.openSelected(),
            showInFolder: () => single && void tab.showInFolder(single),
            edit: () => single && void this.edit(single),
            download: () => void tab.transfers?.download(),
            copy: () => tab.transfers?.copy(false),
            cut: () => tab.transfers?.copy(true),
            paste: () => void tab.transfers?.paste(single && isDir(single.e) ? folder : tab.cwd),
            duplicate: () => void this.duplicate(),
            rename: () => this.rename(),
            delete: () => this.askDelete(),
            compress: () => void this.compress(),
            extract: () => single && void this.extract(single),
            chmod: () => this.chmod(),
            copyPath: () => void this.copyPath(paths.join("\n")),
            cd: () => void this.openInTerminal(folder),
            cat: () => void this.termType(catText(p1)),
            less: () => void this.termType(lessText(p1)),
            tail: () => void this.termType(tailText(p1)),
            logs: () => void tab.showLogs({ source: "file", file: p1, oomOnly: false }).catch(() => {}),
            editor: () => void this.termType(editorText(p1)),
            stat: () => void this.termType(statText(paths)),
            du: () => void this.termType(duText(paths)),
            typePath: () => void this.termType(pathsText(paths)),
            ...this.tailHandlers(),
        };
    }

    /** @returns {Partial<Record<ActionId, () => void>>} */
    folderHandlers() {
        const tab = this.tab;
        return {
            newFolder: () => void this.newFolder(false),
            newFile: () => void this.newFolder(true),
            upload: () => void tab.transfers?.pickUpload(false),
            uploadFolder: () => void tab.transfers?.pickUpload(true),
            paste: () => void tab.transfers?.paste(tab.cwd),
            refresh: () => void tab.refresh(),
            search: () => tab.list.openSearch(),
            copyPath: () => void this.copyPath(tab.cwd),
            cd: () => void this.openInTerminal(tab.cwd),
            du: () => void this.termType(duText([tab.cwd])),
            compareLocal: () => openCompare(tab, "local", otherTabs(tab)),
            compareTab: () => openCompare(tab, "tab", otherTabs(tab)),
            ...this.tailHandlers(),
        };
    }

    /** @returns {Partial<Record<ActionId, () => void>>} */
    tailHandlers() {
        const tab = this.tab;
        return {
            toggleHidden: () => toggleHidden(),
            newWindow: () => void openWindow(tab.server.id, tab.cwd || undefined),
        };
    }

    /**
     * Opens a row: enters a folder, enters a link that lists as a folder, and opens anything
     * else with a local application.
     * @param {ActionRow} row
     */
    async openRow(row) {
        const tab = this.tab;
        const path = tab.remote(row);
        const way = openWay(row.e.kind);
        if (way === "go") {
            await tab.go(path);
            return;
        }
        if (way === "link") {
            // A link to a file does not list; that is no error to show.
            const listing = await api.fsList(tab.sessionId, path).catch(() => null);
            if (listing) {
                await tab.go(path, true, listing);
                return;
            }
        }
        document.body.classList.add("busy");
        let result;
        try {
            result = await guard(api.fsOpen(tab.sessionId, path));
        } finally {
            document.body.classList.remove("busy");
        }
        const said = openedText(result, row.name);
        if (said) toast(said.text, said.ok);
    }

    /** Opens the one selected row, or every selected row that is not a folder, at once. */
    async openSelected() {
        await Promise.all(rowsToOpen(this.tab.list.selected()).map((row) => this.openRow(row)));
    }

    /**
     * Opens a local copy for editing; each save goes back to the server.
     * @param {ActionRow} row
     */
    async edit(row) {
        const path = this.tab.remote(row);
        const local = await guard(api.fsEdit(this.tab.sessionId, path));
        if (!local) return;
        editedPaths.add(path);
        toast(tr("{name} açıldı. Kaydettiğinizde sunucuya yüklenir.", { name: row.name }), true);
    }

    /**
     * Runs a command line on the server; whether it worked or not, the folder is announced as
     * changed to every window.
     * @param {string} cmd
     * @param {string} [folder]
     * @returns {Promise<boolean>} whether it succeeded (a failure has shown its toast)
     */
    async exec(cmd, folder = this.tab.cwd) {
        const tab = this.tab;
        const out = await guard(api.sshExec(tab.sessionId, cmd));
        broadcastFsChanged(tab.server.id, folder);
        return out !== undefined;
    }

    /** The names of the rows shown, without the placeholder. */
    shownNames() {
        return new Set(this.tab.list.rows.filter((r) => !r.fake).map((r) => r.name));
    }

    /** The selected rows as the command lines take them. */
    selectedNamed() {
        return this.tab.list.selected().map((r) => ({ name: r.name, dir: isDir(r.e) }));
    }

    async duplicate() {
        const line = duplicateLine(this.tab.cwd, this.selectedNamed(), this.shownNames());
        if (line !== null) await this.exec(line);
    }

    async compress() {
        const line = compressLine(this.tab.cwd, this.selectedNamed(), this.shownNames());
        if (line !== null) await this.exec(line);
    }

    /** @param {ActionRow} row */
    async extract(row) {
        const kind = archiveKind(row.name) === "zip" ? "zip" : "tar";
        await this.exec(extractLine(this.tab.cwd, this.tab.remote(row), kind));
    }

    /** Asks for a mode and applies it to the selection, into enclosed folders when ticked. */
    chmod() {
        const tab = this.tab;
        const rows = tab.list.selected();
        if (rows.length === 0) return;
        const anyDir = rows.some((r) => isDir(r.e));
        const { el, close } = openModal(
            `<form class="form"><h2>${escapeHtml(tr("İzinler"))}</h2>` +
                `<label><span>${escapeHtml(tr("Mod (sekizlik)"))}</span>` +
                `<input name="mode" required pattern="[0-7]{3,4}" inputmode="numeric" spellcheck="false" autocomplete="off" /></label>` +
                (anyDir
                    ? `<label class="check"><input type="checkbox" name="rec" /> ${escapeHtml(tr("Alt klasörlere de uygula"))}</label>`
                    : "") +
                `<div class="modal-actions"><button type="button" class="btn" data-x>${escapeHtml(tr("İptal"))}</button>` +
                `<button type="submit" class="btn primary">${escapeHtml(tr("Uygula"))}</button></div></form>`,
        );
        const form = /** @type {HTMLFormElement} */ (qs("form", el));
        const mode = /** @type {HTMLInputElement} */ (qs('input[name="mode"]', form));
        mode.value = permsToOctal(rows[0].e.perms);
        qs("[data-x]", form).addEventListener("click", close);
        form.addEventListener("submit", (e) => {
            e.preventDefault();
            const rec = form.querySelector('input[name="rec"]');
            const line = chmodLine(
                mode.value,
                rec instanceof HTMLInputElement && rec.checked,
                rows.map((r) => tab.remote(r)),
            );
            close();
            if (line !== null) void this.exec(line);
        });
        mode.focus();
        mode.select();
    }

    /**
     * Types text into the tab's terminal, opening the drawer and its first terminal as needed.
     * A failure has been shown by the terminal.
     * @param {string} text
     */
    async termType(text) {
        const tab = this.tab;
        try {
            const running = tab.term.run(text);
            tab.updateDrawerButtons();
            await running;
        } catch {
            // the pane has shown its toast
        } finally {
            tab.updateDrawerButtons();
        }
    }

    /** @param {string} folder */
    openInTerminal(folder) {
        return this.termType(cdText(folder));
    }

    /**
     * Lets the user type a name over a row of the list.
     * @param {number} index the row
     * @param {string} initial the text to start from
     * @param {(name: string) => Promise<void>} commit
     * @param {() => void} cancel
     * @param {boolean} allowUnchanged the initial text may be committed as it is
     */
    inlineEdit(index, initial, commit, cancel, allowUnchanged) {
        const list = this.tab.list;
        list.reveal(index);
        list.render(true);
        const input = document.createElement("input");
        input.type = "text";
        input.className = "inline-edit";
        input.spellcheck = false;
        input.setAttribute("autocapitalize", "off");
        input.setAttribute("autocomplete", "off");
        input.style.top = `${index * 24 + 1}px`;
        input.style.width = `${Math.min(320, list.body.clientWidth / 2)}px`;
        input.value = initial;
        list.spacer.append(input);
        input.focus();
        input.setSelectionRange(...nameSelection(initial));

        let ended = false;
        /** @param {boolean} accepted */
        const end = async (accepted) => {
            if (ended) return;
            ended = true;
            const typed = input.value;
            input.remove();
            list.setEditing(null);
            list.body.focus();
            const outcome = editEnd(typed, initial, accepted, allowUnchanged);
            if (outcome.kind === "commit") {
                await commit(outcome.name);
            } else {
                if (outcome.kind === "refuse") toast(outcome.message);
                cancel();
            }
        };
        list.setEditing((accepted) => void end(accepted));
        input.addEventListener("keydown", (e) => {
            e.stopPropagation();
            if (e.key === "Enter") {
                e.preventDefault();
                void end(true);
            } else if (e.key === "Escape") {
                e.preventDefault();
                void end(false);
            }
        });
        for (const type of ["keyup", "keypress", "mousedown", "mouseup", "click", "dblclick", "contextmenu"])
            input.addEventListener(type, (e) => e.stopPropagation());
        // Leaving the window (another application, a dialog of the system) keeps the edit open;
        // the input has the focus again when the window does.
        input.addEventListener("blur", () => {
            if (document.hasFocus()) void end(true);
        });
    }

    /** Renames the first selected row in place. */
    rename() {
        const tab = this.tab;
        const list = tab.list;
        const row = list.selected()[0];
        if (!row) return;
        const index = list.rows.indexOf(row);
        this.inlineEdit(
            index,
            row.name,
            async (name) => {
                const done = await guard(
                    api.fsRename(tab.sessionId, tab.remote(row), joinPath(tab.cwd, name)),
                );
                if (done === undefined) return;
                await this.selectAfterRefresh(name);
            },
            () => {},
            false,
        );
    }

    /**
     * Lists the folder again with only the named row selected and the cursor on it. The cursor
     * is cleared first: a refresh keeps the cursor's row selected, which would add a second name.
     * @param {string} name
     */
    async selectAfterRefresh(name) {
        const list = this.tab.list;
        list.sel = new Set([name]);
        list.cursor = -1;
        await this.tab.refresh();
        const at = list.rows.findIndex((r) => r.name === name);
        list.cursor = at;
        list.anchor = at;
        list.paint();
    }

    /**
     * Puts a placeholder row at the top and lets the user name the new folder (or file).
     * @param {boolean} file a file instead of a folder
     */
    async newFolder(file) {
        const tab = this.tab;
        const list = tab.list;
        list.insertPlaceholder(file ? "file" : "dir");
        const drop = () => list.removePlaceholder();
        this.inlineEdit(
            0,
            file ? tr("yeni.txt") : tr("Yeni klasör"),
            async (name) => {
                const taken = nameTaken(name, this.shownNames());
                if (taken !== null) {
                    toast(taken);
                    drop();
                    return;
                }
                const path = joinPath(tab.cwd, name);
                const made = await guard(
                    file ? api.sshExec(tab.sessionId, touchLine(path)) : api.fsMkdir(tab.sessionId, path),
                );
                if (made === undefined) {
                    drop();
                    return;
                }
                await this.selectAfterRefresh(name);
            },
            drop,
            true,
        );
    }

    /** Asks in the confirm bar to delete the selected rows as they are now. */
    askDelete() {
        const tab = this.tab;
        const rows = tab.list.selected();
        if (rows.length === 0) return;
        const bar = qs(".confirm-bar", tab.view);
        bar.innerHTML =
            `<span class="confirm-text"></span>` +
            `<button type="button" class="btn" data-x>${escapeHtml(tr("İptal"))}</button>` +
            `<button type="button" class="btn danger" data-ok>${escapeHtml(tr("Sil"))}</button>`;
        qs(".confirm-text", bar).textContent = deleteQuestion(rows.map((r) => r.name));
        bar.hidden = false;
        const hide = () => {
            bar.hidden = true;
            bar.replaceChildren();
        };
        qs("[data-x]", bar).addEventListener("click", () => {
            hide();
            tab.list.body.focus();
        });
        bar.onkeydown = (e) => {
            if (e.key !== "Escape") return;
            e.stopPropagation();
            e.preventDefault();
            hide();
            tab.list.body.focus();
        };
        qs("[data-ok]", bar).addEventListener("click", () => {
            hide();
            void this.deleteRows(rows);
        });
        qs("[data-ok]", bar).focus();
    }

    /**
     * Deletes the rows one after the other; a failure is reported and the next row still goes.
     * @param {readonly ActionRow[]} rows
     */
    async deleteRows(rows) {
        const tab = this.tab;
        for (const row of rows) {
            try {
                await api.fsDelete(tab.sessionId, tab.remote(row), isDir(row.e));
            } catch (error) {
                toast(`${row.name}: ${error instanceof Error ? error.message : String(error)}`);
            }
        }
        tab.list.sel.clear();
        await tab.refresh();
    }

    /**
     * Puts text on the system clipboard.
     * @param {string} text
     */
    async copyPath(text) {
        try {
            await navigator.clipboard.writeText(text);
        } catch (error) {
            toast(error);
        }
    }
}

/**
 * @param {MenuLine} line
 * @param {Partial<Record<ActionId, () => void>>} handlers
 * @returns {MenuItem}
 */
function bind(line, handlers) {
    if (line === "-") return "-";
    const run = handlers[line.id];
    return {
        label: line.label,
        ...(line.hint === undefined ? {} : { hint: line.hint }),
        disabled: line.disabled,
        action: () => run?.(),
    };
}
