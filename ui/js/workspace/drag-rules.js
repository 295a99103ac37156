// The rules of a drag of remote items across windows, without the DOM: which window lies under
// the pointer (from every window's geometry and scale factor), what the source window sends
// and shows on each pointer move, release and end, and which tab of a receiving window's strip
// springs open. The session and the receiver apply what these decide.

import { tr } from "../foundation/i18n.js";

/**
 * @typedef {import("../ipc.js").WindowInfo} WindowInfo
 * @typedef {import("../browser/item-source.js").ItemSource} ItemSource
 * @typedef {{ x: number, y: number }} Point
 * @typedef {{ width: number, height: number }} Viewport
 * @typedef {{ kind: "pending" } | { kind: "outside" } | { kind: "frame" }
 *   | { kind: "window", label: string, x: number, y: number }} Hit
 *   where the pointer is: no answer yet (the geometry is still asked for), outside every window,
 *   over a window's frame, or over a window's page at a point in its CSS pixels
 * @typedef {{ t: "over" | "leave" | "drop", to: string, x: number, y: number, copy: boolean }} Send
 *   a message for a window, before its source is added
 * @typedef {{ target: string | null, timer: boolean }} SessionState the remembered target window
 *   and whether the outside timer runs
 * @typedef {{ state: SessionState, sends: Send[], ghost: Point | null,
 *   timer: "start" | "cancel" | "keep" }} MoveStep what a pointer move does: the messages in
 *   order, the ghost's place (null hides it) and the outside timer
 */

/** How long the pointer may stay outside every window before the drag goes to the desktop. */
export const OUTSIDE_MS = 400;
/** How long a dragged pointer rests on a tab of the strip before that tab is shown. */
export const SPRING_MS = 500;
/** The ghost's distance right of and below the pointer, in CSS pixels. */
export const GHOST_OFFSET = 12;

/**
 * The ghost's text: the single item's name, or "{n} öğe".
 * @param {ItemSource} src
 */
export function ghostText(src) {
    return src.items.length === 1 ? src.items[0].name : tr("{n} öğe", { n: src.items.length });
}

/**
 * @param {Point} p
 * @param {Point} at
 * @param {{ width: number, height: number }} size
 */
function contains(p, at, size) {
    return p.x >= at.x && p.y >= at.y && p.x < at.x + size.width && p.y < at.y + size.height;
}

/**
 * Finds what lies under a pointer event of the source window.
 * @param {Point} client the event's position in this window's viewport, CSS pixels
 * @param {Viewport} viewport this window's viewport
 * @param {string} self this window's label
 * @param {WindowInfo[] | null} geometry every window (physical pixels), null while unknown
 * @returns {Hit}
 */
export function hitTest(client, viewport, self, geometry) {
    if (client.x >= 0 && client.y >= 0 && client.x < viewport.width && client.y < viewport.height)
        return { kind: "window", label: self, x: client.x, y: client.y };
    if (!geometry) return { kind: "pending" };
    const me = geometry.find((w) => w.label === self);
    if (!me) return { kind: "outside" };
    const screen = {
        x: me.innerPosition.x + client.x * me.scaleFactor,
        y: me.innerPosition.y + client.y * me.scaleFactor,
    };
    for (const w of geometry) {
        if (w.label === self || !contains(screen, w.innerPosition, w.innerSize)) continue;
        return {
            kind: "window",
            label: w.label,
            x: (screen.x - w.innerPosition.x) / w.scaleFactor,
            y: (screen.y - w.innerPosition.y) / w.scaleFactor,
        };
    }
    if (geometry.some((w) => contains(screen, w.outerPosition, w.outerSize))) return { kind: "frame" };
    return { kind: "outside" };
}

/**
 * "leave" for the remembered window, if any.
 * @param {string | null} target
 * @returns {Send[]}
 */
function leave(target) {
    return target === null ? [] : [{ t: "leave", to: target, x: 0, y: 0, copy: false }];
}

/**
 * What a pointer move does.
 * @param {SessionState} state
 * @param {Hit} hit
 * @param {Point} client the pointer in this window's viewport
 * @param {boolean} alt the Alt key is held: the drop copies
 * @param {string} self this window's label
 * @returns {MoveStep}
 */
export function moveStep(state, hit, client, alt, self) {
    switch (hit.kind) {
        case "pending":
            return { state, sends: [], ghost: null, timer: "keep" };
        case "outside":
            return {
                state: { ...state, timer: true },
                sends: [],
                ghost: null,
                timer: state.timer ? "keep" : "start",
            };
        case "frame":
            return {
                state: { target: null, timer: false },
                sends: leave(state.target),
                ghost: null,
                timer: "cancel",
            };
        case "window": {
            const sends = hit.label === state.target ? [] : leave(state.target);
            sends.push({ t: "over", to: hit.label, x: hit.x, y: hit.y, copy: alt });
            const ghost =
                hit.label === self ? { x: client.x + GHOST_OFFSET, y: client.y + GHOST_OFFSET } : null;
            return { state: { target: hit.label, timer: false }, sends, ghost, timer: "cancel" };
        }
    }
}

/**
 * What releasing the button sends: "drop" to the window under the pointer (a different window
 * hovered before is sent "leave" first), else "leave" to the remembered one.
 * @param {SessionState} state
 * @param {Hit} hit
 * @param {boolean} alt
 * @returns {Send[]}
 */
export function releaseSends(state, hit, alt) {
    if (hit.kind !== "window") return leave(state.target);
    const sends = hit.label === state.target ? [] : leave(state.target);
    sends.push({ t: "drop", to: hit.label, x: hit.x, y: hit.y, copy: alt });
    return sends;
}

/**
 * What the receiving window does with the tab under a dragged pointer.
 * @param {number} remembered the tab remembered under the pointer, −1 for none
 * @param {number} hovered the tab under the pointer now, −1 for none
 * @param {number} active the active tab, −1 for none
 * @returns {{ change: boolean, spring: number }} whether the remembered tab changes (its timer
 *   and marks are cleared), and the tab to mark and show after the rest (−1: none)
 */
export function springStep(remembered, hovered, active) {
    if (hovered === remembered) return { change: false, spring: -1 };
    return { change: true, spring: hovered >= 0 && hovered !== active ? hovered : -1 };
}
