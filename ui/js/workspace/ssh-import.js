// The dialog that adds servers from ~/.ssh/config: one row per host with a checkbox and what
// the host resolves to, hosts already in the catalogue marked and unticked, and what could not
// be read listed under them.

import { api } from "../foundation/api.js";
import { escapeHtml, qs } from "../foundation/dom.js";
import { tr } from "../foundation/i18n.js";
import { openModal } from "../foundation/modal.js";
import { guard, toast } from "../foundation/toast.js";
import { importRows, importSummary, setTicked, tickedAliases } from "./ssh-import-rules.js";

/**
 * @typedef {import("../foundation/api.js").Server} Server
 * @typedef {import("./ssh-import-rules.js").ImportRow} ImportRow
 */

/**
 * @param {string} text
 * @param {Record<string, unknown>} [params]
 * @returns {string} the translated text, escaped for HTML
 */
const t = (text, params) => escapeHtml(tr(text, params));

/** @param {ImportRow} row */
function rowHtml(row) {
    const details = [escapeHtml(row.address), t(row.auth.text, row.auth.params)];
    if (row.jump) details.push(t(row.jump.text, row.jump.params));
    return (
        `<li class="imp-row${row.known ? " known" : ""}">` +
        `<label class="check"><input type="checkbox" data-alias="${escapeHtml(row.host.alias)}"` +
        `${row.ticked ? " checked" : ""}><span class="imp-name">${escapeHtml(row.host.alias)}</span>` +
        (row.known ? `<span class="imp-known">${t("Katalogda var")}</span>` : "") +
        `</label><div class="imp-detail">${details.join(" · ")}</div></li>`
    );
}

/**
 * @param {readonly ImportRow[]} rows
 * @param {readonly string[]} problems
 */
function dialogHtml(rows, problems) {
    const list = rows.length
        ? `<ul class="imp-list">${rows.map(rowHtml).join("")}</ul>`
        : `<p class="modal-text">${t("~/.ssh/config içinde sunucu yok.")}</p>`;
    const trouble = problems.length
        ? `<div class="imp-problems"><h3>${t("Sorunlar")}</h3><ul>` +
          problems.map((p) => `<li>${escapeHtml(p)}</li>`).join("") +
          `</ul></div>`
        : "";
    return (
        `<div class="form ssh-import"><h2>${t("~/.ssh/config dosyasından içe aktar")}</h2>${list}${trouble}` +
        `<div class="modal-actions">` +
        `<button type="button" class="btn" data-x>${t("İptal")}</button>` +
        `<button type="button" class="btn primary" data-import>${t("İçe aktar")}</button>` +
        `</div></div>`
    );
}

/**
 * Reads ~/.ssh/config through the backend and opens the dialog. Import adds the ticked hosts,
 * closes the dialog, says how many were added and skipped, and hands the added servers to
 * `onAdded`; what the backend could not map shows as an error toast.
 * @param {readonly Server[]} servers this window's catalogue, to mark the hosts it has
 * @param {(added: Server[]) => void} onAdded
 * @returns {Promise<void>} resolves once the dialog is shown (or reading failed)
 */
export async function openSshImport(servers, onAdded) {
    const read = await guard(api.sshConfigHosts());
    if (read === undefined) return;
    let rows = importRows(read.hosts, servers);
    const { el, close } = openModal(dialogHtml(rows, read.problems));
    el.classList.add("wide");
    const importButton = /** @type {HTMLButtonElement} */ (qs("[data-import]", el));
    const refresh = () => {
        importButton.disabled = tickedAliases(rows).length === 0;
    };
    refresh();

    el.addEventListener("change", (e) => {
        const box = e.target;
        if (!(box instanceof HTMLInputElement) || box.dataset.alias === undefined) return;
        rows = setTicked(rows, box.dataset.alias, box.checked);
        refresh();
    });
    qs("[data-x]", el).addEventListener("click", close);

    // One import at a time: a second click while the first is on its way would add twice.
    let importing = false;
    importButton.addEventListener("click", async () => {
        if (importing) return;
        importing = true;
        importButton.disabled = true;
        const result = await guard(api.serversImport(tickedAliases(rows)));
        importing = false;
        if (result === undefined) {
            refresh();
            return;
        }
        close();
        toast(
            importSummary(result)
                .map((m) => tr(m.text, m.params))
                .join(" "),
            true,
        );
        if (result.problems.length) toast(result.problems.join("\n"));
        onAdded(result.added);
    });

    (importButton.disabled ? qs("[data-x]", el) : importButton).focus();
}
