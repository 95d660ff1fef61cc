// What a view holds while it lives, released all at once when it goes: listeners on long-lived targets,
// timers, animation frames, streams, and the answers still on their way, which then never arrive.

export type Disposable = () => void;

/** Undo actions, and a signal that aborts when they run; the list can be reused after `dispose()`. */
export class DisposableList {
    #items: Disposable[] = [];
    #abort = new AbortController();

    /** Aborts when the list is disposed; an answer awaited through `whileLive` with it then never arrives. */
    get signal(): AbortSignal {
        return this.#abort.signal;
    }

    add(item: Disposable): void {
        this.#items.push(item);
    }

    listen<K extends keyof HTMLElementEventMap>(
        target: EventTarget,
        type: K,
        handler: (event: HTMLElementEventMap[K]) => void,
        options?: AddEventListenerOptions,
    ): void {
        const listener = handler as EventListener;
        target.addEventListener(type, listener, options);
        this.add(() => {
            target.removeEventListener(type, listener, options);
        });
    }

    /** Runs `task` after `ms` milliseconds unless the list is disposed first. */
    timeout(task: () => void, ms: number): void {
        const timer = setTimeout(task, ms);
        this.add(() => {
            clearTimeout(timer);
        });
    }

    /** Runs `task` before the next repaint unless the list is disposed first. */
    frame(task: () => void): void {
        // Also kept from running by hand: a frame may already be on its way when the list is disposed.
        let wanted = true;
        const frame = requestAnimationFrame(() => {
            if (wanted) task();
        });
        this.add(() => {
            wanted = false;
            cancelAnimationFrame(frame);
        });
    }

    /** Runs every undo action, newest first, even when one of them throws; the signal aborts first. */
    dispose(): void {
        const abort = this.#abort;
        this.#abort = new AbortController();
        abort.abort();
        const items = this.#items.reverse();
        this.#items = [];
        const errors: unknown[] = [];
        for (const item of items) {
            try {
                item();
            } catch (error) {
                errors.push(error);
            }
        }
        if (errors.length > 0) throw new AggregateError(errors, 'Some listeners could not be removed');
    }
}

/**
 * Settles as `promise` does while `signal` has not aborted; once it has, never settles, so what a view chains on
 * a late answer does not run for a view that is gone.
 */
export function whileLive<T>(signal: AbortSignal, promise: Promise<T>): Promise<T> {
    return new Promise<T>((resolve, reject) => {
        promise.then(
            (value) => {
                if (!signal.aborted) resolve(value);
            },
            (reason: unknown) => {
                // The reason passes on as it came: callers read its kind and sentence.
                // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors
                if (!signal.aborted) reject(reason);
            },
        );
    });
}

/** Aborts as soon as any of `signals` does. */
export function joinSignals(...signals: AbortSignal[]): AbortSignal {
    const joined = new AbortController();
    for (const signal of signals) {
        if (signal.aborted) {
            joined.abort();
            break;
        }
        signal.addEventListener(
            'abort',
            () => {
                joined.abort();
            },
            { once: true },
        );
    }
    return joined.signal;
}
