// The remote command lines of the file actions and the lines they type into a terminal. Pure.
// Every path and name that goes into a line is one `shq` word; nothing from the server or the
// user reaches the shell unquoted, except a chmod mode that has been checked to be octal digits.

import { tr } from "../foundation/i18n.js";
import { copyName, joinPath, shq } from "../foundation/paths.js";

/**
 * @typedef {{ name: string, dir: boolean }} NamedRow a selected row: its name in the folder
 *   and whether it is a folder
 */

/** A mode the chmod line accepts: three or four octal digits, nothing else. */
export const MODE_PATTERN = /^[0-7]{3,4}$/;

/**
 * Copies of the selected rows beside them: "x" becomes "x kopya", then "x kopya 2", never a
 * name that is shown or that an earlier copy of this line takes.
 * @param {string} folder the tab's folder
 * @param {readonly NamedRow[]} selected in display order
 * @param {Iterable<string>} shown the names of every row shown
 * @returns {string | null} the line, or null when nothing is selected
 */
export function duplicateLine(folder, selected, shown) {
    if (selected.length === 0) return null;
    const taken = new Set(shown);
    const copies = selected.map((row) => {
        const name = copyName(row.name, row.dir, taken);
        taken.add(name);
        return `cp -a ${shq(joinPath(folder, row.name))} ${shq(joinPath(folder, name))}`;
    });
    return copies.join(" && ");
}

/**
 * The name of the archive `compress` makes: the single row's name or "Arşiv", with ".tar.gz";
 * a name that is shown already gives way to its copy name (file rules).
 * @param {readonly NamedRow[]} selected
 * @param {ReadonlySet<string>} shown
 */
export function archiveName(selected, shown) {
    const base = `${selected.length === 1 ? selected[0].name : tr("Arşiv")}.tar.gz`;
    return shown.has(base) ? copyName(base, false, shown) : base;
}

/**
 * @param {string} folder
 * @param {readonly NamedRow[]} selected
 * @param {ReadonlySet<string>} shown
 * @returns {string | null} the tar line, or null when nothing is selected
 */
export function compressLine(folder, selected, shown) {
    if (selected.length === 0) return null;
    const archive = joinPath(folder, archiveName(selected, shown));
    const names = selected.map((row) => shq(row.name)).join(" ");
    return `tar -czf ${shq(archive)} -C ${shq(folder)} -- ${names}`;
}

/**
 * Unpacks an archive into the folder without replacing anything there.
 * @param {string} folder
 * @param {string} archive the archive's full path
 * @param {"tar" | "zip"} kind
 */
export function extractLine(folder, archive, kind) {
    return kind === "zip"
        ? `unzip -n -q ${shq(archive)} -d ${shq(folder)}`
        : `tar -xkf ${shq(archive)} -C ${shq(folder)}`;
}

/**
 * @param {string} mode as typed; anything but three or four octal digits gives no line
 * @param {boolean} recursive
 * @param {readonly string[]} paths full paths
 * @returns {string | null}
 */
export function chmodLine(mode, recursive, paths) {
    if (!MODE_PATTERN.test(mode) || paths.length === 0) return null;
    return `chmod ${recursive ? "-R " : ""}${mode} ${quoteAll(paths)}`;
}

/** @param {string} path */
export const touchLine = (path) => `touch ${shq(path)}`;

/** @param {readonly string[]} paths */
const quoteAll = (paths) => paths.map(shq).join(" ");

// Lines typed into the user's shell: they run in its folder and environment.

/** @param {string} folder */
export const cdText = (folder) => `cd ${shq(folder)}\n`;
/** @param {string} path */
export const catText = (path) => `cat ${shq(path)}\n`;
/** @param {string} path */
export const lessText = (path) => `less ${shq(path)}\n`;
/** @param {string} path */
export const tailText = (path) => `tail -n 200 -f ${shq(path)}\n`;
/** @param {string} path */
export const editorText = (path) => `\${EDITOR:-nano} ${shq(path)}\n`;
/** @param {readonly string[]} paths */
export const statText = (paths) => `stat ${quoteAll(paths)}\n`;
/** @param {readonly string[]} paths */
export const duText = (paths) => `du -sh ${quoteAll(paths)}\n`;
/**
 * The paths typed for the user to go on with: no line feed.
 * @param {readonly string[]} paths
 */
export const pathsText = (paths) => `${quoteAll(paths)} `;
