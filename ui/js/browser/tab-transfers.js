// A server tab's moving of files: the clipboard of remote items shared by every window, paste
// and drops of remote items (a rename or `mv` on one server, a copy through the transfers
// panel otherwise), uploads and downloads with their dialogs, drops of desktop files, the drop
// target under a drag, and dragging items out to the desktop.

import { api } from "../foundation/api.js";
import { tr } from "../foundation/i18n.js";
import { isMac } from "../foundation/lang.js";
import { confirmDanger } from "../foundation/modal.js";
import { baseName, groupByParent, joinPath } from "../foundation/paths.js";
import { guard, toast } from "../foundation/toast.js";
import { joinLocalPath, openDialog, saveDialog, startDrag } from "../ipc.js";
import { broadcastFsChanged } from "./file-actions.js";
import {
    CLIP_KEY,
    DRAG_ICON_POINTS,
    clashQuestion,
    clipText,
    downloadsFirst,
    dragOutName,
    dropFolder,
    dropTargetOf,
    foldersLabel,
    itemsLabel,
    moveOverLine,
    readClip,
    receivePlan,
} from "./move-rules.js";
import { runTransfer } from "./transfers.js";

/**
 * @typedef {import("./item-source.js").ItemSource} ItemSource
 * @typedef {import("./item-source.js").ClipboardEntry} ClipboardEntry
 * @typedef {import("./item-source.js").DragMessage} DragMessage
 * @typedef {import("./list-model.js").ListRow} ListRow
 * @typedef {object} TransferList what the transfers need of the tab's file list
 * @property {ListRow[]} rows
 * @property {boolean} found the rows are search results
 * @property {string} dropDir the row painted as drop target
 * @property {HTMLElement} rowsEl
 * @property {() => ListRow[]} selected
 * @property {() => void} paint
 * @property {(target: EventTarget | null) => number} rowIndexAt
 * @typedef {object} TransferHost what the transfers need of their server tab
 * @property {{ id: string }} server
 * @property {string} sessionId
 * @property {string} backend how the server was listed last: "sftp" or "shell"
 * @property {string} cwd
 * @property {HTMLElement} view
 * @property {TransferList} list
 * @property {(row: ListRow) => string} remote
 */

/** @type {string | undefined} */
let dragIconUrl;

/** The drag-out picture as a PNG data address, drawn on first use. */
function dragIcon() {
    if (dragIconUrl === undefined) {
        const canvas = document.createElement("canvas");
        canvas.width = 48;
        canvas.height = 48;
        const g = /** @type {CanvasRenderingContext2D} */ (canvas.getContext("2d"));
        g.beginPath();
        for (const [x, y] of DRAG_ICON_POINTS) g.lineTo(x, y);
        g.closePath();
        g.fillStyle = "#fff";
        g.fill();
        g.strokeStyle = "#8a8a8a";
        g.lineWidth = 2;
        g.stroke();
        dragIconUrl = canvas.toDataURL("image/png");
    }
    return dragIconUrl;
}

/** The stored clipboard entry, or null when there is none that reads. */
export function readClipboard() {
    try {
        return readClip(localStorage.getItem(CLIP_KEY));
    } catch {
        return null;
    }
}

export class TabTransfers {
    /** @param {TransferHost} tab */
    constructor(tab) {
        this.tab = tab;
        /** the drop target while a drag is over the list: a row name, "" for the folder; null for none */
        /** @type {string | null} */
        this.dropDir = null;
    }

    /**
     * The rows as items of this tab's folder.
     * @param {readonly ListRow[]} rows
     * @returns {ItemSource}
     */
    srcOf(rows) {
        const tab = this.tab;
        return {
            sessionId: tab.sessionId,
            serverId: tab.server.id,
            dir: tab.cwd,
            items: rows.map((row) => ({ name: row.name, kind: row.e.kind })),
        };
    }

    /**
     * Puts the selection on the clipboard.
     * @param {boolean} cut moved when pasted, instead of copied
     */
    copy(cut) {
        const rows = this.tab.list.selected();
        if (rows.length === 0) return;
        if (this.tab.list.found) {
            toast(tr('Kopyalamak için önce "Klasöründe göster" seçin.'));
            return;
        }
        /** @type {ClipboardEntry} */
        const entry = { ...this.srcOf(rows), cut };
        try {
            localStorage.setItem(CLIP_KEY, JSON.stringify(entry));
        } catch (error) {
            toast(error);
            return;
        }
        toast(clipText(rows.length, cut, isMac), true);
    }

    /**
     * Receives the clipboard's items into a folder; a cut leaves the clipboard first.
     * @param {string} [folder]
     * @returns {Promise<boolean | undefined>} the outcome of `receive`; undefined with no entry
     */
    async paste(folder = this.tab.cwd) {
        const entry = readClipboard();
        if (!entry) return undefined;
        if (entry.cut) {
            try {
                localStorage.removeItem(CLIP_KEY);
            } catch {
                // the entry stays; the move still runs once here
            }
        }
        const { cut, ...src } = entry;
        return this.receive(src, folder, cut);
    }

    /**
     * Copies or moves items of any tab into a folder of this one.
     * @param {ItemSource} src
     * @param {string} target the receiving folder
     * @param {boolean} move
     * @returns {Promise<boolean>} whether anything was copied or moved
     */
    async receive(src, target, move) {
        const tab = this.tab;
        const plan = receivePlan(src, tab.server.id, target);
        if (plan.kind !== "go") {
            if (plan.kind === "inside") toast(tr("Klasör kendi içine taşınamaz."));
            return false;
        }
        const { sameServer, names, paths } = plan;
        const clashes = await this.confirmOverwrite(target, names);
        if (!clashes) return false;

        let ok;
        if (move && sameServer) {
            // Replacing needs `mv -f`; a rename does not replace a folder.
            const done = await guard(
                clashes.length > 0
                    ? /** @type {Promise<unknown>} */ (
                          api.sshExec(tab.sessionId, moveOverLine(paths, target))
                      )
                    : Promise.all(
                          paths.map((path, i) =>
                              api.fsRename(tab.sessionId, path, joinPath(target, names[i])),
                          ),
                      ),
            );
            ok = done !== undefined;
        } else {
            // On one server the copy runs there whichever session names the source, so this
            // tab's own serves: the source's may be gone (its tab closed, or the app restarted
            // since the copy).
            const from = sameServer ? tab.sessionId : src.sessionId;
            ok = await runTransfer(itemsLabel(names), "copy", tab.sessionId, (channel) =>
                api.fsCopy(from, paths, tab.sessionId, target, channel),
            );
            // The sources go only once their copy is complete, one after the other.
            if (ok && move) for (const path of paths) await guard(api.fsDelete(src.sessionId, path, true));
        }
        broadcastFsChanged(tab.server.id, target);
        if (ok && move) broadcastFsChanged(src.serverId, src.dir);
        return ok;
    }

    /**
     * Asks before replacing items of these names in a folder of this tab's server.
     * @param {string} folder
     * @param {readonly string[]} names
     * @returns {Promise<string[] | null>} the names that exist there (possibly none); null to stop
     */
    async confirmOverwrite(folder, names) {
        const listing = await guard(api.fsList(this.tab.sessionId, folder));
        if (!listing) return null;
        const wanted = new Set(names);
        const clashes = listing.entries.map((e) => e.name).filter((name) => wanted.has(name));
        if (clashes.length > 0 && !(await confirmDanger(clashQuestion(clashes), tr("Üzerine yaz"))))
            return null;
        return clashes;
    }

    /**
     * Downloads rows to a place the user chooses: a file through the save dialog, anything else
     * into a chosen folder.
     * @param {readonly ListRow[]} [rows]
     * @returns {Promise<boolean[]>} each transfer's outcome; none when nothing was chosen
     */
    async download(rows = this.tab.list.selected()) {
        const tab = this.tab;
        if (rows.length === 0) return [];
        if (rows.length === 1 && rows[0].e.kind !== "dir") {
            const row = rows[0];
            const local = await guard(saveDialog({ title: tr("İndir"), defaultPath: baseName(row.name) }));
            if (!local) return [];
            const remote = tab.remote(row);
            return [
                await runTransfer(
                    baseName(row.name),
                    "down",
                    tab.sessionId,
                    (channel) => api.fsDownload(tab.sessionId, remote, local, channel),
                    { resumable: this.resumable() },
                ),
            ];
        }
        const chosen = await guard(openDialog({ title: tr("İndirme klasörü seç"), directory: true }));
        const folder = Array.isArray(chosen) ? chosen[0] : chosen;
        if (!folder) return [];
        return this.fetchTo(rows, folder);
    }

    /**
     * Downloads rows into local folders, all at once: each file into one folder, the folders
     * together in one tree transfer into another.
     * @param {readonly ListRow[]} rows
     * @param {string} files the local folder for files
     * @param {string} [trees] the local folder for folders
     * @param {boolean} [resumable] a failed file's toast offers to resume it; not for the
     *   temporary copies of a drag, which nobody waits for any more
     * @param {(row: ListRow) => string} [nameOf] the name of a file's copy; by default the
     *   last part of the row's name (a search result's name is a relative path)
     * @returns {Promise<boolean[]>}
     */
    fetchTo(rows, files, trees = files, resumable = this.resumable(), nameOf = (row) => baseName(row.name)) {
        const tab = this.tab;
        const sid = tab.sessionId;
        /** @type {Promise<boolean>[]} */
        const jobs = [];
        /** @type {string[]} */
        const folders = [];
        for (const row of rows) {
            const remote = tab.remote(row);
            if (row.e.kind === "dir") {
                folders.push(remote);
                continue;
            }
            const name = nameOf(row);
            jobs.push(
                runTransfer(
                    name,
                    "down",
                    sid,
                    async (channel) => api.fsDownload(sid, remote, await joinLocalPath(files, name), channel),
                    { resumable },
                ),
            );
        }
        // One tree transfer takes folders of one parent only; folders of a folder's listing
        // always share it, search results may not.
        for (const group of groupByParent(folders)) {
            const label = foldersLabel(group.map((p) => baseName(p)));
            jobs.push(
                runTransfer(label, "down", sid, (channel) => api.fsDownloadTree(sid, group, trees, channel)),
            );
        }
        return Promise.all(jobs);
    }

    /**
     * Uploads local files and folders into a remote folder: each file on its own, the folders
     * in one tree transfer per local parent folder.
     * @param {readonly string[]} paths
     * @param {string} [folder]
     * @returns {Promise<boolean[]>} each transfer's outcome; none when nothing started
     */
    async upload(paths, folder = this.tab.cwd) {
        const tab = this.tab;
        if (paths.length === 0) return [];
        const clashes = await this.confirmOverwrite(
            folder,
            paths.map((p) => baseName(p)),
        );
        if (!clashes) return [];
        const dirs = await guard(api.localIsDir([...paths]));
        /** @type {Promise<boolean>[]} */
        const jobs = [];
        /** @type {string[]} */
        const folders = [];
        paths.forEach((local, i) => {
            if (Array.isArray(dirs) && dirs[i] === true) {
                folders.push(local);
                return;
            }
            const name = baseName(local);
            jobs.push(
                runTransfer(
                    name,
                    "up",
                    tab.sessionId,
                    (channel) => api.fsUpload(tab.sessionId, local, joinPath(folder, name), channel),
                    {
                        resumable: this.resumable(),
                        resumed: (ok) => ok && broadcastFsChanged(tab.server.id, folder),
                    },
                ),
            );
        });
        for (const group of groupByParent(folders)) {
            const label = foldersLabel(group.map((p) => baseName(p)));
            jobs.push(
                runTransfer(label, "up", tab.sessionId, (channel) =>
                    api.fsUploadTree(tab.sessionId, group, folder, channel),
                ),
            );
        }
        const results = await Promise.all(jobs);
        broadcastFsChanged(tab.server.id, folder);
        return results;
    }

    /**
     * Lets the user choose local files (or folders) and uploads them into the tab's folder.
     * @param {boolean} folders
     */
    async pickUpload(folders) {
        const chosen = await guard(
            openDialog({ title: tr(folders ? "Klasör yükle" : "Yükle"), multiple: true, directory: folders }),
        );
        if (!chosen) return [];
        return this.upload(Array.isArray(chosen) ? chosen : [chosen]);
    }

    /**
     * Drags rows out of the window as local files: downloads them first into a fresh folder
     * of the user's own, then starts the desktop's drag with the very paths downloaded; a
     * release of the button before the download ended asks where to download instead.
     * @param {readonly ListRow[]} rows
     * @returns {Promise<"dragged" | "dialog" | "failed">}
     */
    async nativeDrag(rows) {
        let released = false;
        const onRelease = () => {
            released = true;
        };
        window.addEventListener("mouseup", onRelease, { once: true });
        const closeToast = downloadsFirst(rows) ? toast(tr("Önce indiriliyor…"), true) : undefined;
        const end = () => {
            closeToast?.();
            window.removeEventListener("mouseup", onRelease);
        };
        /** @type {string[]} */
        let items = [];
        /** @type {boolean[]} */
        let results = [];
        try {
            const folder = await api.dragOutFolder();
            items = await Promise.all(rows.map((row) => joinLocalPath(folder, dragOutName(row))));
            results = await this.fetchTo(rows, folder, folder, false, dragOutName);
        } catch (error) {
            toast(error);
            end();
            return "failed";
        }
        end();
        if (!results.every(Boolean)) return "failed";
        if (released) {
            await this.download(rows);
            return "dialog";
        }
        const started = await guard(startDrag({ item: items, icon: dragIcon() }));
        return started === undefined ? "failed" : "dragged";
    }

    /**
     * Marks the drop target under a point of the window, or clears it outside the list's part
     * of this tab.
     * @param {number} x CSS pixels
     * @param {number} y
     * @param {ItemSource} [src] the dragged remote items; none for desktop files
     */
    dragOver(x, y, src) {
        const tab = this.tab;
        const el = document.elementFromPoint(x, y);
        if (!el || !tab.view.contains(el) || el.closest(".drawer, .divider, aside.metrics")) {
            this.dragLeave();
            return;
        }
        const list = tab.list;
        const row = list.rows[list.rowIndexAt(el)] ?? null;
        const target = dropTargetOf(row, src, tab.sessionId, tab.cwd);
        if (target === this.dropDir) return;
        this.dropDir = target;
        list.dropDir = target;
        this.listEl().classList.toggle("drop", target === "");
        list.paint();
    }

    /** Clears the drop target. */
    dragLeave() {
        if (this.dropDir === null) return;
        this.dropDir = null;
        this.tab.list.dropDir = "";
        this.listEl().classList.remove("drop");
        this.tab.list.paint();
    }

    /**
     * The folder a drop at this point lands in, with the marks cleared; null outside the list.
     * @param {number} x
     * @param {number} y
     * @param {ItemSource} [src]
     */
    dropAt(x, y, src) {
        this.dragOver(x, y, src);
        const target = this.dropDir;
        this.dragLeave();
        return target === null ? null : dropFolder(this.tab.cwd, target);
    }

    /**
     * Uploads desktop files dropped at a point.
     * @param {string[]} paths
     * @param {number} x
     * @param {number} y
     */
    async drop(paths, x, y) {
        const folder = this.dropAt(x, y);
        if (folder === null) return [];
        return this.upload(paths, folder);
    }

    /**
     * Receives remote items dropped from any tab: moved within this tab unless Alt was held,
     * copied from anywhere else.
     * @param {DragMessage} message
     */
    async dropRemote(message) {
        const src = message.src;
        const folder = this.dropAt(message.x, message.y, src);
        if (folder === null) return false;
        return this.receive(src, folder, src.sessionId === this.tab.sessionId && !message.copy);
    }

    /** Whether a stopped single-file transfer of this tab continues when run again: over SFTP. */
    resumable() {
        return this.tab.backend === "sftp";
    }

    /** The list's outer element, outlined when the whole folder is the drop target. */
    listEl() {
        return /** @type {HTMLElement} */ (this.tab.view.querySelector(".list"));
    }
}
