// The decisions of the file actions that need no page: what an inline name edit preselects and
// what its ending means, the delete question, how a row is opened and what an open result says.
// Pure.

import { tr } from "../foundation/i18n.js";

/**
 * The part of a name preselected for editing: up to its last dot, unless that dot is the first
 * character (".bashrc") or there is none; then the whole name.
 * @param {string} text
 * @returns {[number, number]} selection start and end
 */
export function nameSelection(text) {
    const dot = text.lastIndexOf(".");
    return [0, dot > 0 ? dot : text.length];
}

/**
 * @typedef {{ kind: "commit", name: string } | { kind: "refuse", message: string } |
 *   { kind: "cancel" }} EditEnd
 */

/**
 * What the end of an inline edit does: a name with "/" is refused with a message; a non-empty
 * name that differs from the initial one (or any, when unchanged names count) is committed;
 * everything else cancels.
 * @param {string} typed the field's text
 * @param {string} initial the text the edit started with
 * @param {boolean} accepted Enter or leaving the field, not Escape
 * @param {boolean} allowUnchanged the initial text may be committed as it is
 * @returns {EditEnd}
 */
export function editEnd(typed, initial, accepted, allowUnchanged) {
    const name = typed.trim();
    if (!accepted || name === "") return { kind: "cancel" };
    if (name.includes("/")) return { kind: "refuse", message: tr("Ad '/' içeremez.") };
    if (name !== initial || allowUnchanged) return { kind: "commit", name };
    return { kind: "cancel" };
}

/**
 * The question of the confirm bar: the count and the first three names, "…" after them when
 * there are more.
 * @param {readonly string[]} names
 */
export function deleteQuestion(names) {
    const shown = names.slice(0, 3).join(", ") + (names.length > 3 ? "…" : "");
    return tr("{n} öğe kalıcı olarak silinsin mi? {names}", { n: names.length, names: shown });
}

/**
 * How a row opens: a folder is entered, a link is tried as a folder first, anything else is
 * opened with a local application.
 * @param {string} kind the entry's kind
 * @returns {"go" | "link" | "file"}
 */
export function openWay(kind) {
    if (kind === "dir") return "go";
    if (kind === "link") return "link";
    return "file";
}

/**
 * The rows "open the selection" opens: the one selected row whatever it is; of several, only
 * those that are not folders (all at once); none of none.
 * @template {{ e: { kind: string } }} R
 * @param {readonly R[]} selected
 * @returns {R[]}
 */
export function rowsToOpen(selected) {
    if (selected.length === 1) return [selected[0]];
    return selected.filter((row) => row.e.kind !== "dir");
}

/**
 * The toast after `fs_open`: none when an application took the file.
 * @param {unknown} result the open result
 * @param {string} name the row's name
 * @returns {{ text: string, ok: boolean } | null}
 */
export function openedText(result, name) {
    switch (result) {
        case "text":
            return { text: tr("{name} için uygulama yok. Metin düzenleyicide açtım.", { name }), ok: true };
        case "finder":
            return {
                text: tr(
                    '{name} için uygulama yok. Finder\'da gösterdim. Sağ tıklayıp "Birlikte Aç" seçin.',
                    {
                        name,
                    },
                ),
                ok: false,
            };
        case "explorer":
            return {
                text: tr(
                    '{name} için uygulama yok. Dosya Gezgini\'nde gösterdim. Sağ tıklayıp "Birlikte aç" seçin.',
                    { name },
                ),
                ok: false,
            };
        default:
            return null;
    }
}

/**
 * Whether a new folder or file of this name may be made: not when a shown row has it.
 * @param {string} name
 * @param {Iterable<string>} shown
 * @returns {string | null} the refusal, or null
 */
export function nameTaken(name, shown) {
    for (const other of shown) if (other === name) return tr("{name} zaten var.", { name });
    return null;
}
