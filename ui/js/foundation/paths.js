// Remote-path arithmetic, shell quoting and names of copies. Pure. Remote paths are POSIX
// paths; local paths may use "\" or "/".

import { tr } from "./i18n.js";
import { uiLang } from "./lang.js";

/**
 * The text as one single-quoted POSIX shell word: each "'" becomes '\'' (close the quote,
 * an escaped quote, reopen). Inside single quotes the shell interprets nothing else.
 * @param {string} text
 * @returns {string}
 */
export function shq(text) {
    return `'${String(text).replaceAll("'", "'\\''")}'`;
}

/**
 * @param {string} folder remote folder
 * @param {string} name
 */
export function joinPath(folder, name) {
    return folder.endsWith("/") ? folder + name : `${folder}/${name}`;
}

/**
 * The enclosing folder of a remote path; "/" for the root and for top-level entries.
 * A relative name without a slash is returned unchanged.
 * @param {string} path
 */
export function parentPath(path) {
    const trimmed = path.replace(/\/+$/, "");
    const slash = trimmed.lastIndexOf("/");
    if (slash < 0) return trimmed || "/";
    return trimmed.slice(0, slash) || "/";
}

/**
 * The last component of a local or remote path; the path itself when it has none ("/").
 * @param {string} path
 */
export function baseName(path) {
    return path.split(/[\\/]/).filter(Boolean).pop() ?? path;
}

/**
 * The name a server's file gets as a copy on this machine, as the backend names its copies:
 * one path component, the same on every system. Separators, control characters and what
 * Windows does not take in a name become "_", as do trailing dots and spaces ("." and ".."
 * too); an empty name is "_", and a Windows device name (CON, NUL, COM1, ...) gets "_" in
 * front.
 * @param {string} name
 * @returns {string}
 */
export function localName(name) {
    let out = "";
    for (const ch of name) {
        const code = ch.codePointAt(0) ?? 0;
        out += code < 0x20 || code === 0x7f || '/\\<>:"|?*'.includes(ch) ? "_" : ch;
    }
    out = out.replace(/[. ]+$/, (tail) => "_".repeat(tail.length));
    if (out === "") return "_";
    const stem = out.split(".")[0].replace(/ +$/, "").toUpperCase();
    return /^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$/.test(stem) ? `_${out}` : out;
}

/**
 * The first name of the form "stem kopya[ n].ext" that is not taken. Folders and names
 * whose only dot is the first character (".bashrc") have no extension.
 * @param {string} name
 * @param {boolean} isFolder
 * @param {ReadonlySet<string>} taken
 * @param {string} [lang]
 */
export function copyName(name, isFolder, taken, lang = uiLang) {
    const dot = isFolder ? -1 : name.lastIndexOf(".");
    const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ""];
    const copy = tr("kopya", undefined, lang);
    for (let n = 1; ; n++) {
        const candidate = `${stem} ${copy}${n > 1 ? ` ${n}` : ""}${ext}`;
        if (!taken.has(candidate)) return candidate;
    }
}

const TAR_SUFFIXES = [".tar", ".tgz", ".tbz", ".tbz2", ".txz", ".tar.gz", ".tar.bz2", ".tar.xz", ".tar.zst"];

/**
 * @param {string} name file name
 * @returns {"tar" | "zip" | null} how an archive of that name is extracted
 */
export function archiveKind(name) {
    const lower = name.toLowerCase();
    if (TAR_SUFFIXES.some((suffix) => lower.endsWith(suffix))) return "tar";
    if (lower.endsWith(".zip")) return "zip";
    return null;
}

/**
 * Local paths grouped by their folder, groups in first-seen order, paths in input order.
 * @param {readonly string[]} paths
 * @returns {string[][]}
 */
export function groupByParent(paths) {
    /** @type {Map<string, string[]>} */
    const groups = new Map();
    for (const path of paths) {
        const parent = path.slice(0, path.lastIndexOf(baseName(path)));
        const group = groups.get(parent);
        if (group) group.push(path);
        else groups.set(parent, [path]);
    }
    return [...groups.values()];
}
