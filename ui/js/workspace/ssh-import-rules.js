// The rules of the ~/.ssh/config import dialog: which hosts start ticked, how each is labelled,
// and what the import's outcome says. Pure.

/**
 * @typedef {import("../foundation/api.js").Server} Server
 * @typedef {import("../foundation/api.js").SshConfigHost} SshConfigHost
 * @typedef {import("../foundation/api.js").SshImportResult} SshImportResult
 * @typedef {{ host: SshConfigHost, known: boolean, ticked: boolean, address: string,
 *             auth: { text: string, params?: Record<string, string> },
 *             jump?: { text: string, params: Record<string, string> } }} ImportRow
 * @typedef {{ text: string, params: Record<string, number> }} Message a Turkish text and its values
 */

/**
 * @param {{ host: string, port: number, user: string }} a
 * @param {{ host: string, port: number, user: string }} b
 */
export const samePlace = (a, b) => a.host === b.host && a.port === b.port && a.user === b.user;

/**
 * One row per host, in the config's order. A host whose host, port and user a server of the
 * catalogue already has is marked known and starts unticked; every other host starts ticked.
 * Texts are Turkish keys with their values, translated by the view.
 * @param {readonly SshConfigHost[]} hosts
 * @param {readonly Server[]} servers
 * @returns {ImportRow[]}
 */
export function importRows(hosts, servers) {
    return hosts.map((host) => {
        const known = servers.some((server) => samePlace(server, host));
        /** @type {ImportRow} */
        const row = {
            host,
            known,
            ticked: !known,
            address: `${host.user}@${host.host}:${host.port}`,
            auth: host.identityFile
                ? { text: "anahtar: {key}", params: { key: host.identityFile } }
                : { text: "SSH agent" },
        };
        if (host.proxyJump) row.jump = { text: "atlama: {jump}", params: { jump: host.proxyJump } };
        return row;
    });
}

/**
 * @param {readonly ImportRow[]} rows
 * @returns {string[]} the aliases of the ticked rows, in order
 */
export const tickedAliases = (rows) => rows.filter((row) => row.ticked).map((row) => row.host.alias);

/**
 * @param {readonly ImportRow[]} rows
 * @param {string} alias
 * @param {boolean} ticked
 * @returns {ImportRow[]} the rows with that one's tick changed
 */
export const setTicked = (rows, alias, ticked) =>
    rows.map((row) => (row.host.alias === alias ? { ...row, ticked } : row));

/**
 * What the toast after an import says: the servers added, then those skipped, when any.
 * @param {SshImportResult} result
 * @returns {Message[]}
 */
export function importSummary(result) {
    /** @type {Message[]} */
    const out = [{ text: "{n} sunucu eklendi.", params: { n: result.added.length } }];
    if (result.skipped > 0) {
        out.push({ text: "{n} sunucu zaten katalogda olduğu için atlandı.", params: { n: result.skipped } });
    }
    return out;
}
