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
 * @typedef {{ alias: string, host: string, port: number, user: string, identityFile?: string,
 *             proxyJump?: string }} SshConfigHost a concrete Host of ~/.ssh/config, resolved
 * @typedef {{ hosts: SshConfigHost[], problems: string[] }} SshConfigHosts
 * @typedef {{ added: Server[], skipped: number, problems: string[] }} SshImportResult
 * @typedef {import("./format.js").DirEntry} DirEntry
 * @typedef {{ path: string, entries: DirEntry[], backend: string }} Listing
 * @typedef {{ done: number, total: number }} Progress
 * @typedef {{ sessionId: string | null, path: string }} CompareSide a server's folder, or a local
 *   one (sessionId null)
 * @typedef {{ here: CompareSide, there: CompareSide, hidden?: boolean, excludes?: string[],
 *             followLinks?: boolean, content?: boolean }} CompareRequest
 * @typedef {{ kind: "file" | "dir" | "link" | "unreadable" | "loop", size: number, mtime: number,
 *             target?: string }} CompareEntry
 * @typedef {{ path: string, diff: string, here: CompareEntry | null, there: CompareEntry | null }} CompareRow
 * @typedef {{ id: string, tolerance: number, content: boolean, same: number,
 *             rows: CompareRow[] }} Comparison
 * @typedef {{ id: string, rows: number[], direction: "here-to-there" | "there-to-here",
 *             delete: boolean }} SyncPlan
 * @typedef {{ copied: number, deleted: number, skipped: { path: string, reason: string }[],
 *             failed: { path: string, error: string }[] }} SyncReport
 * @typedef {import("../ipc.js").Channel} Channel
 * @typedef {import("../workspace/host-key-rules.js").HostKey} HostKey
 * @typedef {import("../workspace/host-key-rules.js").HostKeyReview} HostKeyReview
 * @typedef {import("../workspace/host-key-rules.js").KnownHostEntry} KnownHostEntry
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
    /** @returns {Promise<SshConfigHosts>} the hosts of ~/.ssh/config and what could not be read */
    sshConfigHosts: () => invoke("ssh_config_hosts"),
    /**
     * @param {string[]} aliases the Host names of ~/.ssh/config to add
     * @returns {Promise<SshImportResult>}
     */
    serversImport: (aliases) => invoke("servers_import", { aliases }),

    /** @param {string} id @returns {Promise<string>} the new session id */
    sshConnect: (id) => invoke("ssh_connect", { id }),
    /** @param {string} sessionId @returns {Promise<ForwardState[]>} the session's local forwards */
    sshForwards: (sessionId) => invoke("ssh_forwards", { sessionId }),
    /** @param {string} sessionId @returns {Promise<null>} */
    sshDisconnect: (sessionId) => invoke("ssh_disconnect", { sessionId }),
    /** @param {string} sessionId @returns {Promise<HostKey>} the key the session's server showed */
    sessionHostKey: (sessionId) => invoke("session_host_key", { sessionId }),
    /**
     * @param {string} id a server id
     * @returns {Promise<HostKeyReview | null>} the changed key its last connect was refused for
     */
    hostKeyReview: (id) => invoke("host_key_review", { id }),
    /**
     * Replaces the known_hosts line of the refused key with the new key.
     * @param {string} id a server id
     * @param {string} fingerprint the refused key's, as the user was shown it
     * @returns {Promise<null>}
     */
    hostKeyTrust: (id, fingerprint) => invoke("host_key_trust", { id, fingerprint }),
    /** @returns {Promise<KnownHostEntry[]>} */
    knownHostsList: () => invoke("known_hosts_list"),
    /**
     * @param {number} line
     * @param {string} fingerprint the key the line must still hold
     * @returns {Promise<null>}
     */
    knownHostsRemove: (line, fingerprint) => invoke("known_hosts_remove", { line, fingerprint }),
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
     * Settles the conflict an "edit-conflict" event announced: uploads the edited copy over the
     * server's file, replaces the copy with the server's file, or uploads it beside it under a
     * free name and goes on with that one.
     * @param {string} sessionId
     * @param {string} editId from the event
     * @param {"overwrite" | "download" | "copy"} choice
     * @returns {Promise<string>} the remote path the copy goes back to from now on
     */
    fsEditResolve: (sessionId, editId, choice) => invoke("fs_edit_resolve", { sessionId, editId, choice }),
    /**
     * A fresh, empty folder of the user's own for the copies of one drag out of the window.
     * @returns {Promise<string>}
     */
    dragOutFolder: () => invoke("drag_out_folder", {}),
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
     * Walks both folders and answers their differences; `transferCancel` on the channel stops it.
     * @param {CompareRequest} request
     * @param {Channel} onProgress receives `Progress` objects while contents are hashed
     * @returns {Promise<Comparison>}
     */
    compareFolders: (request, onProgress) => invoke("compare_folders", { request, onProgress }),
    /**
     * Runs chosen rows of a comparison (numbers into its `rows`) in one direction.
     * @param {SyncPlan} plan
     * @param {Channel} onProgress receives `Progress` objects
     * @returns {Promise<SyncReport>}
     */
    compareSync: (plan, onProgress) => invoke("compare_sync", { plan, onProgress }),
    /**
     * Watches a local folder until `transferCancel` names the channel: the channel receives
     * `{ folders, files }` (relative paths of new folders and of files that changed and then
     * held still for a second) or `{ tick }` when nothing changed.
     * @param {{ sessionId: string, remote: string, local: string, hidden?: boolean,
     *           excludes?: string[] }} request
     * @param {Channel} onProgress
     * @returns {Promise<null>}
     */
    folderWatch: (request, onProgress) => invoke("folder_watch", { request, onProgress }),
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
