// The window-shell services the page uses besides commands: file dialogs, the temporary
// folder, local path joining and dragging local files out of the window.

import * as ipc from "../ipc.js";

/**
 * @typedef {{ title?: string, directory?: boolean, multiple?: boolean,
 *             defaultPath?: string }} OpenDialogOptions
 * @typedef {{ title?: string, defaultPath?: string }} SaveDialogOptions
 * @typedef {{ item: string[], icon: string, mode?: string }} DragDescription
 */

/**
 * The native open dialog. The options object is frozen before it is passed on.
 * @param {OpenDialogOptions} [options]
 * @returns {Promise<string | string[] | null>} the chosen path(s), or null when cancelled
 */
export function openDialog(options = {}) {
    return ipc.openDialog(Object.freeze(options));
}

/**
 * @param {SaveDialogOptions} [options]
 * @returns {Promise<string | null>} the chosen path, or null when cancelled
 */
export function saveDialog(options = {}) {
    return ipc.saveDialog(options);
}

/** @returns {Promise<string>} the user's temporary folder */
export function tempDir() {
    return ipc.tempDir();
}

/**
 * @param {...string} parts
 * @returns {Promise<string>} the parts joined with the platform's separator
 */
export function joinLocalPath(...parts) {
    return ipc.joinLocalPath(...parts);
}

/**
 * Starts a native drag of local files out of the window. The description is passed on
 * unchanged; `onEvent`, when given, receives the window shell's reports of the drag's
 * outcome, in order.
 * @param {DragDescription} drag
 * @param {(message: unknown) => void} [onEvent]
 * @returns {Promise<void>} resolves when the drag has started
 */
export function startDrag(drag, onEvent) {
    return ipc.startDrag(drag, onEvent ? new ipc.Channel(onEvent) : undefined);
}
