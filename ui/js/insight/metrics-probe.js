// The metrics script run on a server, the parser of its output and the rates derived from two
// readings. Pure: no DOM, no backend.

/**
 * @typedef {{ mount: string, used: number, size: number }} MetricsDisk
 * @typedef {{ pid: number, ticks: number, rss: number, name: string }} MetricsProc
 * @typedef {{ linux: boolean, host: string, kernel: string, up: number, cores: number,
 *             idle: number, total: number, memTotal: number, memAvail: number,
 *             swapTotal: number, swapFree: number, load: number[], rx: number, tx: number,
 *             disks: MetricsDisk[], procs: MetricsProc[] }} MetricsSample
 * @typedef {{ pid: number, name: string, rss: number, cpu: number }} TopProcess
 * @typedef {{ cpu: number, rx: number, tx: number, top: TopProcess[] }} MetricsRates
 */

export const HISTORY_LENGTH = 60;
const TOP_PROCESSES = 5;

// Sections open with "@@name" lines; the page reads the output by them, never by exit status.
// Backslashes are part of the text: awk and printf interpret them on the server.
export const METRICS_SCRIPT = String.raw`[ -r /proc/stat ] || { echo @@nolinux; exit 0; }
echo @@stat
awk '/^cpu /{print} /^cpu[0-9]/{n++} END{print "cores", n+0}' /proc/stat
echo @@mem
grep -E '^(MemTotal|MemAvailable|SwapTotal|SwapFree):' /proc/meminfo
echo @@load
cat /proc/loadavg /proc/uptime
echo @@net
awk 'NR>2{i=index($0,":");n=substr($0,1,i-1);gsub(/ /,"",n);if(n!="lo"){split(substr($0,i+1),a," ");r+=a[1];x+=a[9]}}END{printf "%.0f %.0f\n",r,x}' /proc/net/dev
echo @@df
df -kP 2>/dev/null | awk 'NR>1&&$2>0&&$1!~/^(tmpfs|devtmpfs|overlay|squashfs|udev|none|shm|efivarfs|\/dev\/loop)/&&!s[$1]++{m=$6;for(i=7;i<=NF;i++)m=m" "$i;print $3,$2,m}' | head -5
echo @@sys
uname -nr
getconf PAGESIZE 2>/dev/null || echo 4096
echo @@proc
cat /proc/[0-9]*/stat 2>/dev/null | awk 'match($0,/^.*\) /){h=substr($0,1,RLENGTH-2);split(substr($0,RLENGTH+1),f," ");k=f[12]+f[13];if(k>0)printf "%d %.0f %d %s\n",h+0,k,f[22],substr(h,index(h,"(")+1)}'
exit 0`;

/**
 * A counter of the script's output. Anything that is not a finite, non-negative number
 * (text, "Infinity", "1e400", "-5": never printed by the kernel's counters) counts as 0, so one
 * odd field cannot turn sums, rates and percentages into Infinity or NaN.
 * @param {string | undefined} text
 */
function num(text) {
    const value = Number(text);
    return Number.isFinite(value) && value >= 0 ? value : 0;
}

/** @param {string | undefined} line */
const fields = (line) => (line ?? "").trim().split(/\s+/);

/**
 * The output's lines grouped by section; lines before the first marker and blank lines are
 * dropped, the others kept as they are.
 * @param {string} output
 * @returns {Map<string, string[]>}
 */
function sections(output) {
    /** @type {Map<string, string[]>} */
    const map = new Map();
    /** @type {string[] | null} */
    let current = null;
    for (const line of output.split(/\r?\n/)) {
        if (line.startsWith("@@")) {
            const name = line.slice(2).trim();
            current = map.get(name) ?? [];
            map.set(name, current);
        } else if (current && line.trim() !== "") {
            current.push(line);
        }
    }
    return map;
}

/**
 * @param {string[]} lines the "mem" section
 * @param {string} name
 * @returns {number} bytes
 */
function memValue(lines, name) {
    const line = lines.find((l) => l.startsWith(`${name}:`));
    return num(fields(line)[1]) * 1024;
}

/**
 * Parses one run of the metrics script. Output holding neither the "@@stat" nor the
 * "@@nolinux" section did not come from the script (a broken shell, a truncated answer) and
 * is refused rather than shown as a server that is not Linux.
 * @param {string} output
 * @returns {MetricsSample}
 * @throws {Error} when the output has no metrics in it
 */
export function parseMetrics(output) {
    const sec = sections(String(output));
    const part = (/** @type {string} */ name) => sec.get(name) ?? [];
    const linux = sec.has("stat");
    if (!linux && !sec.has("nolinux")) throw new Error("unreadable metrics output");

    const stat = part("stat");
    const counters = fields(stat.find((l) => l.startsWith("cpu")))
        .slice(1)
        .map(num);
    const tick = (/** @type {number} */ n) => counters[n - 1] ?? 0;
    let total = 0;
    for (let n = 1; n <= 8; n++) total += tick(n);
    const coresLine = stat.find((l) => l.startsWith("cores "));

    const load = part("load");
    const net = fields(part("net")[0]);
    const sys = part("sys");
    const [host = "", kernel = ""] = sys[0] ? fields(sys[0]) : [];
    const pageSize = num(fields(sys[1])[0]) || 4096;

    /** @type {MetricsDisk[]} */
    const disks = [];
    for (const line of part("df")) {
        const m = /^(\d+) (\d+) (.*)$/.exec(line);
        if (m) disks.push({ mount: m[3], used: num(m[1]) * 1024, size: num(m[2]) * 1024 });
    }
    /** @type {MetricsProc[]} */
    const procs = [];
    for (const line of part("proc")) {
        const m = /^(\d+) (\d+) (\d+) (.*)$/.exec(line);
        if (m) procs.push({ pid: num(m[1]), ticks: num(m[2]), rss: num(m[3]) * pageSize, name: m[4] });
    }

    const loadFields = fields(load[0]);
    return {
        linux,
        host,
        kernel,
        up: num(fields(load[1])[0]),
        cores: Math.max(1, num(coresLine?.slice("cores ".length).trim())),
        idle: tick(4) + tick(5),
        total,
        memTotal: memValue(part("mem"), "MemTotal"),
        memAvail: memValue(part("mem"), "MemAvailable"),
        swapTotal: memValue(part("mem"), "SwapTotal"),
        swapFree: memValue(part("mem"), "SwapFree"),
        load: [0, 1, 2].map((i) => num(loadFields[i])),
        rx: num(net[0]),
        tx: num(net[1]),
        disks,
        procs,
    };
}

/**
 * Rates between two readings, or null when they cannot be had: a reading that is not from
 * Linux, or counters that did not move forward (a reboot in between).
 * @param {MetricsSample} previous
 * @param {MetricsSample} current
 * @returns {MetricsRates | null}
 */
export function computeRates(previous, current) {
    const elapsed = current.up - previous.up;
    const spent = current.total - previous.total;
    if (!previous.linux || !current.linux || elapsed <= 0 || spent <= 0) return null;

    const cpu = Math.min(100, Math.max(0, (1 - (current.idle - previous.idle) / spent) * 100));
    const perSecond = (/** @type {number} */ delta) => Math.max(0, delta / elapsed);

    /** @type {Map<number, MetricsProc>} */
    const before = new Map(previous.procs.map((p) => [p.pid, p]));
    const oneCpu = spent / current.cores;
    const top = [];
    for (const p of current.procs) {
        const old = before.get(p.pid);
        // A pid that now names another program was reused: all its time is new.
        const delta = old && old.name === p.name ? p.ticks - old.ticks : p.ticks;
        const share = (delta / oneCpu) * 100;
        if (share > 0) top.push({ pid: p.pid, name: p.name, rss: p.rss, cpu: share });
    }
    top.sort((a, b) => b.cpu - a.cpu);

    return {
        cpu,
        rx: perSecond(current.rx - previous.rx),
        tx: perSecond(current.tx - previous.tx),
        top: top.slice(0, TOP_PROCESSES),
    };
}

/**
 * @param {MetricsSample} sample
 * @returns {number} used memory in percent
 */
export function memPercent(sample) {
    if (sample.memTotal === 0) return 0;
    return ((sample.memTotal - sample.memAvail) / sample.memTotal) * 100;
}

/**
 * @param {number} percent
 * @returns {"crit" | "warn" | ""} the class that colours a bar or number of that level
 */
export function levelClass(percent) {
    if (percent > 90) return "crit";
    if (percent > 70) return "warn";
    return "";
}
