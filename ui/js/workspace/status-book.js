// The status of each server as its latest probe found it. Probes of one server may overlap (a
// save probes again while the start-up probe still waits on a slow host); only the answer of
// the latest one is kept, so an old answer never overwrites a newer one. Pure: the probe call
// and the redraw are parameters.

/**
 * @typedef {import("../foundation/api.js").ServerStatus} ServerStatus
 * @typedef {import("./sidebar-view.js").StatusEntry} StatusEntry
 * @typedef {object} StatusBookDeps
 * @property {(id: string) => Promise<ServerStatus>} fetch asks the backend for a server's status
 * @property {() => void} changed told after every change of a status
 */

/** @param {StatusBookDeps} deps */
export function createStatusBook(deps) {
    /** @type {Map<string, StatusEntry>} */
    const statuses = new Map();
    /** @type {Map<string, number>} the number of each server's probe in flight that counts */
    const latest = new Map();
    let probes = 0;

    return {
        /**
         * @param {string} id
         * @returns {StatusEntry | undefined}
         */
        get: (id) => statuses.get(id),

        /**
         * Marks the server "loading", asks for its status and stores the answer unless a later
         * probe or `forget` came in between. A failed call counts as offline, its text kept.
         * @param {string} id
         * @returns {Promise<void>}
         */
        async probe(id) {
            const mine = ++probes;
            latest.set(id, mine);
            statuses.set(id, "loading");
            deps.changed();
            /** @type {StatusEntry} */
            let status;
            try {
                status = await deps.fetch(id);
            } catch (reason) {
                status = { online: false, oomCount: null, oomLast: null, error: String(reason) };
            }
            if (latest.get(id) !== mine) return;
            latest.delete(id);
            statuses.set(id, status);
            deps.changed();
        },

        /**
         * Drops a server's status; an answer still on its way for it is ignored.
         * @param {string} id
         */
        forget(id) {
            statuses.delete(id);
            latest.delete(id);
        },
    };
}
