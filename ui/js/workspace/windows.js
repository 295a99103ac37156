// Further application windows. Each runs the whole page by itself; a `server` (and `path`)
// query tells the new page which server to connect to and where to open it.

import { createWindow, currentLabel, listWindows } from "../ipc.js";
import { tr } from "../foundation/i18n.js";
import { toast } from "../foundation/toast.js";

const WIDTH = 1200;
const HEIGHT = 760;
const OFFSET = 40;

let counter = 0;

/**
 * The page address of a new window: "index.html", with the query only when a server is named.
 * @param {string} [serverId]
 * @param {string} [path]
 */
export function windowUrl(serverId, path) {
    if (!serverId) return "index.html";
    const query = new URLSearchParams({ server: serverId });
    if (path) query.set("path", path);
    return `index.html?${query}`;
}

/** @returns {Promise<{ x: number, y: number, scale: number }>} where this window is */
async function here() {
    try {
        const me = (await listWindows()).find((w) => w.label === currentLabel());
        if (me) return { ...me.outerPosition, scale: me.scaleFactor || 1 };
    } catch {
        // Placed at the origin instead.
    }
    return { x: 0, y: 0, scale: 1 };
}

/**
 * Opens a new window 40 px right of and below this one, connected to the server when one is
 * given.
 * @param {string} [serverId]
 * @param {string} [path]
 */
export async function openWindow(serverId, path) {
    const { x, y, scale } = await here();
    const label = `w-${Date.now()}-${counter++}`;
    try {
        await createWindow({
            label,
            url: windowUrl(serverId, path),
            title: "Quillon",
            width: WIDTH,
            height: HEIGHT,
            // Logical pixels, whole: the window shell takes integers only.
            x: Math.round(x / scale) + OFFSET,
            y: Math.round(y / scale) + OFFSET,
        });
    } catch (reason) {
        toast(tr("Pencere açılamadı: {error}", { error: JSON.stringify(reason) }));
    }
}
