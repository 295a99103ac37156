// The byte streams of one terminal pane, without the DOM: shell output handed to the emulator
// no faster than it parses, and typed input sent to the shell in typing order.

/** Bytes the emulator may hold unparsed before more output waits here. xterm.js throws output
 * away once about 50 MB are pending, so a flood must never reach it all at once. */
export const OUTPUT_HIGH_WATER = 128 * 1024;
/** Output that waits is handed over in pieces of up to this many bytes: xterm.js parses a few
 * large writes much faster than many small ones (a shell's output comes in pieces of a few KB). */
export const OUTPUT_JOIN = 64 * 1024;
/** At most this many bytes go into one `shell_write`, so a huge paste never becomes one huge
 * message. */
export const INPUT_BATCH = 256 * 1024;

/**
 * Output of one shell on its way into the emulator. Bytes reach the sink in arrival order.
 * While the sink holds at least `highWater` bytes it has not finished with, later chunks wait
 * here (nothing is dropped) and are then handed over joined, up to `join` bytes at a time; a
 * chunk that arrives while the sink is idle goes straight through, so echo is not delayed.
 * The sink calls `done` once it has taken a piece in.
 */
export class OutputFlow {
    /**
     * @param {(chunk: Uint8Array, done: () => void) => void} sink
     * @param {number} [highWater]
     * @param {number} [join]
     */
    constructor(sink, highWater = OUTPUT_HIGH_WATER, join = OUTPUT_JOIN) {
        this.sink = sink;
        this.highWater = highWater;
        this.join = join;
        /** bytes handed to the sink and not yet done */
        this.inSink = 0;
        /** @type {Uint8Array[]} */
        this.queue = [];
        this.head = 0;
        this.draining = false;
        this.stopped = false;
    }

    /** @returns {number} bytes waiting here, not yet handed to the sink */
    get held() {
        let bytes = 0;
        for (let i = this.head; i < this.queue.length; i++) bytes += this.queue[i].length;
        return bytes;
    }

    /** @param {Uint8Array} chunk */
    push(chunk) {
        if (this.stopped) return;
        this.queue.push(chunk);
        this.drain();
    }

    /** Drops what waits and ignores later chunks. */
    stop() {
        this.stopped = true;
        this.queue = [];
        this.head = 0;
    }

    drain() {
        // A sink that finishes synchronously calls back into drain; the loop below goes on.
        if (this.draining) return;
        this.draining = true;
        try {
            while (!this.stopped && this.head < this.queue.length && this.inSink < this.highWater) {
                const piece = this.take();
                this.inSink += piece.length;
                this.sink(piece, () => {
                    this.inSink -= piece.length;
                    this.drain();
                });
            }
        } finally {
            if (this.head === this.queue.length) {
                this.queue = [];
                this.head = 0;
            } else if (this.head > 1024) {
                this.queue = this.queue.slice(this.head);
                this.head = 0;
            }
            this.draining = false;
        }
    }

    /** @returns {Uint8Array} the next waiting chunk, joined with those after it up to `join` */
    take() {
        const first = this.queue[this.head++];
        let size = first.length;
        let end = this.head;
        while (end < this.queue.length && size + this.queue[end].length <= this.join)
            size += this.queue[end++].length;
        if (end === this.head) return first;
        const joined = new Uint8Array(size);
        joined.set(first);
        let at = first.length;
        for (; this.head < end; this.head++) {
            joined.set(this.queue[this.head], at);
            at += this.queue[this.head].length;
        }
        return joined;
    }
}

/**
 * @typedef {{ bytes: Uint8Array, resolve: () => void, reject: (error: unknown) => void }} QueuedInput
 */

/**
 * Input of one shell. Bytes are sent one `send` at a time, in the order they were pushed, so
 * two writes never overtake each other on their way to the server; what is pushed while a
 * send is running is joined into the next one (at most `batch` bytes per send). Nothing is
 * sent before `start`. A failed send is reported once through `failed`, and the pushes it
 * carried reject with its error.
 */
export class InputQueue {
    /**
     * @param {(bytes: Uint8Array) => Promise<unknown>} send
     * @param {(error: unknown) => void} failed
     * @param {number} [batch]
     */
    constructor(send, failed, batch = INPUT_BATCH) {
        this.send = send;
        this.failed = failed;
        this.batch = batch;
        /** @type {QueuedInput[]} */
        this.items = [];
        this.started = false;
        this.sending = false;
        this.stopped = false;
    }

    /**
     * @param {Uint8Array} bytes
     * @returns {Promise<void>} settles when these bytes were sent, or rejects with the error
     *   of the send that carried them (which `failed` has reported already)
     */
    push(bytes) {
        if (this.stopped || bytes.length === 0) return Promise.resolve();
        return new Promise((resolve, reject) => {
            this.items.push({ bytes, resolve, reject });
            void this.pump();
        });
    }

    /** Sending may begin (the shell exists). */
    start() {
        this.started = true;
        void this.pump();
    }

    /** Drops what waits; those pushes settle as sent. Later pushes are ignored. */
    stop() {
        this.stopped = true;
        for (const item of this.items.splice(0)) item.resolve();
    }

    async pump() {
        if (this.sending || !this.started) return;
        this.sending = true;
        while (this.items.length && !this.stopped) {
            /** @type {QueuedInput[]} */
            const batch = [];
            let size = 0;
            while (this.items.length && (!batch.length || size + this.items[0].bytes.length <= this.batch)) {
                const [item] = this.items.splice(0, 1);
                batch.push(item);
                size += item.bytes.length;
            }
            const joined = joinBytes(
                batch.map((item) => item.bytes),
                size,
            );
            try {
                for (let at = 0; at < joined.length; at += this.batch) {
                    await this.send(joined.subarray(at, at + this.batch));
                }
                for (const item of batch) item.resolve();
            } catch (error) {
                if (!this.stopped) this.failed(error);
                for (const item of batch) item.reject(error);
            }
        }
        this.sending = false;
    }
}

/**
 * @param {Uint8Array[]} parts
 * @param {number} size their total length
 */
function joinBytes(parts, size) {
    if (parts.length === 1) return parts[0];
    const joined = new Uint8Array(size);
    let at = 0;
    for (const part of parts) {
        joined.set(part, at);
        at += part.length;
    }
    return joined;
}
