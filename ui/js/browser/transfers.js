// The transfers panel: every upload, download and server-to-server copy runs through
// `runTransfer`, which shows it as a row in `#transfers` fed by the transfer's progress
// channel. Each session runs at most the `maxTransfers` setting of transfers at once; the
// others wait as queued rows and start in order. A row's button cancels it, waiting or
// running. The panel hides, emptied, a few seconds after the window's last transfer ended.

import { api } from "../foundation/api.js";
import { escapeHtml, htmlToElement, qs } from "../foundation/dom.js";
import { tr } from "../foundation/i18n.js";
import { icons } from "../foundation/icons.js";
import { loadSettings, SETTINGS_EVENT } from "../foundation/settings.js";
import { toast } from "../foundation/toast.js";
import { Channel } from "../ipc.js";
import { queueLimit, TransferQueue } from "./transfer-queue.js";
import { arrowFor, failureText, HIDE_MS, isCancelled, rowMeter } from "./transfer-rules.js";

/** @typedef {import("./transfer-rules.js").Direction} Direction */
/** @typedef {import("./transfer-rules.js").RowState} RowState */
/** @typedef {import("../foundation/api.js").Progress} Progress */
/**
 * @typedef {object} TransferOptions
 * @property {boolean} [resumable] a failure's toast offers to run the same transfer again, which
 *   continues where it stopped (single-file SFTP transfers)
 * @property {(ok: boolean) => void} [resumed] receives the outcome of each such run
 */

/** How often a running row is redrawn without progress, so a stall shows, in milliseconds. */
const TICK_MS = 1000;

/** Transfers of this window that have not ended yet, waiting ones included. */
let running = 0;
/** @type {ReturnType<typeof setTimeout> | undefined} */
let hideTimer;
const queue = new TransferQueue();
/** @type {Map<number, (go: boolean) => void>} lets a waiting transfer start (true) or drop (false) */
const gates = new Map();
let nextId = 1;

const limit = () => queueLimit(loadSettings().maxTransfers);

/** Sessions whose connection was lost: their transfers fail now, cut by the loss. */
const lostSessions = new Set();
/** @type {Map<string, { name: string, resume: () => void }[]>} resumable transfers cut by a loss, by session */
const cutTransfers = new Map();

/**
 * The session's connection was lost: its resumable transfers that fail from now on are kept,
 * so the tab can offer them again once it is connected again.
 * @param {string} session
 */
export function transfersLost(session) {
    lostSessions.add(session);
}

/**
 * The resumable transfers the loss of a session cut, each with the way to resume it (on the
 * tab's session at that time); forgets them and the session.
 * @param {string} session
 * @returns {{ name: string, resume: () => void }[]}
 */
export function takeCutTransfers(session) {
    const cut = cutTransfers.get(session) ?? [];
    cutTransfers.delete(session);
    lostSessions.delete(session);
    return cut;
}

/** @param {number[]} ids the transfers given a place */
function open(ids) {
    for (const id of ids) {
        gates.get(id)?.(true);
        gates.delete(id);
    }
}

// A higher limit starts waiting transfers at once.
window.addEventListener(SETTINGS_EVENT, () => open(queue.refill(limit())));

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
 * A new row: arrow, name, state, speed and the cancel button over a bar at 0 of 1, and a line
 * for the momentary speed and the time left.
 * @param {string} name
 * @param {Direction} direction
 */
function makeRow(name, direction) {
    const row = document.createElement("div");
    row.className = "tr";
    row.title = name;
    const top = document.createElement("div");
    top.className = "tr-top";
    const state = span("tr-state");
    const speed = span("tr-speed");
    const label = escapeHtml(tr("Aktarımı iptal et"));
    const cancel = htmlToElement(
        `<button type="button" class="icon-btn tr-cancel" title="${label}" aria-label="${label}">` +
            `${icons.close}</button>`,
    );
    top.append(span("tr-dir", arrowFor(direction)), span("tr-name", name), state, speed, cancel);
    const bar = document.createElement("progress");
    bar.max = 1;
    bar.value = 0;
    const meta = document.createElement("div");
    meta.className = "tr-meta";
    meta.hidden = true;
    const now = span("tr-now");
    const left = span("tr-left");
    meta.append(now, left);
    row.append(top, bar, meta);
    return { row, state, speed, cancel, bar, meta, now, left };
}

/**
 * Takes a row off the panel; an emptied panel hides at once.
 * @param {HTMLElement} row
 */
function dropRow(row) {
    const panel = row.parentElement;
    row.remove();
    if (panel && panel.children.length === 0) panel.hidden = true;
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
 * Runs one transfer with a row in the panel, once its session's queue gives it a place.
 * @param {string} name shown in the row and in the failure's toast
 * @param {Direction} direction
 * @param {string} session the session whose queue the transfer waits in
 * @param {(progress: Channel<Progress>) => Promise<unknown>} start starts the backend command
 *   with the channel as its progress argument
 * @param {TransferOptions} [options]
 * @returns {Promise<boolean>} true when the transfer succeeded; false when it failed or was
 *   cancelled; never rejects
 */
export async function runTransfer(name, direction, session, start, options = {}) {
    clearTimeout(hideTimer);
    hideTimer = undefined;
    const panel = qs("#transfers");
    panel.hidden = false;
    const view = makeRow(name, direction);
    panel.append(view.row);

    const id = nextId++;
    running++;
    let cancelled = false;
    /** @type {Channel<Progress> | null} */
    let channel = null;
    /** @type {Promise<boolean>} */
    const gate = new Promise((resolve) => gates.set(id, resolve));
    view.cancel.addEventListener("click", () => {
        if (cancelled) return;
        cancelled = true;
        dropRow(view.row);
        if (channel) {
            // The command fails with the cancel's text once it has stopped.
            api.transferCancel(channel).catch((/** @type {unknown} */ error) => toast(error));
        } else {
            gates.get(id)?.(false);
            gates.delete(id);
            open(queue.end(id, limit()));
        }
    });
    open(queue.add(session, id, limit()));
    if (queue.waiting(id)) {
        view.row.classList.add("queued");
        view.state.textContent = tr("Sırada");
    }

    // A cancel may come between the place given and this continuation.
    const go = (await gate) && !cancelled;
    let ok = false;
    if (go) {
        view.row.classList.remove("queued");
        view.state.textContent = "";
        // A transfer cancelled as it completed counts as not done: a move keeps its sources.
        const completed = await runStarted(
            name,
            direction,
            session,
            start,
            options,
            view,
            () => cancelled,
            (c) => {
                channel = c;
            },
        );
        ok = completed && !cancelled;
        open(queue.end(id, limit()));
    }
    running--;
    if (running === 0) scheduleHide();
    return ok;
}

/**
 * The part of `runTransfer` from the moment the transfer has its place.
 * @param {string} name
 * @param {Direction} direction
 * @param {string} session
 * @param {(progress: Channel<Progress>) => Promise<unknown>} start
 * @param {TransferOptions} options
 * @param {ReturnType<typeof makeRow>} view
 * @param {() => boolean} cancelled whether the user has cancelled it
 * @param {(channel: Channel<Progress>) => void} started receives the channel, for the cancel
 * @returns {Promise<boolean>}
 */
async function runStarted(name, direction, session, start, options, view, cancelled, started) {
    const meter = rowMeter(Date.now());
    /** @param {RowState | null} state */
    const paint = (state) => {
        if (!state) return;
        view.bar.max = state.max;
        view.bar.value = state.value;
        view.speed.textContent = state.speed;
        view.now.textContent = state.now;
        view.left.textContent = state.left;
        view.meta.hidden = state.now === "" && state.left === "";
    };
    const channel = new Channel((/** @type {Progress} */ progress) =>
        paint(meter.take(progress, Date.now())),
    );
    const ticker = setInterval(() => paint(meter.tick(Date.now())), TICK_MS);
    started(channel);
    try {
        await start(channel);
        view.bar.value = view.bar.max;
        view.row.classList.add("done");
        view.meta.hidden = true;
        view.cancel.remove();
        return true;
    } catch (reason) {
        dropRow(view.row);
        if (!cancelled() && !isCancelled(reason)) {
            const again = {
                label: tr("Sürdür"),
                run: () => {
                    runTransfer(name, direction, session, start, options).then((ok) => options.resumed?.(ok));
                },
            };
            // A transfer cut by a lost connection is offered again once its tab is back; a
            // resume before then would only fail again.
            const cutByLoss = options.resumable === true && lostSessions.has(session);
            toast(failureText(name, reason), false, options.resumable && !cutByLoss ? again : undefined);
            if (cutByLoss) {
                const cut = cutTransfers.get(session) ?? [];
                cut.push({ name, resume: again.run });
                cutTransfers.set(session, cut);
            }
        }
        return false;
    } finally {
        clearInterval(ticker);
        channel.close();
    }
}
