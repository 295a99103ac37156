// Comparing a server tab's folder with a local folder or with another open tab's folder: the
// dialog that chooses the other folder and the filters, the list of differences, and the
// synchronisation of the ticked rows through the transfers panel.

import { api } from "../foundation/api.js";
import { escapeHtml, qs } from "../foundation/dom.js";
import { formatDate, formatSize } from "../foundation/format.js";
import { tr } from "../foundation/i18n.js";
import { confirmDanger, openModal } from "../foundation/modal.js";
import { joinPath } from "../foundation/paths.js";
import { loadSettings, saveSetting } from "../foundation/settings.js";
import { guard, toast } from "../foundation/toast.js";
import { Channel, joinLocalPath, openDialog } from "../ipc.js";
import {
    DEFAULT_EXCLUDES,
    DIFF_TEXTS,
    chosenRows,
    diffCounts,
    parseExcludes,
    previewRows,
    transferDirection,
} from "./compare-rules.js";
import { showHidden } from "./hidden.js";
import { runTransfer } from "./transfers.js";

/**
 * @typedef {import("../foundation/api.js").Comparison} Comparison
 * @typedef {import("../foundation/api.js").CompareEntry} CompareEntry
 * @typedef {import("../foundation/api.js").CompareSide} CompareSide
 * @typedef {import("../foundation/api.js").CompareRequest} CompareRequest
 * @typedef {import("./compare-rules.js").SyncDirection} SyncDirection
 * @typedef {object} CompareTab what a comparison needs of a server tab
 * @property {{ id: string, name: string }} server
 * @property {string} sessionId
 * @property {string} cwd
 * @typedef {CompareSide & { label: string }} NamedSide
 */

const ACTION_MARKS = Object.freeze({ copy: "+", replace: "→", delete: "−", none: "" });

/**
 * The side as the list names it.
 * @param {CompareTab} tab
 * @returns {NamedSide}
 */
function tabSide(tab) {
    return { sessionId: tab.sessionId, path: tab.cwd, label: `${tab.server.name}: ${tab.cwd}` };
}

/**
 * Size and time of one side's entry, or its kind when it has none.
 * @param {CompareEntry | null} e
 */
function entryText(e) {
    if (!e) return "—";
    if (e.kind === "dir") return tr("klasör");
    if (e.kind === "link") return `→ ${e.target ?? ""}`;
    if (e.kind === "unreadable") return tr("okunamadı");
    if (e.kind === "loop") return tr("bağlantı döngüsü");
    return `${formatSize(e.size)} · ${formatDate(e.mtime)}`;
}

/**
 * Opens the comparison dialog of a tab's folder.
 * @param {CompareTab} tab
 * @param {"local" | "tab"} preset which kind of other folder is chosen first
 * @param {readonly CompareTab[]} others the other open tabs
 */
export function openCompare(tab, preset, others) {
    const settings = /** @type {Record<string, unknown>} */ (loadSettings());
    const excludes =
        typeof settings.compareExcludes === "string" ? settings.compareExcludes : DEFAULT_EXCLUDES;
    const options = others
        .map((t, i) => `<option value="tab:${i}">${escapeHtml(tabSide(t).label)}</option>`)
        .join("");
    const { el, close } = openModal(
        `<form class="form compare-form"><h2>${escapeHtml(tr("Klasörleri karşılaştır"))}</h2>` +
            `<p class="modal-text compare-here"></p>` +
            `<label><span>${escapeHtml(tr("Karşılaştırılacak klasör"))}</span><select name="target">` +
            `<option value="local">${escapeHtml(tr("Yerel klasör"))}</option>${options}</select></label>` +
            `<div class="form-row compare-local"><label><span>${escapeHtml(tr("Yerel klasör yolu"))}</span>` +
            `<input name="local" spellcheck="false" autocomplete="off" /></label>` +
            `<button type="button" class="btn" data-browse>${escapeHtml(tr("Gözat…"))}</button></div>` +
            `<label><span>${escapeHtml(tr("Hariç tutulan adlar"))}</span>` +
            `<input name="excludes" spellcheck="false" autocomplete="off" /></label>` +
            `<label class="check"><input type="checkbox" name="hidden" /> ${escapeHtml(tr("Gizli dosyaları dahil et"))}</label>` +
            `<label class="check"><input type="checkbox" name="follow" /> ${escapeHtml(tr("Sembolik bağlantıları izle"))}</label>` +
            `<label class="check"><input type="checkbox" name="content" /> ${escapeHtml(tr("İçerikleri karşılaştır (SHA-256)"))}</label>` +
            `<div class="modal-actions"><button type="button" class="btn" data-x>${escapeHtml(tr("İptal"))}</button>` +
            `<button type="submit" class="btn primary">${escapeHtml(tr("Karşılaştır"))}</button></div></form>`,
    );
    el.classList.add("compare-dialog");
    const form = /** @type {HTMLFormElement} */ (qs("form", el));
    const input = (/** @type {string} */ name) =>
        /** @type {HTMLInputElement} */ (qs(`[name="${name}"]`, form));
    const target = /** @type {HTMLSelectElement} */ (qs('select[name="target"]', form));
    qs(".compare-here", form).textContent = tr("Bu klasör: {side}", { side: tabSide(tab).label });
    input("excludes").value = excludes;
    input("hidden").checked = showHidden;
    if (preset === "tab" && others.length > 0) target.value = "tab:0";
    const localRow = /** @type {HTMLElement} */ (qs(".compare-local", form));
    const showLocal = () => {
        localRow.hidden = target.value !== "local";
    };
    target.addEventListener("change", showLocal);
    showLocal();
    qs("[data-x]", form).addEventListener("click", close);
    qs("[data-browse]", form).addEventListener("click", async () => {
        const chosen = await guard(openDialog({ title: tr("Yerel klasör seç"), directory: true }));
        const folder = Array.isArray(chosen) ? chosen[0] : chosen;
        if (folder) input("local").value = folder;
    });
    form.addEventListener("submit", (e) => {
        e.preventDefault();
        /** @type {NamedSide} */
        let there;
        if (target.value === "local") {
            const path = input("local").value.trim();
            if (path === "") {
                input("local").focus();
                return;
            }
            there = { sessionId: null, path, label: tr("Yerel: {path}", { path }) };
        } else {
            there = tabSide(others[Number(target.value.slice(4))]);
        }
        saveSetting("compareExcludes", input("excludes").value);
        close();
        const request = {
            hidden: input("hidden").checked,
            excludes: parseExcludes(input("excludes").value),
            followLinks: input("follow").checked,
            content: input("content").checked,
        };
        void new CompareView(tab, tabSide(tab), there, request).run();
    });
    (preset === "local" ? input("local") : target).focus();
}

/** The list of one comparison, its synchronisation preview, and running it. */
class CompareView {
    /**
     * @param {CompareTab} tab the tab whose transfer queue runs the synchronisation
     * @param {NamedSide} here
     * @param {NamedSide} there
     * @param {Omit<CompareRequest, "here" | "there">} options
     */
    constructor(tab, here, there, options) {
        this.tab = tab;
        this.here = here;
        this.there = there;
        this.options = options;
        /** @type {Comparison | null} */
        this.comparison = null;
        /** @type {Set<number>} */
        this.ticked = new Set();
        /** @type {SyncDirection} */
        this.direction = "here-to-there";
        this.deletions = false;
        /** @type {Channel | null} the running comparison's channel, for its cancel */
        this.channel = null;
        /** @type {Channel | null} the running watch's channel, for its end */
        this.watching = null;
        const { el, close } = openModal(
            `<div class="compare"><h2>${escapeHtml(tr("Klasör karşılaştırması"))}</h2>` +
                `<p class="modal-text compare-sides"></p><p class="modal-text compare-summary"></p>` +
                `<div class="compare-counts"></div>` +
                `<div class="compare-controls" hidden><label>${escapeHtml(tr("Yön"))} <select name="direction"></select></label>` +
                `<label class="check"><input type="checkbox" name="delete" /> ${escapeHtml(tr("Yalnızca hedefte olanları sil"))}</label></div>` +
                `<div class="compare-list"></div><p class="modal-text compare-report" hidden></p>` +
                `<p class="modal-text compare-watch" hidden></p>` +
                `<div class="modal-actions"><button type="button" class="btn" data-x>${escapeHtml(tr("Kapat"))}</button>` +
                `<button type="button" class="btn" data-watch hidden></button>` +
                `<button type="button" class="btn" data-again>${escapeHtml(tr("Yeniden karşılaştır"))}</button>` +
                `<button type="button" class="btn primary" data-sync disabled></button></div></div>`,
        );
        el.classList.add("compare-modal");
        this.el = el;
        this.close = () => {
            if (this.channel) void api.transferCancel(this.channel).catch(() => {});
            this.stopWatch();
            close();
        };
        qs(".compare-sides", el).textContent = tr("Burada: {here} — Orada: {there}", {
            here: here.label,
            there: there.label,
        });
        const direction = /** @type {HTMLSelectElement} */ (qs('select[name="direction"]', el));
        for (const [value, text] of /** @type {[SyncDirection, string][]} */ ([
            ["here-to-there", this.wayText("here-to-there")],
            ["there-to-here", this.wayText("there-to-here")],
        ])) {
            const option = document.createElement("option");
            option.value = value;
            option.textContent = text;
            direction.append(option);
        }
        direction.addEventListener("change", () => {
            this.direction = /** @type {SyncDirection} */ (direction.value);
            this.tickDefaults();
            this.renderList();
        });
        const deletions = /** @type {HTMLInputElement} */ (qs('input[name="delete"]', el));
        deletions.addEventListener("change", () => {
            this.deletions = deletions.checked;
            this.tickDefaults();
            this.renderList();
        });
        qs("[data-x]", el).addEventListener("click", () => this.close());
        qs("[data-again]", el).addEventListener("click", () => void this.run());
        qs("[data-sync]", el).addEventListener("click", () => void this.synchronise());
        // Watching sends a local folder's changes to the server: only between the two.
        const watch = /** @type {HTMLButtonElement} */ (qs("[data-watch]", el));
        watch.hidden = (here.sessionId === null) === (there.sessionId === null);
        watch.textContent = tr("Yereldeki değişiklikleri yükle");
        watch.addEventListener("click", () => (this.watching ? this.stopWatch() : void this.watch()));
        qs(".compare-list", el).addEventListener("change", (e) => {
            const box = e.target;
            if (!(box instanceof HTMLInputElement)) return;
            const index = Number(box.dataset.row);
            if (box.checked) this.ticked.add(index);
            else this.ticked.delete(index);
            this.renderButton();
        });
    }

    /**
     * The direction's text: which folder is copied into which, and how.
     * @param {SyncDirection} way
     */
    wayText(way) {
        const arrow = transferDirection(this.here.sessionId === null, this.there.sessionId === null, way);
        const how = { up: tr("yükle"), down: tr("indir"), copy: tr("sunucular arasında kopyala") }[arrow];
        return way === "here-to-there"
            ? tr("Buradan oraya ({how})", { how })
            : tr("Oradan buraya ({how})", { how });
    }

    /** Walks both folders again and shows the outcome. */
    async run() {
        const el = this.el;
        const summary = qs(".compare-summary", el);
        summary.textContent = tr("Karşılaştırılıyor…");
        qs(".compare-list", el).replaceChildren();
        qs(".compare-counts", el).replaceChildren();
        /** @type {HTMLElement} */ (qs(".compare-controls", el)).hidden = true;
        /** @type {HTMLButtonElement} */ (qs("[data-sync]", el)).disabled = true;
        const channel = new Channel((/** @type {{ done: number, total: number }} */ p) => {
            summary.textContent = tr("İçerikler karşılaştırılıyor: {total} dosya…", { total: p.total });
        });
        this.channel = channel;
        /** @type {CompareRequest} */
        const request = {
            here: { sessionId: this.here.sessionId, path: this.here.path },
            there: { sessionId: this.there.sessionId, path: this.there.path },
            ...this.options,
        };
        try {
            this.comparison = await api.compareFolders(request, channel);
        } catch (error) {
            summary.textContent = "";
            if (this.el.isConnected) toast(error);
            return;
        } finally {
            channel.close();
            this.channel = null;
        }
        this.tickDefaults();
        this.render();
    }

    /** Ticks every row the preview enables. */
    tickDefaults() {
        if (!this.comparison) return;
        const preview = previewRows(this.comparison.rows, this.direction, this.deletions);
        this.ticked = new Set(preview.filter((p) => p.enabled).map((p) => p.index));
    }

    render() {
        const c = /** @type {Comparison} */ (this.comparison);
        const el = this.el;
        const tolerance = c.content
            ? tr("İçerikler SHA-256 ile karşılaştırıldı.")
            : tr("Değiştirilme zamanları ±{n} sn toleransla karşılaştırıldı.", { n: c.tolerance });
        qs(".compare-summary", el).textContent =
            (c.rows.length === 0
                ? tr("Fark yok; {same} dosya aynı.", { same: c.same })
                : tr("{n} fark; {same} dosya aynı boyut ve zamanda.", { n: c.rows.length, same: c.same })) +
            " " +
            tolerance;
        qs(".compare-counts", el).replaceChildren(
            ...diffCounts(c.rows).map(([diff, n]) => {
                const chip = document.createElement("span");
                chip.className = `compare-chip diff-${diff}`;
                chip.textContent = `${tr(DIFF_TEXTS[/** @type {keyof typeof DIFF_TEXTS} */ (diff)])}: ${n}`;
                return chip;
            }),
        );
        /** @type {HTMLElement} */ (qs(".compare-controls", el)).hidden = c.rows.length === 0;
        this.renderList();
    }

    renderList() {
        const c = this.comparison;
        if (!c) return;
        if (c.rows.length === 0) {
            qs(".compare-list", this.el).replaceChildren();
            this.renderButton();
            return;
        }
        const preview = previewRows(c.rows, this.direction, this.deletions);
        const table = document.createElement("table");
        table.className = "compare-table";
        const head = document.createElement("tr");
        for (const text of ["", tr("Yol"), tr("Fark"), tr("Burada"), tr("Orada")]) {
            const th = document.createElement("th");
            th.textContent = text;
            head.append(th);
        }
        table.append(head);
        c.rows.forEach((row, i) => {
            const p = preview[i];
            const tr_ = document.createElement("tr");
            tr_.className = `compare-row diff-${row.diff}${p.removes ? " removes" : ""}`;
            const box = document.createElement("input");
            box.type = "checkbox";
            box.dataset.row = String(i);
            box.disabled = !p.enabled;
            box.checked = p.enabled && this.ticked.has(i);
            box.title =
                p.removes && !p.enabled ? tr("Silmek için “Yalnızca hedefte olanları sil” seçin") : "";
            const cells = [
                `${ACTION_MARKS[p.action]} ${row.path}`,
                tr(DIFF_TEXTS[/** @type {keyof typeof DIFF_TEXTS} */ (row.diff)] ?? row.diff),
                entryText(row.here),
                entryText(row.there),
            ];
            const first = document.createElement("td");
            first.append(box);
            tr_.append(first);
            cells.forEach((text, k) => {
                const td = document.createElement("td");
                td.textContent = text;
                if (k === 0) td.className = "path";
                tr_.append(td);
            });
            table.append(tr_);
        });
        qs(".compare-list", this.el).replaceChildren(table);
        this.renderButton();
    }

    renderButton() {
        const c = this.comparison;
        const button = /** @type {HTMLButtonElement} */ (qs("[data-sync]", this.el));
        const n = c ? chosenRows(c.rows, this.ticked, this.direction, this.deletions).indices.length : 0;
        button.textContent = tr("Eşitle ({n})", { n });
        button.disabled = n === 0;
    }

    /**
     * Uploads the local folder's changes as they settle, each through the transfers panel,
     * until stopped.
     */
    async watch() {
        const local = this.here.sessionId === null ? this.here : this.there;
        const remote = this.here.sessionId === null ? this.there : this.here;
        const sessionId = /** @type {string} */ (remote.sessionId);
        const button = /** @type {HTMLButtonElement} */ (qs("[data-watch]", this.el));
        const status = qs(".compare-watch", this.el);
        /** @type {Promise<unknown>} uploads wait for the folders before them */
        let queue = Promise.resolve();
        const channel = new Channel((/** @type {{ folders?: string[], files?: string[] }} */ m) => {
            const { folders = [], files = [] } = m;
            queue = queue.then(async () => {
                // A folder that exists already is no failure here.
                for (const folder of folders)
                    await api.fsMkdir(sessionId, joinPath(remote.path, folder)).catch(() => {});
                for (const file of files) {
                    const from = await joinLocalPath(local.path, file);
                    void runTransfer(file, "up", sessionId, (progress) =>
                        api.fsUpload(sessionId, from, joinPath(remote.path, file), progress),
                    );
                }
            });
        });
        this.watching = channel;
        button.textContent = tr("İzlemeyi durdur");
        status.textContent = tr(
            "İzleniyor: {local} klasöründeki değişiklikler bir saniye durulunca sunucuya yüklenir.",
            {
                local: local.path,
            },
        );
        status.hidden = false;
        const request = { sessionId, remote: remote.path, local: local.path, ...this.watchFilters() };
        try {
            await api.folderWatch(request, channel);
        } catch (error) {
            toast(error);
        } finally {
            channel.close();
            if (this.watching === channel) this.watching = null;
            button.textContent = tr("Yereldeki değişiklikleri yükle");
            status.hidden = true;
        }
    }

    /** The comparison's filters, as the watch takes them. */
    watchFilters() {
        const { hidden, excludes } = this.options;
        return { hidden, excludes };
    }

    /** Ends a running watch. */
    stopWatch() {
        if (this.watching) void api.transferCancel(this.watching).catch(() => {});
    }

    /** Runs the ticked rows through the transfers panel, then compares again. */
    async synchronise() {
        const c = this.comparison;
        if (!c) return;
        const { indices, deletions } = chosenRows(c.rows, this.ticked, this.direction, this.deletions);
        if (indices.length === 0) return;
        if (
            deletions > 0 &&
            !(await confirmDanger(
                tr(
                    "Hedefte {n} öğe silinecek ya da başka türden bir öğeyle değiştirilecek. Devam edilsin mi?",
                    {
                        n: deletions,
                    },
                ),
                tr("Sil ve eşitle"),
            ))
        )
            return;
        const arrow = transferDirection(
            this.here.sessionId === null,
            this.there.sessionId === null,
            this.direction,
        );
        /** @type {import("../foundation/api.js").SyncReport | null} */
        let report = null;
        const label = tr("Eşitleme: {n} öğe", { n: indices.length });
        const plan = { id: c.id, rows: indices, direction: this.direction, delete: this.deletions };
        const ok = await runTransfer(label, arrow, this.tab.sessionId, async (channel) => {
            report = await api.compareSync(plan, channel);
            return report;
        });
        const shown = qs(".compare-report", this.el);
        if (ok && report) {
            const r = /** @type {import("../foundation/api.js").SyncReport} */ (report);
            const lines = [
                tr("{copied} öğe kopyalandı, {deleted} öğe silindi.", {
                    copied: r.copied,
                    deleted: r.deleted,
                }),
                ...r.skipped.map((s) => tr("Atlandı: {path} ({reason})", { path: s.path, reason: s.reason })),
                ...r.failed.map((f) => tr("Başarısız: {path} ({error})", { path: f.path, error: f.error })),
            ];
            shown.textContent = lines.join("\n");
            shown.hidden = false;
        }
        if (this.el.isConnected) await this.run();
    }
}
