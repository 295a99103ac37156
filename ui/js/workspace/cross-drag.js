// Drags of remote items across windows. Every window is a page of its own, so the window the
// drag started in follows the pointer, finds the window under it from every window's geometry
// and sends it "over", "leave" and "drop" over the "xdrag" event; the receiving window marks
// the target and hands the drop to its active tab, and shows a tab of its strip on which the
// pointer rests. A pointer that stays outside every window hands the drag to the desktop.
// Files dragged in from the desktop reach the active tab the same way ("desktop-drag").

import { currentLabel, emit, listWindows, listen } from "../ipc.js";
import {
    ghostText,
    hitTest,
    moveStep,
    OUTSIDE_MS,
    releaseSends,
    SPRING_MS,
    springStep,
} from "./drag-rules.js";

/**
 * @typedef {import("../browser/item-source.js").ItemSource} ItemSource
 * @typedef {import("../browser/item-source.js").DragMessage} DragMessage
 * @typedef {import("../browser/item-source.js").DropTarget} DropTarget
 * @typedef {import("../ipc.js").WindowInfo} WindowInfo
 * @typedef {import("./drag-rules.js").Send} Send
 * @typedef {import("./drag-rules.js").SessionState} SessionState
 * @typedef {{ type: "enter" | "over" | "drop" | "leave", paths: string[],
 *   position: { x: number, y: number } }} DesktopDrag a desktop drag over this window, its
 *   position in physical pixels of the page
 * @typedef {object} DragHost what the receiver needs of this window's tabs
 * @property {() => DropTarget | undefined} activeTab
 * @property {(index: number) => void} activateIndex shows the tab at that place of the strip
 * @property {() => number} activeIndex −1 for none
 * @property {() => HTMLElement} strip the tab strip, whose tabs carry their index in `data-i`
 */

export const XDRAG_EVENT = "xdrag";
export const DESKTOP_DRAG_EVENT = "desktop-drag";

/** @type {(message: DragMessage) => void} the window's own receiver, set at start-up */
let receiveLocal = () => {};

/**
 * Sends a message to a window: its own receiver directly, another window over "xdrag".
 * @param {Send} send
 * @param {ItemSource} src
 */
function deliver(send, src) {
    /** @type {DragMessage} */
    const message = { ...send, src };
    if (send.to === currentLabel()) receiveLocal(message);
    else emit(XDRAG_EVENT, message, send.to).catch(() => {});
}

/**
 * Follows the pointer from a drag of remote items that started in this window until the button
 * is released, Escape is pressed, or the pointer has stayed outside every window for a while
 * (then `onOutside` takes over, dragging out to the desktop).
 * @param {ItemSource} src
 * @param {() => unknown} onOutside
 */
export function startItemDrag(src, onOutside) {
    const self = currentLabel();
    const ghost = document.createElement("div");
    ghost.className = "drag-ghost";
    ghost.textContent = ghostText(src);
    ghost.hidden = true;
    document.body.append(ghost);

    /** @type {WindowInfo[] | null} */
    let geometry = null;
    listWindows().then(
        (list) => (geometry = list),
        () => (geometry = []),
    );
    /** @type {SessionState} */
    let state = { target: null, timer: false };
    /** @type {ReturnType<typeof setTimeout> | undefined} */
    let timer;
    let ended = false;

    /** @param {MouseEvent} e */
    const hit = (e) =>
        hitTest({ x: e.clientX, y: e.clientY }, { width: innerWidth, height: innerHeight }, self, geometry);
    /** @param {Send[]} sends */
    const send = (sends) => {
        for (const s of sends) deliver(s, src);
    };
    const stopTimer = () => {
        clearTimeout(timer);
        timer = undefined;
    };
    const end = () => {
        ended = true;
        window.removeEventListener("mousemove", move, true);
        window.removeEventListener("mouseup", up, true);
        window.removeEventListener("keydown", key, true);
        stopTimer();
        ghost.remove();
    };
    const leave = () => {
        send(releaseSends(state, { kind: "outside" }, false));
        state = { target: null, timer: false };
    };

    /** @param {MouseEvent} e */
    function move(e) {
        if (ended) return;
        const step = moveStep(state, hit(e), { x: e.clientX, y: e.clientY }, e.altKey, self);
        state = step.state;
        if (step.timer === "cancel") stopTimer();
        if (step.timer === "start") {
            timer = setTimeout(() => {
                leave();
                end();
                onOutside();
            }, OUTSIDE_MS);
        }
        send(step.sends);
        ghost.hidden = step.ghost === null;
        if (step.ghost) ghost.style.transform = `translate(${step.ghost.x}px, ${step.ghost.y}px)`;
    }
    /** @param {MouseEvent} e */
    function up(e) {
        if (ended) return;
        end();
        send(releaseSends(state, hit(e), e.altKey));
        state = { target: null, timer: false };
    }
    /** @param {KeyboardEvent} e */
    function key(e) {
        if (ended || e.key !== "Escape") return;
        e.preventDefault();
        e.stopPropagation();
        end();
        leave();
    }
    window.addEventListener("mousemove", move, true);
    window.addEventListener("mouseup", up, true);
    window.addEventListener("keydown", key, true);
}

/**
 * Installs this window's side of drags: the receiver of "xdrag" messages addressed to it and of
 * desktop drags reported by the window shell, both ending at the active tab.
 * @param {DragHost} host
 */
export function installDragReceiver(host) {
    const self = currentLabel();
    /** @type {number} the strip's tab under the pointer, −1 for none */
    let springTab = -1;
    /** @type {ReturnType<typeof setTimeout> | undefined} */
    let springTimer;

    const unmark = () => {
        for (const el of host.strip().querySelectorAll(".tab.spring")) el.classList.remove("spring");
    };
    /**
     * @param {number} x
     * @param {number} y
     * @param {DragMessage} [message]
     */
    const dragHover = (x, y, message) => {
        const el = document.elementFromPoint(x, y)?.closest("#tabs .tab");
        const hovered = el instanceof HTMLElement ? Number(el.dataset.i) : -1;
        const step = springStep(springTab, hovered, host.activeIndex());
        if (step.change) {
            clearTimeout(springTimer);
            unmark();
            springTab = hovered;
            if (step.spring >= 0 && el) {
                el.classList.add("spring");
                springTimer = setTimeout(() => {
                    // The tab left behind forgets its drop target.
                    unmark();
                    host.activeTab()?.dragLeave();
                    host.activateIndex(step.spring);
                }, SPRING_MS);
            }
        }
        host.activeTab()?.dragOver(x, y, message?.src);
    };
    const dragEnd = () => {
        clearTimeout(springTimer);
        springTab = -1;
        unmark();
        host.activeTab()?.dragLeave();
    };

    /** @param {DragMessage} message */
    receiveLocal = (message) => {
        if (message.t === "leave") dragEnd();
        else if (message.t === "over") dragHover(message.x, message.y, message);
        else if (message.t === "drop") {
            void host.activeTab()?.dropRemote(message);
            dragEnd();
        }
    };
    listen(XDRAG_EVENT, (/** @type {DragMessage} */ message) => {
        if (message && message.to === self) receiveLocal(message);
    });
    listen(DESKTOP_DRAG_EVENT, (/** @type {DesktopDrag} */ event) => {
        const ratio = window.devicePixelRatio || 1;
        const x = event.position.x / ratio;
        const y = event.position.y / ratio;
        if (event.type === "leave") dragEnd();
        else if (event.type === "drop") {
            void host.activeTab()?.drop(event.paths, x, y);
            dragEnd();
        } else dragHover(x, y);
    });
}
