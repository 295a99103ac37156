// The deep search of a server tab: the one remote command line that finds names below a
// folder, and the reading of its output. Pure.

import { shq } from "../foundation/paths.js";

/**
 * @typedef {import("../foundation/format.js").DirEntry} DirEntry
 */

/** The most results a deep search brings back; the command line cuts its output there. */
export const SEARCH_LIMIT = 1000;

/**
 * The command line that lists, below a folder, every entry whose name contains the text
 * (case-insensitively, wildcards keeping their meaning), folders with a trailing "/", at most
 * SEARCH_LIMIT lines. With hidden files off, nothing below a name beginning with "." is reported.
 * @param {string} folder
 * @param {string} text
 * @param {boolean} showHidden
 * @returns {string}
 */
export function searchCommand(folder, text, showHidden) {
    const hidden = showHidden ? "" : " ! -path '*/.*'";
    return (
        `cd ${shq(folder)} && find . -mindepth 1 -iname ${shq(`*${text}*`)}${hidden} ` +
        `\\( -type d -exec sh -c 'printf "%s/\\n" "$@"' _ {} + -o -print \\) 2>/dev/null | head -n ${SEARCH_LIMIT}`
    );
}

/**
 * The entries a search printed: one per line beginning with "./", named by the path relative to
 * the searched folder; a trailing "/" marks a folder. Sizes, times and owners are unknown.
 * @param {string} output
 * @returns {DirEntry[]}
 */
export function parseSearchResult(output) {
    /** @type {DirEntry[]} */
    const entries = [];
    for (const line of output.split("\n")) {
        if (!line.startsWith("./")) continue;
        const dir = line.endsWith("/");
        // "./" or ".//" names the searched folder itself, which find never reports: not a result.
        if (line.length <= (dir ? 3 : 2)) continue;
        entries.push({
            name: line.slice(2, dir ? -1 : undefined),
            kind: dir ? "dir" : "file",
            size: 0,
            mtime: 0,
            perms: "",
            owner: "",
            group: "",
        });
    }
    return entries;
}
