// The server editor's checks and the record it saves. Pure.

/**
 * @typedef {import("../foundation/api.js").Server} Server
 * @typedef {import("../foundation/api.js").AuthMethod} AuthMethod
 * @typedef {import("../foundation/api.js").PortForward} PortForward
 * @typedef {{ localPort: string, host: string, port: string }} ForwardRow one forward as typed
 * @typedef {{ name: string, host: string, port: string, user: string, auth: string,
 *             password: string, keyPath: string, jumpHost?: string,
 *             forwards?: ForwardRow[] }} ServerFormValues the fields as typed; an empty jump
 *             host is none, rows left wholly blank are ignored
 * @typedef {{ error: string } | { server: Server, password?: string }} ServerFormResult
 */

/** @param {string} text @returns {number | null} the port, or null when it is not 1–65535 */
function portOf(text) {
    const port = Number(text.trim());
    return text.trim() !== "" && Number.isInteger(port) && port >= 1 && port <= 65535 ? port : null;
}

/**
 * Checks the editor's fields and builds the record to save. The error is the Turkish text
 * of the toast to show. A key path is sent only for key authentication, and a password only
 * for password authentication when one was typed (an empty one keeps the stored password).
 * Fields of `edited` that the editor does not show are kept as they were.
 * @param {ServerFormValues} values
 * @param {string} id the edited record's id, or "" for a new server
 * @param {Server} [edited] the record as it was before editing
 * @returns {ServerFormResult}
 */
export function serverFromForm(values, id, edited) {
    const auth = /** @type {AuthMethod} */ (values.auth);
    const host = values.host.trim();
    const user = values.user.trim();
    const port = Number(values.port);
    if (!host || !user || !Number.isInteger(port) || port < 1 || port > 65535) {
        return { error: "Sunucu, port ve kullanıcı gerekli." };
    }
    const keyPath = values.keyPath.trim();
    if (auth === "key" && !keyPath) return { error: "Anahtar dosyası seçin." };
    const jumpHost = (values.jumpHost ?? "").trim();
    if (jumpHost && jumpHost === id) return { error: "Sunucu kendi atlama sunucusu olamaz." };
    /** @type {PortForward[]} */
    const forwards = [];
    for (const row of values.forwards ?? []) {
        if (!row.localPort.trim() && !row.host.trim() && !row.port.trim()) continue;
        const localPort = portOf(row.localPort);
        const remotePort = portOf(row.port);
        if (localPort === null || remotePort === null || !row.host.trim()) {
            return { error: "Her yönlendirme için yerel port, hedef ve port gerekli." };
        }
        forwards.push({ localPort, host: row.host.trim(), port: remotePort });
    }

    /** @type {Server} */
    const server = { ...edited, id, name: values.name.trim() || host, host, port, user, auth };
    delete server.keyPath;
    delete server.jumpHost;
    delete server.forwards;
    if (auth === "key") server.keyPath = keyPath;
    if (jumpHost) server.jumpHost = jumpHost;
    // Without the forwards editor's rows the record's forwards stay as they were.
    if (values.forwards === undefined) {
        if (edited?.forwards?.length) server.forwards = edited.forwards;
    } else if (forwards.length) {
        server.forwards = forwards;
    }
    /** @type {ServerFormResult} */
    const result = { server };
    if (auth === "password" && values.password !== "") result.password = values.password;
    return result;
}

/**
 * The servers the editor offers as the jump host of server `id`: every other server except
 * those that already go through it (choosing one would make a loop), in catalogue order.
 * @param {readonly Server[]} servers the catalogue
 * @param {string} id the edited server's id, or "" for a new server
 * @returns {Server[]}
 */
export function jumpHostChoices(servers, id) {
    const byId = new Map(servers.map((s) => [s.id, s]));
    /** @param {Server} server @returns {boolean} whether its chain of jump hosts reaches `id` */
    const reaches = (server) => {
        const seen = new Set();
        for (let at = server.jumpHost; at && !seen.has(at); at = byId.get(at)?.jumpHost) {
            if (at === id) return true;
            seen.add(at);
        }
        return false;
    };
    return servers.filter((s) => s.id !== id && !(id && reaches(s)));
}
