// The file list's context menus as data: entries in order, hints, and which are enabled for
// which selection.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

globalThis.__OS_LANG__ = "tr-TR";
const { rowMenu, folderMenu, modHint } = await import("../../../ui/js/browser/action-menu.js");

/** @param {string} name @param {boolean} [dir] */
const row = (name, dir = false) => ({ name, dir });

/**
 * @param {Partial<import("../../../ui/js/browser/action-menu.js").MenuContext>} over
 * @returns {import("../../../ui/js/browser/action-menu.js").MenuContext}
 */
const ctx = (over) => ({
    selected: [],
    clipboard: false,
    found: false,
    hiddenShown: true,
    mac: false,
    ...over,
});

/**
 * The menu's lines as "label|hint|on/off", separators as "-".
 * @param {import("../../../ui/js/browser/action-menu.js").MenuLine[]} menu
 */
const shape = (menu) =>
    menu.map((l) => (l === "-" ? "-" : `${l.label}|${l.hint ?? ""}|${l.disabled ? "off" : "on"}`));

/** @param {import("../../../ui/js/browser/action-menu.js").MenuLine[]} menu */
const disabledIds = (menu) => menu.flatMap((l) => (l !== "-" && l.disabled ? [l.id] : []));

describe("row menu", () => {
    test("one text file, Ctrl host, nothing on the clipboard: the whole menu in order", () => {
        assert.deepEqual(shape(rowMenu(ctx({ selected: [row("a.txt")] }))), [
            "Aç||on",
            "Düzenle (kaydedince yükle)||on",
            "İndir…||on",
            "-",
            "Kopyala|Ctrl+C|on",
            "Kes|Ctrl+X|on",
            "Yapıştır|Ctrl+V|off",
            "Çoğalt|Ctrl+D|on",
            "Yeniden adlandır|F2|on",
            "Sil|Del|on",
            "-",
            "Sıkıştır (.tar.gz)||on",
            "Arşivi buraya aç||off",
            "İzinler…||on",
            "Yolu kopyala||on",
            "-",
            "Terminalde aç (cd)||on",
            "Terminalde göster (cat)||on",
            "Sayfa sayfa oku (less)||on",
            "Canlı izle (tail -f)||on",
            "Loglarda aç||on",
            "Terminalde düzenle (nano/vim)||on",
            "Bilgi (stat)||on",
            "Boyut hesapla (du -sh)||on",
            "Yolu terminale yaz||on",
            "-",
            "Gizli dosyaları gizle|⇧Ctrl+.|on",
            "Yeni pencere|Ctrl+N|on",
        ]);
    });

    test("which entries are off, by selection", () => {
        const singleFileOnly = ["edit", "cat", "less", "tail", "logs", "editor"];
        /** @type {[{ name: string, dir: boolean }[], boolean, string[]][]} */
        const cases = [
            // selection, clipboard, the ids that are off
            [[row("a.txt")], true, ["extract"]],
            [[row("a.tar.gz")], true, []],
            [[row("A.ZIP")], false, ["paste"]],
            [[row("x.gz")], true, ["extract"]],
            [[row("d", true)], true, [...singleFileOnly.slice(0, 1), "extract", ...singleFileOnly.slice(1)]],
            // Two rows, one a folder: no single file, no rename; stat and du stay on.
            [[row("a.zip"), row("d", true)], true, ["edit", "rename", "extract", ...singleFileOnly.slice(1)]],
            [[row("a"), row("b")], false, ["edit", "paste", "rename", "extract", ...singleFileOnly.slice(1)]],
        ];
        for (const [selected, clipboard, off] of cases)
            assert.deepEqual(
                disabledIds(rowMenu(ctx({ selected, clipboard }))),
                off,
                JSON.stringify([selected, clipboard]),
            );
    });

    test("paste goes into a single selected folder; 'Show in folder' only for one search result", () => {
        const folder = rowMenu(ctx({ selected: [row("d", true)], clipboard: true }));
        const paste = folder.find((l) => l !== "-" && l.id === "paste");
        assert.equal(paste !== "-" && paste?.label, "Klasörün içine yapıştır");

        const ids = (/** @type {any} */ c) => rowMenu(ctx(c)).flatMap((l) => (l === "-" ? [] : [l.id]));
        assert.deepEqual(ids({ selected: [row("a/b.txt")], found: true }).slice(0, 3), [
            "open",
            "showInFolder",
            "edit",
        ]);
        assert.ok(!ids({ selected: [row("a"), row("b")], found: true }).includes("showInFolder"));
        assert.ok(!ids({ selected: [row("a")], found: false }).includes("showInFolder"));
    });

    test("Mac host hints and the hidden-files entry when they are hidden", () => {
        const menu = rowMenu(ctx({ selected: [row("a")], mac: true, hiddenShown: false }));
        const hints = Object.fromEntries(menu.flatMap((l) => (l === "-" || !l.hint ? [] : [[l.id, l.hint]])));
        assert.deepEqual(hints, {
            copy: "⌘C",
            cut: "⌘X",
            paste: "⌘V",
            duplicate: "⌘D",
            rename: "↩",
            delete: "⌘⌫",
            toggleHidden: "⇧⌘.",
            newWindow: "⌘N",
        });
        const hidden = menu.find((l) => l !== "-" && l.id === "toggleHidden");
        assert.equal(hidden !== "-" && hidden?.label, "Gizli dosyaları göster");
    });
});

describe("folder menu", () => {
    test("entries in order with their hints; paste follows the clipboard", () => {
        assert.deepEqual(shape(folderMenu(ctx({ clipboard: true }))), [
            "Yeni klasör|⇧Ctrl+N|on",
            "Yeni dosya||on",
            "Yükle…||on",
            "Klasör yükle…||on",
            "Yapıştır|Ctrl+V|on",
            "Yenile||on",
            "Ara…|Ctrl+F|on",
            "-",
            "Yolu kopyala||on",
            "Terminalde aç (cd)||on",
            "Boyut hesapla (du -sh)||on",
            "Yerel klasörle karşılaştır…||on",
            "Başka sekmenin klasörüyle karşılaştır…||off",
            "-",
            "Gizli dosyaları gizle|⇧Ctrl+.|on",
            "Yeni pencere|Ctrl+N|on",
        ]);
        assert.deepEqual(disabledIds(folderMenu(ctx({ clipboard: false }))), ["paste", "compareTab"]);
        assert.deepEqual(disabledIds(folderMenu(ctx({ clipboard: true, otherTabs: 1 }))), []);
    });

    test("hints are written without blanks", () => {
        /** @type {[boolean, string, boolean, string][]} */
        const cases = [
            [false, "N", false, "Ctrl+N"],
            [false, "N", true, "⇧Ctrl+N"],
            [true, "N", true, "⇧⌘N"],
            [true, ".", true, "⇧⌘."],
        ];
        for (const [mac, key, shift, want] of cases) assert.equal(modHint(mac, key, shift), want);
    });
});
