// Profile of one opening of the benchmark's folder: the page's own functions by self time,
// from the DevTools protocol's sampling profiler. Needs the fixtures' environment.
import { execFileSync } from "node:child_process";
import path from "node:path";
import { launchApp } from "../tests/e2e/harness.mjs";
import { openServerTab } from "./bench-env.mjs";

const env = process.env;
const COUNT = Number(env.QL_BENCH_ENTRIES || 100000);
const folder = path.join(env.QL_TEST_HOME ?? "", "list-page-profile");
execFileSync("su", [
    "-s",
    "/bin/sh",
    env.QL_TEST_USER ?? "",
    "-c",
    `rm -rf '${folder}' && mkdir -p '${folder}' && cd '${folder}' && seq 1 ${COUNT} | sed 's/^/file-/' | xargs touch`,
]);
const app = await launchApp();
try {
    const { page, id } = await openServerTab(app);
    await page.evaluate(
        async (sid, dir) => {
            const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
            const { api } = await import(new URL("js/foundation/api.js", location.href).href);
            // @ts-ignore
            window.__listing = await api.fsList(findTab(sid).sessionId, dir);
        },
        id,
        folder,
    );
    const cdp = await page.target().createCDPSession();
    await cdp.send("Profiler.enable");
    await cdp.send("Profiler.setSamplingInterval", { interval: 100 });
    const runs = Number(env.QL_PROFILE_RUNS || 3);
    await cdp.send("Profiler.start");
    const times = [];
    for (let i = 0; i < runs; i++) {
        times.push(
            await page.evaluate(
                async (sid, dir) => {
                    const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                    const tab = findTab(sid);
                    const t0 = performance.now();
                    // @ts-ignore
                    await tab.go(dir, true, window.__listing);
                    const t1 = performance.now();
                    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
                    const t2 = performance.now();
                    await tab.go(tab.home, false);
                    return { go: t1 - t0, paint: t2 - t1 };
                },
                id,
                folder,
            ),
        );
    }
    if (env.QL_TRACE_SCROLL) {
        // A trace of 120 scroll frames: the renderer's work per frame by kind, by thread.
        await page.evaluate(
            async (sid, dir) => {
                const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                // @ts-ignore
                await findTab(sid).go(dir, true, window.__listing);
            },
            id,
            folder,
        );
        /** @type {any[]} */
        const events = [];
        cdp.on("Tracing.dataCollected", (d) => events.push(...d.value));
        const complete = new Promise((r) => cdp.once("Tracing.tracingComplete", r));
        await cdp.send("Tracing.start", {
            categories: "devtools.timeline,disabled-by-default-devtools.timeline",
            transferMode: "ReportEvents",
        });
        const frames = await page.evaluate(async (sid) => {
            const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
            const body = findTab(sid).list.body;
            let frames = 0;
            await new Promise((done) => {
                const step = () => {
                    if (++frames > 120) return done(undefined);
                    body.scrollTop += body.clientHeight * 2;
                    requestAnimationFrame(step);
                };
                requestAnimationFrame(step);
            });
            return frames - 1;
        }, id);
        await cdp.send("Tracing.end");
        await complete;
        const threads = new Map();
        for (const e of events) if (e.name === "thread_name") threads.set(`${e.pid}:${e.tid}`, e.args.name);
        const sum = new Map();
        for (const e of events) {
            if (e.ph !== "X" || !e.dur) continue;
            const key = `${threads.get(`${e.pid}:${e.tid}`) ?? e.tid} ${e.name}`;
            sum.set(key, (sum.get(key) || 0) + e.dur / 1000);
        }
        console.log(`${frames} frames; ms per frame, by thread and event (inclusive):`);
        for (const [k, v] of [...sum].sort((a, b) => b[1] - a[1]).slice(0, 40))
            console.log(`${(v / frames).toFixed(2).padStart(8)}  ${k}`);
    }
    if (env.QL_PROFILE_SCROLL) {
        // Instead of openings: a scroll from top to bottom, two pages a frame.
        await cdp.send("Profiler.stop");
        await cdp.send("Profiler.start");
        times.push(
            await page.evaluate(
                async (sid, dir) => {
                    const { findTab } = await import(new URL("js/workspace/tabs.js", location.href).href);
                    const tab = findTab(sid);
                    // @ts-ignore
                    await tab.go(dir, true, window.__listing);
                    const body = tab.list.body;
                    let frames = 0;
                    const t0 = performance.now();
                    await new Promise((done) => {
                        const step = () => {
                            frames++;
                            if (body.scrollTop + body.clientHeight >= body.scrollHeight - 1)
                                return done(undefined);
                            body.scrollTop += body.clientHeight * 2;
                            requestAnimationFrame(step);
                        };
                        requestAnimationFrame(step);
                    });
                    return { frames, ms: performance.now() - t0 };
                },
                id,
                folder,
            ),
        );
    }
    const { profile } = await cdp.send("Profiler.stop");
    console.log(times);
    const byId = new Map(profile.nodes.map((n) => [n.id, n]));
    const self = new Map();
    const dt = profile.timeDeltas;
    for (let i = 0; i < profile.samples.length; i++) {
        const n = byId.get(profile.samples[i]);
        const f = n.callFrame;
        const key = `${f.functionName || "(anon)"} ${f.url.split("/").pop()}:${f.lineNumber + 1}`;
        self.set(key, (self.get(key) || 0) + (dt[i] || 0) / 1000);
    }
    const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 30);
    for (const [k, v] of top) console.log(`${(v / runs).toFixed(1).padStart(8)} ms  ${k}`);
} finally {
    await app.close();
    execFileSync("rm", ["-rf", folder]);
}
