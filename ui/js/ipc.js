// The page's only link to the backend: commands, ordered channels, events between windows and
// the window-shell services. Everything travels over the window's web channel ("quillon").
// The same API is published as window.__QUILLON__ for tests and diagnostics.

/**
 * @typedef {{ x: number, y: number }} Position
 * @typedef {{ width: number, height: number }} Size
 * @typedef {{ label: string, title: string, focused: boolean, scaleFactor: number,
 *   innerPosition: Position, outerPosition: Position, innerSize: Size, outerSize: Size }} WindowInfo
 * @typedef {{ label: string, url: string, title: string, width: number, height: number,
 *   x?: number, y?: number }} WindowOptions
 * @typedef {{ title?: string, directory?: boolean, multiple?: boolean,
 *   defaultPath?: string }} OpenDialogOptions
 * @typedef {{ title?: string, defaultPath?: string }} SaveDialogOptions
 * @typedef {{ item: string[], icon: string, mode?: string }} DragDescription
 */

/** @type {Map<number, {resolve: (result: unknown) => void, reject: (error: string) => void}>} */
const pending = new Map();
/** @type {Map<number, (message: unknown) => void>} the message handler of each open channel */
const channels = new Map();
/** @type {Map<string, Set<(payload: unknown) => void>>} */
const listeners = new Map();
let nextCallId = 1;
let nextChannelId = 1;

/** @param {string} text */
function base64ToBytes(text) {
    const raw = atob(text);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    return bytes;
}

/**
 * Connects to the window's bridge once; every call waits for it.
 * @type {Promise<QuillonBridge>}
 */
const bridgeReady = new Promise((resolve, reject) => {
    const transport = window.qt?.webChannelTransport;
    const QWebChannel = window.QWebChannel;
    if (!transport || !QWebChannel) {
        reject("no backend bridge in this page");
        return;
    }
    new QWebChannel(transport, (webChannel) => {
        const bridge = webChannel.objects.quillon;
        bridge.settled.connect((id, ok, payload) => {
            const call = pending.get(id);
            if (!call) return;
            pending.delete(id);
            if (ok) call.resolve(JSON.parse(payload));
            else call.reject(payload);
        });
        bridge.channelMessage.connect((id, bytes, data) => {
            const deliver = channels.get(id);
            if (!deliver) return;
            deliver(bytes ? base64ToBytes(data) : JSON.parse(data));
        });
        bridge.event.connect((name, payload) => {
            const handlers = listeners.get(name);
            if (!handlers) return;
            const value = JSON.parse(payload);
            for (const handler of [...handlers]) handler(value);
        });
        // A new page instance: the bridge forgets replies and channels of any earlier one.
        call(bridge, "shell|hello", {}).then(() => resolve(bridge), reject);
    });
});

/**
 * @param {QuillonBridge} bridge
 * @param {string} name
 * @param {object} args
 * @returns {Promise<unknown>}
 */
function call(bridge, name, args) {
    const id = nextCallId++;
    return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        bridge.invoke(id, name, JSON.stringify(args));
    });
}

/**
 * Calls a backend command by its exact name. Resolves with its JSON result; rejects with its
 * error text. `T` is the result the command promises; nothing here checks it.
 * @template [T=unknown]
 * @param {string} name
 * @param {object} [args]
 * @returns {Promise<T>}
 */
export async function invoke(name, args = {}) {
    const bridge = await bridgeReady;
    return /** @type {T} */ (await call(bridge, name, args));
}

/**
 * An ordered message stream from the backend, passed to a command as an argument. `M` is the
 * message the command promises to send: JSON values, or a Uint8Array per byte chunk.
 * @template [M=unknown]
 */
export class Channel {
    /** @param {(message: M) => void} [onmessage] */
    constructor(onmessage) {
        this.id = nextChannelId++;
        /** @type {(message: M) => void} */
        this.onmessage = onmessage || (() => {});
        channels.set(this.id, (message) => this.onmessage(/** @type {M} */ (message)));
    }

    /** Stops delivery; later messages on this channel are dropped. */
    close() {
        channels.delete(this.id);
    }

    toJSON() {
        return { __channel: this.id };
    }
}

/**
 * Listens to an event sent by the backend or another window. `T` is the payload its senders
 * promise; nothing here checks it.
 * @template [T=unknown]
 * @param {string} event
 * @param {(payload: T) => void} handler
 * @returns {() => void} stops listening
 */
export function listen(event, handler) {
    const take = /** @type {(payload: unknown) => void} */ (handler);
    let handlers = listeners.get(event);
    if (!handlers) listeners.set(event, (handlers = new Set()));
    const own = handlers;
    own.add(take);
    return () => {
        own.delete(take);
    };
}

/**
 * Sends an event to every window, or only to the window with the label `toLabel`.
 * @param {string} event
 * @param {unknown} payload any JSON value; undefined is sent as null
 * @param {string} [toLabel]
 * @returns {Promise<void>}
 */
export function emit(event, payload, toLabel) {
    return invoke("shell|emit", {
        event,
        payload: payload === undefined ? null : payload,
        to: toLabel || "",
    });
}

/** @returns {string} this window's label ("main" for the first window) */
export function currentLabel() {
    return window.__QUILLON_LABEL__ || "main";
}

/**
 * @param {WindowOptions} options
 * @returns {Promise<void>}
 */
export function createWindow(options) {
    return invoke("shell|window_create", options);
}

/** @returns {Promise<WindowInfo[]>} positions and sizes in physical pixels */
export function listWindows() {
    return invoke("shell|window_list");
}

/**
 * @param {string} label
 * @returns {Promise<void>}
 */
export function focusWindow(label) {
    return invoke("shell|window_focus", { label });
}

/**
 * The native open dialog. The options object is frozen before it is passed on.
 * @param {OpenDialogOptions} [options]
 * @returns {Promise<string | string[] | null>} the chosen path(s), or null when cancelled
 */
export function openDialog(options = {}) {
    return invoke("shell|dialog_open", { options: Object.freeze(options) });
}

/**
 * The native save dialog.
 * @param {SaveDialogOptions} [options]
 * @returns {Promise<string | null>} the chosen path, or null when cancelled
 */
export function saveDialog(options = {}) {
    return invoke("shell|dialog_save", { options });
}

/** @returns {Promise<string>} the user's temporary folder */
export function tempDir() {
    return invoke("shell|temp_dir");
}

/**
 * @param {...string} parts
 * @returns {Promise<string>} the parts joined with the platform's separator
 */
export function joinLocalPath(...parts) {
    return invoke("shell|join_path", { parts });
}

/** @returns {Promise<string>} */
export function appVersion() {
    return invoke("shell|version");
}

/** @returns {Promise<void>} */
export function restartApp() {
    return invoke("shell|restart");
}

/**
 * @typedef {{ event: "Started", data: { contentLength: number | null } }
 *   | { event: "Progress", data: { chunkLength: number } }
 *   | { event: "Finished", data?: unknown }} DownloadEvent
 * @typedef {object} UpdateHandle a newer version the updater found, held open in the backend
 * @property {string} version
 * @property {string} currentVersion
 * @property {string} date
 * @property {string | null} body the release notes, when there are any
 * @property {(onEvent: (event: DownloadEvent) => void, timeoutMs?: number) => Promise<void>} download
 *   fetches the package and verifies its signature; the events come in order
 * @property {() => Promise<void>} install installs the downloaded package
 * @property {() => Promise<void>} close releases the handle
 */

/**
 * Asks the updater whether a newer version is published.
 * @param {number} [timeoutMs]
 * @returns {Promise<UpdateHandle | null>} null when the installed version is current
 */
export async function checkUpdate(timeoutMs) {
    /** @type {{ rid: number, version: string, currentVersion: string, date: string, body?: string | null } | null} */
    const found = await invoke("shell|update_check", timeoutMs === undefined ? {} : { timeout: timeoutMs });
    if (!found) return null;
    const { rid } = found;
    return {
        version: found.version,
        currentVersion: found.currentVersion,
        date: found.date,
        body: found.body ?? null,
        async download(onEvent, downloadTimeoutMs) {
            const channel = new Channel(onEvent);
            try {
                await invoke("shell|update_download", {
                    rid,
                    onEvent: channel,
                    ...(downloadTimeoutMs === undefined ? {} : { timeout: downloadTimeoutMs }),
                });
            } finally {
                channel.close();
            }
        },
        install: () => invoke("shell|update_install", { rid }),
        close: () => invoke("shell|update_close", { rid }),
    };
}

/**
 * Starts a native drag of local files out of the window. The description is passed on
 * unchanged; `onEvent`, when given, receives the window shell's reports of the drag's
 * outcome ({result: "Dropped" | "Cancelled"}), in order, over a channel of its own.
 * @param {DragDescription} drag
 * @param {(message: unknown) => void} [onEvent]
 * @returns {Promise<void>} resolves when the drag has started
 */
export function startDrag(drag, onEvent) {
    return invoke("shell|start_drag", { ...drag, onEvent: onEvent ? new Channel(onEvent) : null });
}

window.__QUILLON__ = Object.freeze({
    invoke,
    Channel,
    listen,
    emit,
    currentLabel,
    createWindow,
    listWindows,
    focusWindow,
    openDialog,
    saveDialog,
    tempDir,
    joinLocalPath,
    appVersion,
    restartApp,
    checkUpdate,
    startDrag,
});
