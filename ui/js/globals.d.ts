// What the window shell puts into the page before its scripts run, and what ipc.js publishes.
// Types only: this file is not part of the page that is served.

/** A Qt signal of the bridge object: the page connects a handler to it. */
interface BridgeSignal<Args extends unknown[]> {
    connect(handler: (...args: Args) => void): void;
}

/** The window's bridge object, "quillon" on the web channel. */
interface QuillonBridge {
    invoke(id: number, name: string, args: string): void;
    /** the reply to a call: its id, whether it succeeded, and its JSON result or error text */
    settled: BridgeSignal<[id: number, ok: boolean, payload: string]>;
    /** a channel message: JSON text, or base64 text of a byte chunk when `bytes` */
    channelMessage: BridgeSignal<[id: number, bytes: boolean, data: string]>;
    /** an event: its name and JSON payload */
    event: BridgeSignal<[name: string, payload: string]>;
}

interface QWebChannelConstructor {
    new (transport: unknown, ready: (channel: { objects: { quillon: QuillonBridge } }) => void): unknown;
}

type QuillonApi = Readonly<
    Pick<
        typeof import("./ipc.js"),
        | "invoke"
        | "Channel"
        | "listen"
        | "emit"
        | "currentLabel"
        | "createWindow"
        | "listWindows"
        | "focusWindow"
        | "openDialog"
        | "saveDialog"
        | "tempDir"
        | "joinLocalPath"
        | "appVersion"
        | "restartApp"
        | "checkUpdate"
        | "startDrag"
    >
>;

interface Window {
    /** set by the web view when the page has a web channel transport */
    qt?: { webChannelTransport?: unknown };
    /** defined by qwebchannel.js */
    QWebChannel?: QWebChannelConstructor;
    /** this window's label, defined by the window shell; "main" when missing */
    __QUILLON_LABEL__?: string;
    /**
     * the page's link to the backend, published by ipc.js when the page loads, for tests and
     * diagnostics; the page's own code never reads it
     */
    __QUILLON__: QuillonApi;
}

/** The system's interface language, defined by the window shell; missing or null when unknown. */
declare var __OS_LANG__: string | null | undefined;
