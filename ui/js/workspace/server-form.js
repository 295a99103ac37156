// The server editor's checks and the record it saves. Pure.

/**
 * @typedef {import("../foundation/api.js").Server} Server
 * @typedef {import("../foundation/api.js").AuthMethod} AuthMethod
 * @typedef {{ name: string, host: string, port: string, user: string, auth: string,
 *             password: string, keyPath: string }} ServerFormValues the fields as typed
 * @typedef {{ error: string } | { server: Server, password?: string }} ServerFormResult
 */

/**
 * Checks the editor's fields and builds the record to save. The error is the Turkish text
 * of the toast to show. A key path is sent only for key authentication, and a password only
 * for password authentication when one was typed (an empty one keeps the stored password).
 * @param {ServerFormValues} values
 * @param {string} id the edited record's id, or "" for a new server
 * @returns {ServerFormResult}
 */
export function serverFromForm(values, id) {
    const auth = /** @type {AuthMethod} */ (values.auth);
    const host = values.host.trim();
    const user = values.user.trim();
    const port = Number(values.port);
    if (!host || !user || !Number.isInteger(port) || port < 1 || port > 65535) {
        return { error: "Sunucu, port ve kullanıcı gerekli." };
    }
    const keyPath = values.keyPath.trim();
    if (auth === "key" && !keyPath) return { error: "Anahtar dosyası seçin." };

    /** @type {Server} */
    const server = { id, name: values.name.trim() || host, host, port, user, auth };
    if (auth === "key") server.keyPath = keyPath;
    /** @type {ServerFormResult} */
    const result = { server };
    if (auth === "password" && values.password !== "") result.password = values.password;
    return result;
}
