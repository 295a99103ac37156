// The file list's two context menus as data: which entries, in which order, with which hint and
// whether each is enabled. Pure: each entry names its action by `id`; the view binds the ids.

import { tr } from "../foundation/i18n.js";
import { archiveKind } from "../foundation/paths.js";

/**
 * @typedef {"open" | "showInFolder" | "edit" | "download" | "copy" | "cut" | "paste" |
 *   "duplicate" | "rename" | "delete" | "compress" | "extract" | "chmod" | "copyPath" |
 *   "cd" | "cat" | "less" | "tail" | "logs" | "editor" | "stat" | "du" | "typePath" |
 *   "newFolder" | "newFile" | "upload" | "uploadFolder" | "refresh" | "search" |
 *   "toggleHidden" | "newWindow" | "compareLocal" | "compareTab"} ActionId
 * @typedef {{ id: ActionId, label: string, hint?: string, disabled: boolean }} MenuEntry
 * @typedef {"-" | MenuEntry} MenuLine "-" is a separator
 * @typedef {{ name: string, dir: boolean }} MenuRow a selected row: its name, whether a folder
 * @typedef {object} MenuContext
 * @property {readonly MenuRow[]} selected the selected rows
 * @property {boolean} clipboard an entry waits on the clipboard
 * @property {boolean} found the list shows search results
 * @property {boolean} hiddenShown hidden files are shown
 * @property {boolean} mac the host's modifier is Command
 * @property {number} [otherTabs] how many other server tabs are open (for comparing folders)
 */

/**
 * A shortcut's label, without blanks: the shift sign, the modifier, the key ("Ctrl+N",
 * "⇧Ctrl+N"; on a Mac host "⌘N", "⇧⌘N").
 * @param {boolean} mac
 * @param {string} key
 * @param {boolean} [shift]
 */
export function modHint(mac, key, shift = false) {
    return `${shift ? "⇧" : ""}${mac ? "⌘" : "Ctrl+"}${key}`;
}

/**
 * @param {ActionId} id
 * @param {string} text Turkish text
 * @param {boolean} [enabled]
 * @param {string} [hint]
 * @returns {MenuEntry}
 */
const entry = (id, text, enabled = true, hint) =>
    hint === undefined
        ? { id, label: tr(text), disabled: !enabled }
        : { id, label: tr(text), hint, disabled: !enabled };

/**
 * @param {MenuContext} ctx
 * @returns {MenuLine[]}
 */
function commonTail(ctx) {
    return [
        "-",
        entry(
            "toggleHidden",
            ctx.hiddenShown ? "Gizli dosyaları gizle" : "Gizli dosyaları göster",
            true,
            modHint(ctx.mac, ".", true),
        ),
        entry("newWindow", "Yeni pencere", true, modHint(ctx.mac, "N")),
    ];
}

/**
 * The menu of a clicked row, for the selection as it stands.
 * @param {MenuContext} ctx
 * @returns {MenuLine[]}
 */
export function rowMenu(ctx) {
    const { selected, mac } = ctx;
    const single = selected.length === 1 ? selected[0] : null;
    const singleFile = single !== null && !single.dir;
    const archive = singleFile && archiveKind(single.name) !== null;
    const one = selected.length === 1;
    return [
        entry("open", "Aç"),
        ...(ctx.found && one ? [entry("showInFolder", "Klasöründe göster")] : []),
        entry("edit", "Düzenle (kaydedince yükle)", singleFile),
        entry("download", "İndir…"),
        "-",
        entry("copy", "Kopyala", true, modHint(mac, "C")),
        entry("cut", "Kes", true, modHint(mac, "X")),
        entry(
            "paste",
            single?.dir ? "Klasörün içine yapıştır" : "Yapıştır",
            ctx.clipboard,
            modHint(mac, "V"),
        ),
        entry("duplicate", "Çoğalt", true, modHint(mac, "D")),
        entry("rename", "Yeniden adlandır", one, mac ? "↩" : "F2"),
        entry("delete", "Sil", true, mac ? "⌘⌫" : "Del"),
        "-",
        entry("compress", "Sıkıştır (.tar.gz)"),
        entry("extract", "Arşivi buraya aç", archive),
        entry("chmod", "İzinler…"),
        entry("copyPath", "Yolu kopyala"),
        "-",
        entry("cd", "Terminalde aç (cd)"),
        entry("cat", "Terminalde göster (cat)", singleFile),
        entry("less", "Sayfa sayfa oku (less)", singleFile),
        entry("tail", "Canlı izle (tail -f)", singleFile),
        entry("logs", "Loglarda aç", singleFile),
        entry("editor", "Terminalde düzenle (nano/vim)", singleFile),
        entry("stat", "Bilgi (stat)"),
        entry("du", "Boyut hesapla (du -sh)"),
        entry("typePath", "Yolu terminale yaz"),
        ...commonTail(ctx),
    ];
}

/**
 * The menu of the folder itself (no row was clicked).
 * @param {MenuContext} ctx
 * @returns {MenuLine[]}
 */
export function folderMenu(ctx) {
    const { mac } = ctx;
    return [
        entry("newFolder", "Yeni klasör", true, modHint(mac, "N", true)),
        entry("newFile", "Yeni dosya"),
        entry("upload", "Yükle…"),
        entry("uploadFolder", "Klasör yükle…"),
        entry("paste", "Yapıştır", ctx.clipboard, modHint(mac, "V")),
        entry("refresh", "Yenile"),
        entry("search", "Ara…", true, modHint(mac, "F")),
        "-",
        entry("copyPath", "Yolu kopyala"),
        entry("cd", "Terminalde aç (cd)"),
        entry("du", "Boyut hesapla (du -sh)"),
        entry("compareLocal", "Yerel klasörle karşılaştır…"),
        entry("compareTab", "Başka sekmenin klasörüyle karşılaştır…", (ctx.otherTabs ?? 0) > 0),
        ...commonTail(ctx),
    ];
}
