// This window's metrics poll: the registry wired to the backend, the page's visibility, the
// settings and the "ql-metrics" event. Server tabs start and stop it; the sidebar and the
// metrics panel read its states.

import { api } from "../foundation/api.js";
import { SETTINGS_EVENT, loadSettings } from "../foundation/settings.js";
import { createMetricsRegistry } from "./metrics-poll.js";

export { levelClass, memPercent, METRICS_SCRIPT } from "./metrics-probe.js";
export { renderMetricsPanel } from "./metrics-panel.js";

export const METRICS_EVENT = "ql-metrics";

const registry = createMetricsRegistry({
    exec: api.sshExec,
    intervalMs: () => loadSettings().metricsSec * 1000,
    isHidden: () => document.visibilityState !== "visible",
    announce: (serverId) => window.dispatchEvent(new CustomEvent(METRICS_EVENT, { detail: serverId })),
});

window.addEventListener(SETTINGS_EVENT, () => registry.restartTimer());

/**
 * Starts polling a server on its tab's session (called when the tab opens).
 * @param {string} serverId
 * @param {string} sessionId
 */
export function startMetrics(serverId, sessionId) {
    registry.start(serverId, sessionId);
}

/**
 * Stops polling a server (called when its tab closes).
 * @param {string} serverId
 */
export function stopMetrics(serverId) {
    registry.stop(serverId);
}

/**
 * @param {string} serverId
 * @returns {import("./metrics-panel.js").MetricsState | undefined} the state of a polled server
 */
export function metricsState(serverId) {
    return registry.state(serverId);
}
