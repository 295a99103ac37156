// Further application windows. Each runs the whole page by itself; a `server` (and `path`)
// query tells the new page which server to connect to and where to open it.

import { createWindow, currentLabel, listWindows } from "../ipc.js";
import { toast } from "../foundation/toast.js";
import { ORIGIN, windowErrorText, windowLabel, windowOptions } from "./window-plan.js";

/** Windows this page has opened: the last part of their labels. */
let counter = 0;

/** @returns {Promise<import("./window-plan.js").Placement>} where this window is */
async function here() {
    try {
        const me = (await listWindows()).find((w) => w.label === currentLabel());
        if (me) return { ...me.outerPosition, scale: me.scaleFactor || 1 };
    } catch {
        // Placed at the origin instead.
    }
    return ORIGIN;
}

/**
 * Opens a new window 40 px right of and below this one, connected to the server when one is
 * given. A window that cannot be created is a toast.
 * @param {string} [serverId]
 * @param {string} [path]
 * @returns {Promise<boolean>} whether the window was created
 */
export async function openWindow(serverId, path) {
    const place = await here();
    const label = windowLabel(Date.now(), counter++);
    try {
        await createWindow(windowOptions(label, place, serverId, path));
        return true;
    } catch (reason) {
        toast(windowErrorText(reason));
        return false;
    }
}
