// The shapes that carry remote items between folders, tabs and windows: what is copied, cut or
// dragged, the clipboard entry kept for every window, and the drop side a server tab offers to
// drags. Types only; the behaviour lives with the tab's transfers and the window's drag session.

/**
 * What is copied, cut or dragged: the source tab's session and server, its folder, and the items
 * in display order.
 * @typedef {object} ItemSource
 * @property {string} sessionId
 * @property {string} serverId
 * @property {string} dir
 * @property {{ name: string, kind: string }[]} items
 */

/**
 * The clipboard of remote items, kept as JSON in local storage so every window shares it.
 * @typedef {ItemSource & { cut: boolean }} ClipboardEntry
 */

/**
 * What one window sends another during a drag of remote items: positions in CSS pixels of the
 * receiving window's viewport (0 for "leave"), `copy` when Alt was held, `to` the receiving
 * window's label.
 * @typedef {object} DragMessage
 * @property {"over" | "leave" | "drop"} t
 * @property {number} x
 * @property {number} y
 * @property {boolean} copy
 * @property {string} to
 * @property {ItemSource} src
 */

/**
 * The drop side of a server tab, which the window's drag handling calls on its active tab.
 * @typedef {object} DropTarget
 * @property {(x: number, y: number, src?: ItemSource) => void} dragOver
 * @property {() => void} dragLeave
 * @property {(paths: string[], x: number, y: number) => unknown} drop local files from the desktop
 * @property {(message: DragMessage) => unknown} dropRemote remote items from any window
 */

export {};
