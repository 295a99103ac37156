// How a tab's status bar lists its session's local forwards. Pure.

/**
 * @typedef {import("../foundation/api.js").ForwardState} ForwardState
 * @typedef {{ text: string, error: string | null }} ForwardChip one forward as the bar shows it
 */

/**
 * One chip per forward, in the server's order: "local port → host:port" (an IPv6 host in
 * brackets) and why it is not open, if it is not.
 * @param {readonly ForwardState[]} states
 * @returns {ForwardChip[]}
 */
export function forwardChips(states) {
    return states.map((s) => {
        const host = s.host.includes(":") ? `[${s.host}]` : s.host;
        return { text: `${s.localPort} → ${host}:${s.port}`, error: s.error ?? null };
    });
}
