// The order in which transfers start: each queue (a server session) runs at most its limit of
// transfers at once; the others wait and start in the order they were added. Pure: it hands
// out the ids to start and leaves starting them to its caller.

/** The limit used when the stored one is missing or not a whole number from 1 to 8. */
export const DEFAULT_LIMIT = 4;

/**
 * The number of transfers a session may run at once, from the stored setting.
 * @param {unknown} stored
 * @returns {number} a whole number from 1 to 8
 */
export function queueLimit(stored) {
    return typeof stored === "number" && Number.isInteger(stored) && stored >= 1 && stored <= 8
        ? stored
        : DEFAULT_LIMIT;
}

export class TransferQueue {
    constructor() {
        /** @type {Map<string, { running: Set<number>, waiting: number[] }>} */
        this.queues = new Map();
        /** @type {Map<number, string>} the queue of each id that has not ended */
        this.keys = new Map();
    }

    /**
     * Adds a transfer at the end of its queue.
     * @param {string} key its queue
     * @param {number} id unique among the ids not ended
     * @param {number} limit
     * @returns {number[]} the ids to start now (this one, if a place is free)
     */
    add(key, id, limit) {
        let queue = this.queues.get(key);
        if (!queue) this.queues.set(key, (queue = { running: new Set(), waiting: [] }));
        queue.waiting.push(id);
        this.keys.set(id, key);
        return this.take(key, limit);
    }

    /**
     * Drops a transfer, running or waiting; a waiting one then never starts.
     * @param {number} id
     * @param {number} limit
     * @returns {number[]} the ids to start now in the place it leaves
     */
    end(id, limit) {
        const key = this.keys.get(id);
        if (key === undefined) return [];
        this.keys.delete(id);
        const queue = /** @type {{ running: Set<number>, waiting: number[] }} */ (this.queues.get(key));
        queue.running.delete(id);
        queue.waiting = queue.waiting.filter((w) => w !== id);
        const started = this.take(key, limit);
        if (queue.running.size === 0 && queue.waiting.length === 0) this.queues.delete(key);
        return started;
    }

    /**
     * Starts what fits in every queue, after the limit has changed.
     * @param {number} limit
     * @returns {number[]}
     */
    refill(limit) {
        return [...this.queues.keys()].flatMap((key) => this.take(key, limit));
    }

    /**
     * @param {number} id
     * @returns {boolean} whether the transfer waits for a place
     */
    waiting(id) {
        const key = this.keys.get(id);
        return key !== undefined && (this.queues.get(key)?.waiting.includes(id) ?? false);
    }

    /**
     * Moves waiting ids of one queue to running while it is below the limit.
     * @param {string} key
     * @param {number} limit
     * @returns {number[]}
     */
    take(key, limit) {
        const queue = this.queues.get(key);
        /** @type {number[]} */
        const started = [];
        while (queue && queue.running.size < limit && queue.waiting.length > 0) {
            const id = /** @type {number} */ (queue.waiting.shift());
            queue.running.add(id);
            started.push(id);
        }
        return started;
    }
}
