// The update feed: one `updates` call held open at a time, opened again after each end with a back-off after
// failures, for as long as the connection it belongs to lasts.
import { endsSession } from './bridge';
import type { Bridge } from './commands';

/** The feed starts waiting 1 s after a failure and doubles up to 15 s; any notification resets it. */
export const FIRST_RETRY_DELAY_MS = 1000;
export const LONGEST_RETRY_DELAY_MS = 15_000;

export interface UpdateFeedOptions {
    readonly bridge: Bridge;
    /** Resolves after the given number of milliseconds. */
    readonly wait: (ms: number) => Promise<void>;
    /** A notification arrived: something in the workspace changed. */
    readonly onChange: () => void;
    /** The feed's call said the session is gone; the feed has ended. */
    readonly onSessionEnd: (failure: unknown) => void;
}

export class UpdateFeed {
    readonly #options: UpdateFeedOptions;
    readonly #abort = new AbortController();
    /** Settles once the loop has ended: after `dispose()`, only when the call still open has answered. */
    readonly ended: Promise<void>;

    constructor(options: UpdateFeedOptions) {
        this.#options = options;
        this.ended = this.#run();
    }

    get disposed(): boolean {
        return this.#abort.signal.aborted;
    }

    dispose(): void {
        this.#abort.abort();
    }

    /** A call, not a property read: the answer awaited in between may have stopped the feed. */
    #stopped(): boolean {
        return this.#abort.signal.aborted;
    }

    async #run(): Promise<void> {
        const { bridge, wait, onChange, onSessionEnd } = this.#options;
        let delay = FIRST_RETRY_DELAY_MS;
        while (!this.#stopped()) {
            const change = bridge.createChannel(() => {
                delay = FIRST_RETRY_DELAY_MS;
                if (!this.#stopped()) onChange();
            });
            let failed = false;
            try {
                await bridge.invoke('updates', { change });
            } catch (error) {
                if (this.#stopped()) break;
                if (endsSession(error)) {
                    this.dispose();
                    onSessionEnd(error);
                    break;
                }
                failed = true;
            }
            // The session ended while the feed was open: nothing to wait for.
            if (this.#stopped()) break;
            // A feed that ended normally is no failure, however long it stayed quiet: the next wait is 1 s again.
            if (!failed) delay = FIRST_RETRY_DELAY_MS;
            // Wait the current delay now and twice as long after the next failure: 1, 2, 4, 8, 15, 15 … s.
            const pause = delay;
            if (failed) delay = Math.min(delay * 2, LONGEST_RETRY_DELAY_MS);
            await wait(pause);
        }
    }
}
