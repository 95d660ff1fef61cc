// The command bridge of the packaged pages: `lumetraBridge.call(command, args)` and `lumetraBridge.Channel`.
// Injected at document start into the local window only.
(() => {
    "use strict";
    const handler = window.webkit?.messageHandlers?.lumetra;
    if (!handler || window.lumetraBridge) {
        return;
    }

    // Channels stay reachable while a call that carries them is pending; afterwards only the page holds them.
    /** @type {Map<number, Channel>} */
    const pending = new Map();
    /** @type {Map<number, WeakRef<Channel>>} */
    const settled = new Map();
    let nextChannel = 1;
    /** @type {Channel[] | null} */
    let serialising = null;

    class Channel {
        #id = nextChannel++;
        constructor() {
            /** @type {((message: null) => void) | null} */
            this.onmessage = null;
            settled.set(this.#id, new WeakRef(this));
        }
        toJSON() {
            if (serialising) {
                serialising.push(this);
            }
            return { __lumetraChannel: this.#id };
        }
        /** @param {number} id */
        static deliver(id) {
            const channel = pending.get(id) ?? settled.get(id)?.deref();
            if (channel && typeof channel.onmessage === "function") {
                channel.onmessage(null);
            }
        }
        get id() {
            return this.#id;
        }
    }

    // The native side answers every call with the reply's text, the envelope `{ok}` or `{error, kind}` as
    // JSON, which the page receives as the rejection's message. Anything else is a transport failure (the
    // handler or the page went): the call rejects with WebKit's reason, which the page puts in words of its own.
    /** @typedef {{ ok?: unknown, error?: unknown, kind?: unknown }} Envelope */
    /** @param {unknown} text @returns {Envelope | null} */
    const envelopeOf = (text) => {
        if (typeof text === "string" && text.startsWith("{")) {
            try {
                const answer = JSON.parse(text);
                if (answer && (Object.hasOwn(answer, "ok") || Object.hasOwn(answer, "error"))) {
                    return answer;
                }
            } catch {
                // not an envelope
            }
        }
        return null;
    };

    /** @param {unknown} command @param {unknown} args @returns {Promise<Envelope>} */
    const call = (command, args) => {
        /** @type {Channel[]} */
        const carried = [];
        let text;
        serialising = carried;
        try {
            text = JSON.stringify(args ?? {});
        } finally {
            serialising = null;
        }
        for (const channel of carried) {
            pending.set(channel.id, channel);
        }
        const release = () => {
            for (const channel of carried) {
                pending.delete(channel.id);
            }
        };
        return handler.postMessage([String(command), text]).then(
            (reply) => {
                release();
                const answer = envelopeOf(reply);
                if (!answer) {
                    throw new Error(`No answer from the native side: ${String(reply)}`);
                }
                return answer;
            },
            /** @param {unknown} error */
            (error) => {
                release();
                const reason = /** @type {{ message?: string } | null | undefined} */ (error);
                const answer = envelopeOf(reason?.message);
                if (!answer) {
                    throw error;
                }
                return answer;
            },
        );
    };

    Object.defineProperty(window, "lumetraBridge", {
        value: Object.freeze({ call, Channel }),
        enumerable: false,
        configurable: false,
        writable: false,
    });
    Object.defineProperty(window, "__lumetraDeliver", {
        value: /** @param {number} id */ (id) => {
            Channel.deliver(id);
        },
        enumerable: false,
        configurable: false,
        writable: false,
    });
})();
