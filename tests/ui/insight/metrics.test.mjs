// The metrics script, its parser, the rates, the poll registry and the panel's HTML.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { describe, test } from "node:test";

// The page's language is fixed when its modules load: Turkish, the texts' own language.
globalThis.__OS_LANG__ = "tr-TR";
const { METRICS_SCRIPT, computeRates, levelClass, memPercent, parseMetrics } =
    await import("../../../ui/js/insight/metrics-probe.js");
const { renderMetricsPanel, sparkline } = await import("../../../ui/js/insight/metrics-panel.js");
const { METRICS_COMMAND, applySample, createMetricsRegistry } =
    await import("../../../ui/js/insight/metrics-poll.js");
const { SETTINGS_KEY, loadSettings } = await import("../../../ui/js/foundation/settings.js");

/**
 * @typedef {import("../../../ui/js/insight/metrics-probe.js").MetricsSample} MetricsSample
 * @typedef {import("../../../ui/js/insight/metrics-probe.js").MetricsProc} MetricsProc
 * @typedef {import("../../../ui/js/insight/metrics-panel.js").MetricsState} MetricsState
 * @typedef {ReturnType<typeof createMetricsRegistry>} Registry
 */

const data = (/** @type {string} */ name) => readFileSync(new URL(`data/${name}`, import.meta.url), "utf8");
// Two runs of the script on the fixture server, a few seconds apart.
const FIXTURE_1 = data("metrics-fixture-1.txt");
const FIXTURE_2 = data("metrics-fixture-2.txt");

/**
 * A Linux sample with every field, overridable.
 * @param {Partial<MetricsSample>} [over]
 * @returns {MetricsSample}
 */
function sample(over = {}) {
    return {
        linux: true,
        host: "web-1",
        kernel: "6.1.0",
        up: 1000,
        cores: 2,
        idle: 0,
        total: 0,
        memTotal: 1000,
        memAvail: 250,
        swapTotal: 0,
        swapFree: 0,
        load: [0.5, 0.25, 1],
        rx: 0,
        tx: 0,
        disks: [],
        procs: [],
        ...over,
    };
}

/** @returns {MetricsState} */
const emptyState = () => ({ sample: null, rates: null, hist: [], error: null });

/**
 * The state of a server the test has registered.
 * @param {Registry} registry
 * @param {string} id
 */
function stateOf(registry, id) {
    const state = registry.state(id);
    assert.ok(state, `${id} is registered`);
    return state;
}

describe("the metrics script", () => {
    test("is 17 lines ending without a line break, and is sent as one quoted word to sh -c", () => {
        const lines = METRICS_SCRIPT.split("\n");
        assert.equal(lines.length, 17);
        assert.equal(lines[0], "[ -r /proc/stat ] || { echo @@nolinux; exit 0; }");
        assert.equal(lines[16], "exit 0");
        // The backslashes reach awk and printf unchanged.
        assert.ok(METRICS_SCRIPT.includes(String.raw`printf "%.0f %.0f\n",r,x`));
        assert.ok(METRICS_SCRIPT.includes(String.raw`\/dev\/loop)`));
        assert.ok(METRICS_COMMAND.startsWith("sh -c '[ -r /proc/stat ]"));
    });

    test("runs under a real shell here and its output parses into a Linux sample", () => {
        const output = execFileSync("sh", ["-c", METRICS_COMMAND], { encoding: "utf8" });
        const s = parseMetrics(output);
        assert.equal(s.linux, true);
        assert.ok(s.cores >= 1 && s.total > 0 && s.idle <= s.total);
        assert.ok(s.memTotal > 0 && s.memAvail <= s.memTotal);
        assert.ok(s.up > 0);
        assert.ok(s.procs.length > 0 && s.procs.every((p) => p.pid > 0 && p.ticks > 0));
        assert.ok(s.disks.length <= 5);
    });
});

describe("parseMetrics", () => {
    test("reads every section of the fixture server's output", () => {
        const s = parseMetrics(FIXTURE_1);
        const { procs, disks, ...rest } = s;
        assert.deepEqual(rest, {
            linux: true,
            host: "vm",
            kernel: "6.18.44-fc-v1607",
            up: 1788.91,
            cores: 2,
            // cpu  146527 378 45364 163028 781 0 561 0 0 0
            idle: 163028 + 781,
            total: 146527 + 378 + 45364 + 163028 + 781 + 0 + 561 + 0,
            memTotal: 24683572 * 1024,
            memAvail: 24138204 * 1024,
            swapTotal: 0,
            swapFree: 0,
            load: [3.19, 3.82, 2.64],
            rx: 385794939,
            tx: 710366,
        });
        assert.deepEqual(disks, [
            { mount: "/", used: 18716492 * 1024, size: 264212084 * 1024 },
            { mount: "/mnt/sandboxing/model_tools_env/v1/python", used: 0, size: 4 * 1024 },
        ]);
        assert.equal(procs.length, FIXTURE_1.split("@@proc\n")[1].trim().split("\n").length);
        assert.deepEqual(procs[0], { pid: 1, ticks: 1223, rss: 3829 * 4096, name: "process_api" });
        assert.deepEqual(
            procs.find((p) => p.pid === 12),
            { pid: 12, ticks: 48, rss: 0, name: "kworker/u8:0-flush-254:0" },
        );
    });

    test('"@@nolinux" is a sample that is not from Linux', () => {
        const s = parseMetrics("@@nolinux\n");
        assert.equal(s.linux, false);
        assert.equal(computeRates(s, s), null);
    });

    test("output that holds neither marker is refused, not shown as a non-Linux server", () => {
        for (const output of ["", "\n", "sh: 1: awk: not found\n", "cpu 1 2 3\n"]) {
            assert.throws(() => parseMetrics(output), /unreadable metrics output/, JSON.stringify(output));
        }
    });

    test("keeps names with blanks and parentheses, rejoined mount points, and falls back on bad numbers", () => {
        const output = [
            "noise before the first marker",
            "@@stat",
            "cpu  10 x 30 40 50 60 70 80 90",
            "cores 0",
            "@@mem",
            "MemTotal: 2048 kB",
            "MemAvailable: 1024 kB",
            "@@load",
            "0.10 0.20 0.30 1/2 3",
            "",
            "77.5 100.0",
            "@@net",
            "12 34",
            "@@df",
            "1 2 /mnt/My Disk",
            "bad line",
            "@@sys",
            "box 5.10.0",
            "0",
            "@@proc",
            "42 7 3 tmux: server (main)",
            "43 x 1 broken",
        ].join("\r\n");
        const s = parseMetrics(output);
        assert.equal(s.total, 10 + 0 + 30 + 40 + 50 + 60 + 70 + 80);
        assert.equal(s.idle, 40 + 50);
        assert.equal(s.cores, 1, "at least one core");
        assert.deepEqual([s.memTotal, s.memAvail, s.swapTotal], [2048 * 1024, 1024 * 1024, 0]);
        assert.deepEqual(s.load, [0.1, 0.2, 0.3]);
        assert.equal(s.up, 77.5);
        assert.deepEqual([s.rx, s.tx], [12, 34]);
        assert.deepEqual(s.disks, [{ mount: "/mnt/My Disk", used: 1024, size: 2048 }]);
        assert.deepEqual([s.host, s.kernel], ["box", "5.10.0"]);
        // A page size of 0 means the default.
        assert.deepEqual(s.procs, [{ pid: 42, ticks: 7, rss: 3 * 4096, name: "tmux: server (main)" }]);
    });

    test("missing sections read as zero and empty", () => {
        const s = parseMetrics("@@stat\n@@proc\n");
        assert.equal(s.linux, true);
        assert.deepEqual([s.host, s.kernel, s.up, s.total, s.cores, s.memTotal], ["", "", 0, 0, 1, 0]);
        assert.deepEqual(s.load, [0, 0, 0]);
    });
});

describe("computeRates", () => {
    test("CPU share of the machine from idle and total ticks", () => {
        const cases = [
            // [idle rise, total rise, cpu]
            [150, 300, 50],
            [0, 300, 100],
            [300, 300, 0],
            [450, 300, 0], // idle counted beyond total: clamped
        ];
        for (const [idle, spent, cpu] of cases) {
            const rates = computeRates(
                sample({ up: 100, idle: 1000, total: 5000 }),
                sample({ up: 103, idle: 1000 + idle, total: 5000 + spent }),
            );
            assert.equal(rates?.cpu, cpu, `idle +${idle} of ${spent}`);
        }
    });

    test("no rates when either reading is not Linux or the counters did not move forward", () => {
        const before = sample({ up: 100, total: 1000 });
        /** @type {[string, MetricsSample, MetricsSample][]} */
        const cases = [
            ["uptime went backwards (reboot)", before, sample({ up: 50, total: 2000 })],
            ["same uptime", before, sample({ up: 100, total: 2000 })],
            ["no ticks spent", before, sample({ up: 103, total: 1000 })],
            ["previous not Linux", sample({ linux: false }), sample({ up: 103, total: 2000 })],
            ["current not Linux", before, sample({ linux: false, up: 103, total: 2000 })],
        ];
        for (const [what, a, b] of cases) assert.equal(computeRates(a, b), null, what);
    });

    test("network bytes per second by the server's uptime, never negative", () => {
        const rates = computeRates(
            sample({ up: 100, total: 1000, rx: 1000, tx: 5000 }),
            sample({ up: 104, total: 1300, rx: 5000, tx: 1000 }),
        );
        assert.equal(rates?.rx, 1000);
        assert.equal(rates?.tx, 0);
    });

    test("processes: share of one CPU, matched by pid and name, busiest five", () => {
        /** @returns {MetricsProc} */
        const proc = (/** @type {number} */ pid, /** @type {number} */ ticks, name = `p${pid}`) => ({
            pid,
            ticks,
            rss: pid * 10,
            name,
        });
        const before = sample({
            up: 100,
            total: 1000,
            procs: [proc(1, 1000), proc(2, 50, "old"), proc(3, 10), proc(9, 500)],
        });
        const after = sample({
            up: 103,
            total: 1300, // 300 ticks over 2 cores: 150 ticks make one CPU
            procs: [
                proc(1, 1030),
                proc(2, 15, "new"),
                proc(3, 10),
                proc(4, 3),
                proc(5, 6),
                proc(6, 9),
                proc(7, 12),
                proc(8, 300),
            ],
        });
        const rates = computeRates(before, after);
        assert.ok(rates);
        const { top } = rates;
        assert.deepEqual(
            top.map((p) => [p.pid, p.name, p.rss, Math.round(p.cpu * 100) / 100]),
            [
                [8, "p8", 80, 200], // new process using two CPUs fully
                [1, "p1", 10, 20], // 1000 → 1030 ticks
                [2, "new", 20, 10], // reused pid: all of its 15 ticks count
                [7, "p7", 70, 8],
                [6, "p6", 60, 6],
            ],
        );
    });

    test("on the fixture server's two readings", () => {
        const rates = computeRates(parseMetrics(FIXTURE_1), parseMetrics(FIXTURE_2));
        assert.ok(rates);
        assert.ok(rates.cpu >= 0 && rates.cpu <= 100);
        assert.ok(rates.top.length > 0 && rates.top.length <= 5);
        for (let i = 1; i < rates.top.length; i++) assert.ok(rates.top[i - 1].cpu >= rates.top[i].cpu);
    });
});

describe("applySample", () => {
    test("the first reading has no rates, the second has; the 61st rates push out the oldest", () => {
        const state = emptyState();
        applySample(state, sample({ up: 0, total: 0 }));
        assert.equal(state.rates, null);
        assert.equal(state.hist.length, 0);
        // Step n spends 100 ticks with 100 − n of them idle: a CPU rate of n.
        let idle = 0;
        for (let n = 1; n <= 61; n++) {
            idle += 100 - n;
            applySample(state, sample({ up: n, total: n * 100, idle }));
        }
        assert.equal(state.hist.length, 60);
        // The first rates (n = 1, cpu 1) are gone; the history now starts with n = 2.
        assert.equal(Math.round(state.hist[0].cpu), 2);
        const latest = state.hist[59];
        assert.equal(state.rates, latest);
        assert.equal(Math.round(latest.cpu), 61);
    });

    test("a reboot between readings gives no rates and leaves the history alone", () => {
        const state = emptyState();
        applySample(state, sample({ up: 100, total: 1000 }));
        applySample(state, sample({ up: 103, total: 1300, idle: 150 }));
        state.error = "timeout";
        applySample(state, sample({ up: 5, total: 40 }));
        assert.equal(state.rates, null);
        assert.equal(state.hist.length, 1);
        assert.equal(state.sample?.up, 5);
        assert.equal(state.error, null);
    });
});

describe("levels", () => {
    test("levelClass: above 70 warns, above 90 is critical", () => {
        /** @type {[number, string][]} */
        const cases = [
            [0, ""],
            [70, ""],
            [70.01, "warn"],
            [75, "warn"],
            [90, "warn"],
            [90.01, "crit"],
            [95, "crit"],
            [250, "crit"],
        ];
        for (const [percent, cls] of cases) assert.equal(levelClass(percent), cls, String(percent));
    });

    test("memPercent", () => {
        assert.equal(memPercent(sample({ memTotal: 1000, memAvail: 250 })), 75);
        assert.equal(memPercent(sample({ memTotal: 0, memAvail: 0 })), 0);
    });
});

describe("sparkline", () => {
    const paths = (/** @type {string} */ svg) =>
        Object.fromEntries([...svg.matchAll(/<path class="(\w+)" d="([^"]*)"/g)].map((m) => [m[1], m[2]]));

    test("a single point sits at the right edge", () => {
        const svg = sparkline([[50]], 100, "warn");
        assert.match(svg, /^<svg class="spark warn" viewBox="0 0 256 34" aria-hidden="true">/);
        const { area, ln } = paths(svg);
        assert.equal(ln, "M256.0 17.0");
        assert.equal(area, "M256.0 17.0L256 34L256 34Z");
        assert.match(svg, /<circle cx="256.0" cy="17.0" r="2.5"\/>/);
    });

    test("a full history spans the width; values are capped at the maximum", () => {
        const values = Array.from({ length: 60 }, (_, i) => (i === 59 ? 500 : 0));
        const svg = sparkline([values, values.map(() => 10)], 100);
        const { area, ln, ln2 } = paths(svg);
        assert.ok(ln.startsWith("M0.0 32.0L4.3 32.0"));
        assert.ok(ln.endsWith("L256.0 2.0"));
        assert.ok(area.endsWith("L256 34L0 34Z"));
        assert.ok(ln2.startsWith("M0.0 29.0"));
        assert.match(svg, /^<svg class="spark" /);
    });

    test("a short history starts further right, its first x written unrounded in the area", () => {
        const { area } = paths(sparkline([[0, 100]], 100));
        assert.equal(area, `M251.7 32.0L256.0 2.0L256 34L${(58 * 256) / 59} 34Z`);
    });

    test("an empty history draws nothing", () => {
        assert.equal(
            sparkline([[]], 100),
            '<svg class="spark" viewBox="0 0 256 34" aria-hidden="true"></svg>',
        );
    });
});

describe("renderMetricsPanel", () => {
    const tags = (/** @type {string} */ html, /** @type {RegExp} */ re) =>
        [...html.matchAll(re)].map((m) => m[1]);

    test("no state, or a state without a sample, shows a dash or the error", () => {
        assert.equal(renderMetricsPanel(undefined), '<p class="muted">—</p>');
        assert.equal(renderMetricsPanel(emptyState()), '<p class="muted">—</p>');
        assert.equal(
            renderMetricsPanel({ ...emptyState(), error: "channel <closed>" }),
            '<p class="m-err">Metrikler alınamadı: channel &lt;closed&gt;</p>',
        );
    });

    test("a server that is not Linux shows only that it is unsupported", () => {
        const state = { ...emptyState(), sample: parseMetrics("@@nolinux"), error: "timeout" };
        assert.equal(
            renderMetricsPanel(state),
            '<p class="muted">Bu sunucuda metrikler desteklenmiyor (yalnızca Linux)</p>',
        );
    });

    test("a full reading: head, sections in order, levels, bars and processes", () => {
        const s = sample({
            host: "web<1>",
            kernel: "6.1.0",
            up: 90061,
            cores: 4,
            memTotal: 1000 * 1024,
            memAvail: 50 * 1024,
            swapTotal: 2048,
            swapFree: 1024,
            load: [0.5, 1.234, 12],
            disks: [{ mount: "/mnt/My Disk", used: 512 * 1024, size: 1024 * 1024 }],
        });
        const rates = {
            cpu: 75,
            rx: 2048,
            tx: 100.4,
            top: [{ pid: 1, name: "java <x>", rss: 2048, cpu: 150 }],
        };
        const html = renderMetricsPanel({ sample: s, rates, hist: [rates], error: "timeout" });

        assert.ok(
            html.startsWith(
                '<p class="m-err">Metrikler alınamadı: timeout</p><div class="m-head"><b class="ell">web&lt;1&gt;</b> · <span class="muted">6.1.0</span><div class="muted">1 gün 1 sa</div></div>',
            ),
        );
        assert.deepEqual(tags(html, /<h3>([^<]*)<span>/g), [
            "CPU",
            "Bellek",
            "Takas",
            "Yük ortalaması",
            "Ağ",
            "Diskler",
            "İşlemler",
        ]);
        assert.match(
            html,
            /<h3>CPU<span>4 çekirdek<\/span><\/h3><div class="m-big warn">%75<\/div><svg class="spark warn"/,
        );
        // Memory 95 % used: critical bar; swap 50 %.
        assert.match(
            html,
            /<span>950,0 KB \/ 1000,0 KB<\/span><b>%95<\/b><\/div><div class="bar crit"><i style="width:95.0%"><\/i><\/div>/,
        );
        assert.match(
            html,
            /<span>1,0 KB \/ 2,0 KB<\/span><b>%50<\/b><\/div><div class="bar"><i style="width:50.0%"><\/i><\/div>/,
        );
        assert.match(
            html,
            /<div class="m-row m-load"><span>0,50<\/span><span>1,23<\/span><span>12,00<\/span><\/div>/,
        );
        assert.match(html, /<span>↓ 2,0 KB\/sn<\/span><span>↑ 100 B\/sn<\/span>/);
        assert.match(
            html,
            /<div class="m-disk"><div class="m-row"><span class="ell" title="\/mnt\/My Disk">\/mnt\/My Disk<\/span><span>512,0 KB \/ 1,0 MB<\/span><\/div><div class="bar"><i style="width:50.0%">/,
        );
        assert.match(
            html,
            /<div class="m-proc"><span class="ell" title="java &lt;x&gt;">java &lt;x&gt;<\/span><span>%150<\/span><span>2,0 KB<\/span><\/div>/,
        );
        assert.equal(tags(html, /<svg class="(spark[^"]*)"/g).length, 2);
    });

    test("before the second reading: dashes instead of rates, and no swap or disk sections when there are none", () => {
        const html = renderMetricsPanel({ sample: sample(), rates: null, hist: [], error: null });
        assert.ok(!html.includes("m-err"));
        assert.deepEqual(tags(html, /<h3>([^<]*)<span>/g), [
            "CPU",
            "Bellek",
            "Yük ortalaması",
            "Ağ",
            "İşlemler",
        ]);
        assert.match(
            html,
            /<div class="m-big">—<\/div><svg class="spark" viewBox="0 0 256 34" aria-hidden="true"><\/svg>/,
        );
        assert.match(html, /<span>↓ —<\/span><span>↑ —<\/span>/);
        assert.match(html, /<h3>İşlemler<span><\/span><\/h3><div class="muted">—<\/div>/);
    });
});

describe("the poll registry", () => {
    /**
     * @typedef {{ fn: () => void, at: number, every?: number }} Job
     * @typedef {{ sessionId: string, cmd: string, resolve: (out: string) => void,
     *             reject: (reason: unknown) => void }} Call
     */

    /** Timers under the test's control: time moves only when `advance` is called. */
    function fakeTimers() {
        let now = 0;
        let next = 1;
        /** @type {Map<number, Job>} */
        const jobs = new Map();
        return {
            /** @type {(fn: () => void, ms: number) => number} */
            setInterval: (fn, ms) => (jobs.set(next, { fn, at: now + ms, every: ms }), next++),
            /** @type {(fn: () => void, ms: number) => number} */
            setTimeout: (fn, ms) => (jobs.set(next, { fn, at: now + ms }), next++),
            clearInterval: (/** @type {number} */ id) => void jobs.delete(id),
            clearTimeout: (/** @type {number} */ id) => void jobs.delete(id),
            intervals: () => [...jobs.values()].filter((j) => j.every).map((j) => j.every),
            /** @param {number} ms */
            async advance(ms) {
                const end = now + ms;
                for (;;) {
                    const due = [...jobs.entries()]
                        .filter(([, j]) => j.at <= end)
                        .sort((a, b) => a[1].at - b[1].at)[0];
                    if (!due) break;
                    const [id, job] = due;
                    now = job.at;
                    if (job.every) job.at += job.every;
                    else jobs.delete(id);
                    job.fn();
                    await settle();
                }
                now = end;
                await settle();
            },
        };
    }
    const settle = () => new Promise((resolve) => setImmediate(resolve));

    /** A registry whose commands answer when the test says so. */
    function setup({ interval = 3000 } = {}) {
        const timers = fakeTimers();
        /** @type {Call[]} */
        const calls = [];
        /** @type {string[]} */
        const announced = [];
        const env = { hidden: false, interval };
        const registry = createMetricsRegistry({
            exec: (sessionId, cmd) =>
                new Promise((resolve, reject) => void calls.push({ sessionId, cmd, resolve, reject })),
            intervalMs: () => env.interval,
            isHidden: () => env.hidden,
            announce: (id) => announced.push(id),
            timers,
        });
        return { registry, timers, calls, announced, env };
    }

    const reading = (/** @type {number} */ up, /** @type {number} */ total) =>
        `@@stat\ncpu  0 0 0 ${total / 2} 0 0 0 ${total / 2}\ncores 1\n@@load\n0 0 0\n${up} 0\n`;

    test("polls at once, then on the shared timer; the second reading brings the first rates", async () => {
        const { registry, timers, calls, announced } = setup();
        registry.start("srv", "sess-1");
        assert.equal(calls.length, 1);
        assert.deepEqual([calls[0].sessionId, calls[0].cmd], ["sess-1", METRICS_COMMAND]);
        calls[0].resolve(reading(10, 100));
        await settle();
        assert.deepEqual(announced, ["srv"]);
        assert.equal(stateOf(registry, "srv").rates, null);

        await timers.advance(3000);
        assert.equal(calls.length, 2);
        calls[1].resolve(reading(13, 400));
        await settle();
        assert.equal(stateOf(registry, "srv").rates?.cpu, 50);
        assert.equal(stateOf(registry, "srv").hist.length, 1);
    });

    test("one timer for all servers; none once the last server stops", async () => {
        const { registry, timers, calls } = setup();
        registry.start("a", "s-a");
        registry.start("b", "s-b");
        assert.deepEqual(timers.intervals(), [3000]);
        await timers.advance(3000);
        // a and b were polled at start; their first polls are still busy, so the tick adds none.
        assert.equal(calls.length, 2);
        for (const c of calls) c.resolve(reading(1, 2));
        await settle();
        await timers.advance(3000);
        assert.deepEqual(
            calls.slice(2).map((c) => c.sessionId),
            ["s-a", "s-b"],
        );
        registry.stop("a");
        assert.equal(registry.ticking(), true);
        registry.stop("b");
        assert.equal(registry.ticking(), false);
        assert.deepEqual(timers.intervals(), []);
    });

    test('no answer in 10 s is the error "timeout"; the server is not asked again until the call ends', async () => {
        const { registry, timers, calls, announced } = setup();
        registry.start("srv", "sess");
        await timers.advance(9999);
        assert.equal(stateOf(registry, "srv").error, null);
        // The tick at 3 s and 6 s and 9 s found the first poll busy.
        assert.equal(calls.length, 1);
        await timers.advance(1);
        assert.equal(stateOf(registry, "srv").error, "timeout");
        assert.deepEqual(announced, ["srv"]);
        await timers.advance(2000); // tick at 12 s: still busy
        assert.equal(calls.length, 1);

        // The late answer is not used and not reported again, but frees the server.
        calls[0].resolve(reading(1, 2));
        await settle();
        assert.equal(stateOf(registry, "srv").sample, null);
        assert.deepEqual(announced, ["srv"]);
        await timers.advance(3000);
        assert.equal(calls.length, 2);
    });

    test("a failed command keeps the last readings and sets the error; the next success clears it", async () => {
        const { registry, timers, calls } = setup();
        registry.start("srv", "sess");
        calls[0].resolve(reading(1, 2));
        await settle();
        await timers.advance(3000);
        calls[1].reject("session not found (disconnected?)");
        await settle();
        const state = stateOf(registry, "srv");
        assert.equal(state.error, "session not found (disconnected?)");
        assert.equal(state.sample?.up, 1);
        await timers.advance(3000);
        calls[2].resolve("garbage");
        await settle();
        assert.equal(state.error, "unreadable metrics output");
        await timers.advance(3000);
        calls[3].resolve(reading(4, 8));
        await settle();
        assert.equal(state.error, null);
        assert.equal(state.sample?.up, 4);
    });

    test("a hidden page is not polled", async () => {
        const { registry, timers, calls, env } = setup();
        env.hidden = true;
        registry.start("srv", "sess");
        await timers.advance(9000);
        assert.equal(calls.length, 0);
        env.hidden = false;
        await timers.advance(3000);
        assert.equal(calls.length, 1);
    });

    test("a poll that ends after its entry was removed or replaced announces nothing", async () => {
        const { registry, calls, announced } = setup();
        registry.start("srv", "old");
        registry.stop("srv");
        calls[0].resolve(reading(1, 2));
        await settle();
        assert.deepEqual(announced, []);

        registry.start("srv", "first");
        registry.start("srv", "second");
        calls[1].resolve(reading(1, 2));
        await settle();
        assert.deepEqual(announced, []);
        assert.equal(stateOf(registry, "srv").sample, null, "the new entry starts empty");
        calls[2].resolve(reading(1, 2));
        await settle();
        assert.deepEqual(announced, ["srv"]);
    });

    test("a stored interval that is not a positive number polls at the default pace, never back to back", async () => {
        // metricsSec as stored by hand or by an older build; the page reads it through loadSettings.
        /** @type {[string, unknown, number][]} */
        const cases = [
            ["0", 0, 3000],
            ["negative", -5, 3000],
            ["text", "x", 3000],
            ["null", null, 3000],
            ["a huge number", 1e300, 86400000],
            ["half a second", 0.5, 1000],
            ["a number as text", "5", 5000],
            ["ten seconds", 10, 10000],
        ];
        for (const [what, metricsSec, period] of cases) {
            const stored = JSON.stringify({ metricsSec });
            const storage = {
                getItem: (/** @type {string} */ key) => (key === SETTINGS_KEY ? stored : null),
                setItem() {},
            };
            const { registry, timers, env } = setup();
            env.interval = loadSettings(storage).metricsSec * 1000;
            registry.start("srv", "sess");
            assert.deepEqual(timers.intervals(), [period], what);
            registry.stop("srv");
        }
        // NaN can only come from a computation, not from storage.
        const { registry, timers, env } = setup();
        env.interval = NaN;
        registry.start("srv", "sess");
        assert.deepEqual(timers.intervals(), [3000]);
        env.interval = Infinity;
        registry.restartTimer();
        assert.deepEqual(timers.intervals(), [3000]);
    });

    test("restarting the timer takes the new interval and keeps the states", async () => {
        const { registry, timers, calls, env } = setup();
        registry.restartTimer(); // no timer yet: nothing starts
        assert.deepEqual(timers.intervals(), []);
        registry.start("srv", "sess");
        calls[0].resolve(reading(1, 2));
        await settle();
        env.interval = 10000;
        registry.restartTimer();
        assert.deepEqual(timers.intervals(), [10000]);
        await timers.advance(9999);
        assert.equal(calls.length, 1);
        await timers.advance(1);
        assert.equal(calls.length, 2);
        assert.equal(stateOf(registry, "srv").sample?.up, 1);
    });
});
