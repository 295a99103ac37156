// One wrapper per backend command. Each passes its arguments on under their camelCase names
// and returns the call's promise unchanged: it resolves with the command's JSON result and
// rejects with the backend's error text. No retries, time-outs or conversions here; a caller
// that needs a time-out races the promise itself.

import { invoke } from "../ipc.js";

/**
 * @typedef {"password" | "key" | "agent"} AuthMethod
 * @typedef {{ localPort: number, host: string, port: number }} PortForward
 * @typedef {PortForward & { error: string | null }} ForwardState a forward and why its local
 *          port does not listen (null when it does)
 * @typedef {{ id: string, name: string, host: string, port: number, user: string,
 *             auth: AuthMethod, keyPath?: string | null, jumpHost?: string | null,
 *             forwards?: PortForward[] }} Server
 * @typedef {{ online: boolean, oomCount: number | null, oomLast: string | null,
 *             error?: string }} ServerStatus
 * @typedef {import("./format.js").DirEntry} DirEntry
 * @typedef {{ path: string, entries: DirEntry[], backend: string }} Listing
 * @typedef {{ done: number, total: number }} Progress
 * @typedef {import("../ipc.js").Channel} Channel
 */

export const api = {
    /** @returns {Promise<Server[]>} */
    serversList: () => invoke("servers_list"),
    /**
     * @param {Server} server
     * @param {string} [password] left out to keep the stored one
     * @returns {Promise<Server>} the record as stored
     */
    serversSave: (server, password) => invoke("servers_save", { server, password }),
    /** @param {string} id @returns {Promise<null>} */
    serversDelete: (id) => invoke("servers_delete", { id }),
    /** @param {string} id @returns {Promise<ServerStatus>} */
    serverStatus: (id) => invoke("server_status", { id }),

    /** @param {string} id @returns {Promise<string>} the new session id */
    sshConnect: (id) => invoke("ssh_connect", { id }),
    /** @param {string} sessionId @returns {Promise<ForwardState[]>} the session's local forwards */
    sshForwards: (sessionId) => invoke("ssh_forwards", { sessionId }),
    /** @param {string} sessionId @returns {Promise<null>} */
    sshDisconnect: (sessionId) => invoke("ssh_disconnect", { sessionId }),
    /**
     * @param {string} sessionId
     * @param {string} cmd
     * @returns {Promise<string>} the command's standard output
     */
    sshExec: (sessionId, cmd) => invoke("ssh_exec", { sessionId, cmd }),

    /**
     * @param {string} sessionId
     * @param {number} cols
     * @param {number} rows
     * @param {Channel} onData receives the shell's output as byte chunks
     * @returns {Promise<string>} the new shell id
     */
    shellOpen: (sessionId, cols, rows, onData) => invoke("shell_open", { sessionId, cols, rows, onData }),
    /**
     * @param {string} shellId
     * @param {number[]} data bytes 0–255
     * @returns {Promise<null>}
     */
    shellWrite: (shellId, data) => invoke("shell_write", { shellId, data }),
    /**
     * @param {string} shellId
     * @param {number} cols
     * @param {number} rows
     * @returns {Promise<null>}
     */
    shellResize: (shellId, cols, rows) => invoke("shell_resize", { shellId, cols, rows }),
    /** @param {string} shellId @returns {Promise<null>} */
    shellClose: (shellId) => invoke("shell_close", { shellId }),

    /** @param {string} sessionId @returns {Promise<string>} the remote home folder */
    fsHome: (sessionId) => invoke("fs_home", { sessionId }),
    /**
     * @param {string} sessionId
     * @param {string} path
     * @returns {Promise<Listing>}
     */
    fsList: (sessionId, path) => invoke("fs_list", { sessionId, path }),
    /**
     * @param {string} sessionId
     * @param {string} remote
     * @param {string} local
     * @param {Channel} onProgress receives `Progress` objects
     * @returns {Promise<null>}
     */
    fsDownload: (sessionId, remote, local, onProgress) =>
        invoke("fs_download", { sessionId, remote, local, onProgress }),
    /**
     * @param {string} sessionId
     * @param {string} local
     * @param {string} remote
     * @param {Channel} onProgress receives `Progress` objects
     * @returns {Promise<null>}
     */
    fsUpload: (sessionId, local, remote, onProgress) =>
        invoke("fs_upload", { sessionId, local, remote, onProgress }),
    /**
     * @param {string} sessionId
     * @param {string} path
     * @returns {Promise<null>}
     */
    fsMkdir: (sessionId, path) => invoke("fs_mkdir", { sessionId, path }),
    /**
     * @param {string} sessionId
     * @param {string} from
     * @param {string} to
     * @returns {Promise<null>}
     */
    fsRename: (sessionId, from, to) => invoke("fs_rename", { sessionId, from, to }),
    /**
     * @param {string} sessionId
     * @param {string} path
     * @param {boolean} recursive
     * @returns {Promise<null>}
     */
    fsDelete: (sessionId, path, recursive) => invoke("fs_delete", { sessionId, path, recursive }),
    /**
     * @param {string} sessionId
     * @param {string} remote
     * @returns {Promise<string>}
     */
    fsOpen: (sessionId, remote) => invoke("fs_open", { sessionId, remote }),
    /**
     * @param {string} sessionId
     * @param {string} remote
     * @returns {Promise<string>}
     */
    fsEdit: (sessionId, remote) => invoke("fs_edit", { sessionId, remote }),
    /**
     * @param {string} srcSession
     * @param {string[]} srcPaths
     * @param {string} dstSession
     * @param {string} dstDir
     * @param {Channel} onProgress receives `Progress` objects
     * @returns {Promise<null>}
     */
    fsCopy: (srcSession, srcPaths, dstSession, dstDir, onProgress) =>
        invoke("fs_copy", { srcSession, srcPaths, dstSession, dstDir, onProgress }),
    /**
     * Stops the running transfer that was given `onProgress`; it then fails with
     * "transfer cancelled". Null also when none is running.
     * @param {Channel} onProgress the channel the transfer command was given
     * @returns {Promise<null>}
     */
    transferCancel: (onProgress) => invoke("transfer_cancel", { onProgress }),
    /**
     * @param {string} sessionId
     * @param {string[]} locals
     * @param {string} remoteDir
     * @param {Channel} onProgress receives `Progress` objects
     * @returns {Promise<null>}
     */
    fsUploadTree: (sessionId, locals, remoteDir, onProgress) =>
        invoke("fs_upload_tree", { sessionId, locals, remoteDir, onProgress }),
    /**
     * @param {string} sessionId
     * @param {string[]} remotes
     * @param {string} localDir
     * @param {Channel} onProgress receives `Progress` objects
     * @returns {Promise<null>}
     */
    fsDownloadTree: (sessionId, remotes, localDir, onProgress) =>
        invoke("fs_download_tree", { sessionId, remotes, localDir, onProgress }),
    /** @param {string[]} paths @returns {Promise<boolean[]>} one flag per path, in order */
    localIsDir: (paths) => invoke("local_is_dir", { paths }),
};
