// The update flow of one window: checks (on the sidebar button, and automatically in the main
// window), the bar at the top of the main area that offers, downloads and installs a newer
// version, its release notes, skipping a version, and the restart once it is installed.

import { appVersion, checkUpdate, currentLabel, restartApp } from "../ipc.js";
import { escapeHtml, qs } from "../foundation/dom.js";
import { tr } from "../foundation/i18n.js";
import { openModal } from "../foundation/modal.js";
import { loadSettings, pageStorage } from "../foundation/settings.js";
import { toast } from "../foundation/toast.js";
import {
    CHECK_EVERY_MS,
    CHECK_TIMEOUT_MS,
    DOWNLOAD_TIMEOUT_MS,
    FIRST_CHECK_MS,
    SKIP_KEY,
    barData,
    notesText,
    shouldOffer,
} from "./update-rules.js";

/**
 * @typedef {import("../ipc.js").UpdateHandle} UpdateHandle
 * @typedef {import("./update-rules.js").BarData} BarData
 */

/** A check or a download-and-install is running. */
let busy = false;
/** @type {UpdateHandle | null} the update being offered */
let pending = null;
let installed = false;

/** @returns {string | null} */
function skippedVersion() {
    try {
        return pageStorage()?.getItem(SKIP_KEY) ?? null;
    } catch {
        return null;
    }
}

/** The flow's state, for diagnostics: whether it is busy and which version it offers. */
export function updateState() {
    return { busy, pending: pending?.version ?? null, installed };
}

/**
 * Shows the bar with the given content; null hides it.
 * @param {BarData | null} data
 */
function showBar(data) {
    const bar = qs("#update-bar");
    if (!data) {
        bar.hidden = true;
        bar.replaceChildren();
        return;
    }
    const progress =
        data.progress === undefined
            ? ""
            : data.progress === null
              ? '<progress max="100"></progress>'
              : `<progress max="100" value="${data.progress}"></progress>`;
    const buttons = data.buttons
        .map(
            (b) =>
                `<button type="button" class="${b.primary ? "btn primary" : "btn"}" data-act="${b.act}">` +
                `${escapeHtml(b.label)}</button>`,
        )
        .join("");
    bar.innerHTML = `<span class="grow">${escapeHtml(data.text)}</span>${progress}${buttons}`;
    bar.hidden = false;
}

/** Shows the pending update (offered, or installed with the restart button), or hides the bar. */
export function renderUpdateBar() {
    if (!pending) return showBar(null);
    showBar(barData({ kind: installed ? "installed" : "offer", version: pending.version }));
}

/**
 * Asks the updater for a newer version. A silent (automatic) check shows nothing when it
 * fails or finds nothing, and passes over the version the user skipped.
 * @param {boolean} [silent]
 */
export async function checkForUpdates(silent = false) {
    if (busy) return;
    if (pending) {
        if (!silent) renderUpdateBar();
        return;
    }
    busy = true;
    try {
        const found = await checkUpdate(CHECK_TIMEOUT_MS);
        if (found) {
            if (shouldOffer(found.version, silent, skippedVersion())) {
                pending = found;
                installed = false;
                renderUpdateBar();
            } else {
                // Nobody holds this handle: release it in the backend.
                found.close().catch(() => {});
            }
        } else if (!silent) {
            const v = await appVersion().catch(() => "");
            toast(tr("Quillon güncel ({v})", { v }), true);
        }
    } catch (error) {
        if (!silent) toast(tr("Güncelleme denetlenemedi: {error}", { error: String(error) }));
    } finally {
        busy = false;
    }
}

/** Downloads the pending update with its progress in the bar, then installs it. */
export async function installUpdate() {
    const update = pending;
    if (!update || busy) return;
    busy = true;
    let total = 0;
    let received = 0;
    showBar(barData({ kind: "downloading", received, total }));
    try {
        await update.download((e) => {
            if (e.event === "Started") {
                total = e.data.contentLength ?? 0;
            } else if (e.event === "Progress") {
                received += e.data.chunkLength;
                if (total > 0) showBar(barData({ kind: "downloading", received, total }));
            }
        }, DOWNLOAD_TIMEOUT_MS);
        await update.install();
        installed = true;
    } catch (error) {
        toast(tr("Güncelleme kurulamadı: {error}", { error: String(error) }));
    } finally {
        busy = false;
        renderUpdateBar();
    }
}

/** The pending update's release notes in a dialog. */
export function showReleaseNotes() {
    if (!pending) return;
    const { el, close } = openModal(
        `<h2>Quillon ${escapeHtml(pending.version)}</h2><p class="modal-text notes"></p>` +
            `<div class="modal-actions"><button type="button" class="btn" data-x>` +
            `${escapeHtml(tr("Kapat"))}</button></div>`,
    );
    qs(".notes", el).textContent = notesText(pending.body);
    const closeButton = qs("[data-x]", el);
    closeButton.addEventListener("click", close);
    closeButton.focus();
}

/** Passes over the pending version: later automatic checks offer only a different one. */
export function skipUpdate() {
    if (!pending) return;
    try {
        pageStorage()?.setItem(SKIP_KEY, pending.version);
    } catch {
        // Storage refused: the version is forgotten for now and may be offered again.
    }
    pending.close().catch(() => {});
    pending = null;
    installed = false;
    renderUpdateBar();
}

function restart() {
    restartApp().catch((error) => toast(error));
}

/** Automatic checks run only in the main window, each only while the setting is on. */
function scheduleChecks() {
    if (currentLabel() !== "main") return;
    const autoCheck = () => {
        if (loadSettings().autoUpdate) void checkForUpdates(true);
    };
    setTimeout(() => {
        autoCheck();
        setInterval(autoCheck, CHECK_EVERY_MS);
    }, FIRST_CHECK_MS);
}

/** Wires the check button, the bar's buttons, the version line and the automatic checks. */
export function initUpdates() {
    qs("#check-update").addEventListener("click", () => void checkForUpdates(false));
    qs("#update-bar").addEventListener("click", (e) => {
        const button = e.target instanceof Element ? e.target.closest("button[data-act]") : null;
        if (!(button instanceof HTMLElement)) return;
        const act = button.dataset.act;
        if (act === "install") void installUpdate();
        else if (act === "notes") showReleaseNotes();
        else if (act === "skip") skipUpdate();
        else if (act === "restart") restart();
    });
    appVersion().then(
        (v) => (qs("#side-version").textContent = `v${v}`),
        () => {},
    );
    scheduleChecks();
}
