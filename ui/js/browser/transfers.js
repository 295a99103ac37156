// The transfers panel: every upload, download and server-to-server copy runs through
// `runTransfer`, which shows it as a row in `#transfers` fed by the transfer's progress
// channel. The panel hides, emptied, a few seconds after the window's last transfer ended.

import { qs } from "../foundation/dom.js";
import { toast } from "../foundation/toast.js";
import { Channel } from "../ipc.js";
import { arrowFor, failureText, HIDE_MS, redrawLimit } from "./transfer-rules.js";

/** @typedef {import("./transfer-rules.js").Direction} Direction */
/** @typedef {import("../foundation/api.js").Progress} Progress */

/** Transfers of this window that have not ended yet. */
let running = 0;
/** @type {ReturnType<typeof setTimeout> | undefined} */
let hideTimer;

/**
 * @param {string} className
 * @param {string} [text]
 * @returns {HTMLSpanElement}
 */
function span(className, text = "") {
    const el = document.createElement("span");
    el.className = className;
    el.textContent = text;
    return el;
}

/**
 * A new row: arrow, name and speed over a bar at 0 of 1.
 * @param {string} name
 * @param {Direction} direction
 */
function makeRow(name, direction) {
    const row = document.createElement("div");
    row.className = "tr";
    row.title = name;
    const top = document.createElement("div");
    top.className = "tr-top";
    const speed = span("tr-speed");
    top.append(span("tr-dir", arrowFor(direction)), span("tr-name", name), speed);
    const bar = document.createElement("progress");
    bar.max = 1;
    bar.value = 0;
    row.append(top, bar);
    return { row, speed, bar };
}

/** Hides the panel and drops its rows once no transfer has run for `HIDE_MS`. */
function scheduleHide() {
    hideTimer = setTimeout(() => {
        hideTimer = undefined;
        const panel = qs("#transfers");
        panel.hidden = true;
        panel.replaceChildren();
    }, HIDE_MS);
}

/**
 * Runs one transfer with a row in the panel.
 * @param {string} name shown in the row and in the failure's toast
 * @param {Direction} direction
 * @param {(progress: Channel<Progress>) => Promise<unknown>} start starts the backend command
 *   with the channel as its progress argument
 * @returns {Promise<boolean>} true when the transfer succeeded; never rejects
 */
export async function runTransfer(name, direction, start) {
    clearTimeout(hideTimer);
    hideTimer = undefined;
    const panel = qs("#transfers");
    panel.hidden = false;
    const { row, speed, bar } = makeRow(name, direction);
    panel.append(row);

    const draw = redrawLimit(Date.now());
    const channel = new Channel((/** @type {Progress} */ progress) => {
        const state = draw(progress, Date.now());
        if (!state) return;
        bar.max = state.max;
        bar.value = state.value;
        speed.textContent = state.speed;
    });

    running++;
    let ok;
    try {
        await start(channel);
        bar.value = bar.max;
        row.classList.add("done");
        ok = true;
    } catch (reason) {
        row.remove();
        toast(failureText(name, reason));
        ok = false;
    } finally {
        channel.close();
    }
    running--;
    if (running === 0) scheduleHide();
    return ok;
}
