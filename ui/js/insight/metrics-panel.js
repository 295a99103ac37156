// The metrics panel's body and its sparklines, as HTML text. Pure: no DOM.

import { escapeHtml } from "../foundation/dom.js";
import { formatPercent, formatSize, formatUptime } from "../foundation/format.js";
import { tr } from "../foundation/i18n.js";
import { uiLocale } from "../foundation/lang.js";
import { HISTORY_LENGTH, levelClass, memPercent } from "./metrics-probe.js";

/**
 * @typedef {import("./metrics-probe.js").MetricsSample} MetricsSample
 * @typedef {import("./metrics-probe.js").MetricsRates} MetricsRates
 * @typedef {{ sample: MetricsSample | null, rates: MetricsRates | null,
 *             hist: MetricsRates[], error: string | null }} MetricsState
 */

const SPARK_WIDTH = 256;
const SPARK_HEIGHT = 34;
const DASH = "—";

/**
 * @param {string} base
 * @param {string} extra
 */
const cls = (base, extra) => (extra ? `${base} ${extra}` : base);

/**
 * A sparkline of up to 60 values per series, newest at the right edge. The first series is
 * drawn with an area under it and an end dot; further series as thinner lines.
 * @param {readonly (readonly number[])[]} series oldest value first
 * @param {number} max the value drawn at the top
 * @param {string} [extra] class added to "spark"
 * @returns {string} SVG text
 */
export function sparkline(series, max, extra = "") {
    /** @param {readonly number[]} values */
    const points = (values) =>
        values.map((v, i) => ({
            x: ((HISTORY_LENGTH - values.length + i) * SPARK_WIDTH) / (HISTORY_LENGTH - 1),
            y: 32 - (Math.min(v, max) / max) * 30,
        }));
    /** @param {{x: number, y: number}[]} pts */
    const path = (pts) =>
        pts.map((p, i) => `${i === 0 ? "M" : "L"}${p.x.toFixed(1)} ${p.y.toFixed(1)}`).join("");

    let body = "";
    const first = points(series[0] ?? []);
    if (first.length > 0) {
        const line = path(first);
        const last = first[first.length - 1];
        body +=
            `<path class="area" d="${line}L${last.x} ${SPARK_HEIGHT}L${first[0].x} ${SPARK_HEIGHT}Z"/>` +
            `<path class="ln" d="${line}"/>`;
        for (const more of series.slice(1)) body += `<path class="ln2" d="${path(points(more))}"/>`;
        body += `<circle cx="${last.x.toFixed(1)}" cy="${last.y.toFixed(1)}" r="2.5"/>`;
    }
    return (
        `<svg class="${cls("spark", extra)}" viewBox="0 0 ${SPARK_WIDTH} ${SPARK_HEIGHT}" ` +
        `aria-hidden="true">${body}</svg>`
    );
}

/** @param {number} percent */
function bar(percent) {
    const width = Math.min(percent, 100).toFixed(1);
    return `<div class="${cls("bar", levelClass(percent))}"><i style="width:${width}%"></i></div>`;
}

/**
 * @param {string} title
 * @param {string} subtitle
 * @param {string} body
 */
const section = (title, subtitle, body) =>
    `<section><h3>${escapeHtml(title)}<span>${escapeHtml(subtitle)}</span></h3>${body}</section>`;

/**
 * @param {number} used bytes
 * @param {number} total bytes
 */
const usedOfTotal = (used, total) =>
    escapeHtml(tr("{used} / {total}", { used: formatSize(used), total: formatSize(total) }));

/**
 * A memory-like row: "used / total" and the bold percentage, then its bar.
 * @param {number} used
 * @param {number} total
 */
function usageRows(used, total) {
    const percent = total === 0 ? 0 : (used / total) * 100;
    return `<div class="m-row"><span>${usedOfTotal(used, total)}</span><b>${escapeHtml(formatPercent(percent))}</b></div>${bar(percent)}`;
}

/** @param {number | undefined} rate bytes per second */
function speed(rate) {
    if (rate === undefined) return DASH;
    // Rates are fractional; a byte count with decimals reads as noise.
    return escapeHtml(tr("{speed}/sn", { speed: formatSize(Math.round(rate)) }));
}

/**
 * @param {MetricsSample} s
 * @param {MetricsRates | null} rates
 * @param {MetricsRates[]} hist
 */
function sections(s, rates, hist) {
    const cpuLevel = rates ? levelClass(rates.cpu) : "";
    const cpu =
        `<div class="${cls("m-big", cpuLevel)}">${rates ? escapeHtml(formatPercent(rates.cpu, 1)) : DASH}</div>` +
        sparkline([hist.map((r) => r.cpu)], 100, cpuLevel);

    const two = new Intl.NumberFormat(uiLocale, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
    const load = `<div class="m-row m-load">${s.load.map((v) => `<span>${escapeHtml(two.format(v))}</span>`).join("")}</div>`;

    const netMax = Math.max(1, ...hist.map((r) => Math.max(r.rx, r.tx)));
    const net =
        `<div class="m-row"><span>↓ ${speed(rates?.rx)}</span><span>↑ ${speed(rates?.tx)}</span></div>` +
        sparkline([hist.map((r) => r.rx), hist.map((r) => r.tx)], netMax);

    const disks = s.disks
        .map(
            (d) =>
                `<div class="m-disk"><div class="m-row"><span class="ell" title="${escapeHtml(d.mount)}">${escapeHtml(d.mount)}</span>` +
                `<span>${usedOfTotal(d.used, d.size)}</span></div>${bar(d.size === 0 ? 0 : (d.used / d.size) * 100)}</div>`,
        )
        .join("");

    const procs = rates
        ? rates.top
              .map(
                  (p) =>
                      `<div class="m-proc"><span class="ell" title="${escapeHtml(p.name)}">${escapeHtml(p.name)}</span>` +
                      `<span>${escapeHtml(formatPercent(p.cpu))}</span><span>${escapeHtml(formatSize(p.rss))}</span></div>`,
              )
              .join("")
        : `<div class="muted">${DASH}</div>`;

    return (
        section("CPU", tr("{n} çekirdek", { n: s.cores }), cpu) +
        section(tr("Bellek"), "", usageRows(s.memTotal - s.memAvail, s.memTotal)) +
        (s.swapTotal !== 0
            ? section(tr("Takas"), "", usageRows(s.swapTotal - s.swapFree, s.swapTotal))
            : "") +
        section(tr("Yük ortalaması"), "", load) +
        section(tr("Ağ"), "", net) +
        (s.disks.length > 0 ? section(tr("Diskler"), "", disks) : "") +
        section(tr("İşlemler"), "", procs)
    );
}

/**
 * The HTML of the metrics panel's body for a server's state, or for none.
 * @param {MetricsState | null | undefined} state
 * @returns {string}
 */
export function renderMetricsPanel(state) {
    const sample = state?.sample;
    if (sample && !sample.linux) {
        return `<p class="muted">${escapeHtml(tr("Bu sunucuda metrikler desteklenmiyor (yalnızca Linux)"))}</p>`;
    }
    const error = state?.error
        ? `<p class="m-err">${escapeHtml(tr("Metrikler alınamadı: {error}", { error: state.error }))}</p>`
        : "";
    if (!state || !sample) return error || `<p class="muted">${DASH}</p>`;

    const head =
        `<div class="m-head"><b class="ell">${escapeHtml(sample.host)}</b> · <span class="muted">${escapeHtml(sample.kernel)}</span>` +
        `<div class="muted">${escapeHtml(formatUptime(sample.up))}</div></div>`;
    return error + head + sections(sample, state.rates, state.hist);
}
