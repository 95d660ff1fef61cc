// A stand-in for the shell's bridge in page tests: scripted command answers and channels the test can fire.

import { type Channel as BridgeChannel, CommandFailure, type FailureKind } from '../bridge';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface Call {
    readonly command: string;
    readonly args: Record<string, unknown>;
}

export class FakeChannel implements BridgeChannel {
    static made: FakeChannel[] = [];
    onmessage?: ((message: unknown) => void) | null;

    constructor() {
        FakeChannel.made.push(this);
    }

    send(): void {
        this.onmessage?.(null);
    }
}

/** A promise that settles when the test says so. */
export function deferred<T>(): { promise: Promise<T>; resolve: (value: T) => void; reject: (reason: unknown) => void } {
    let resolve!: (value: T) => void;
    let reject!: (reason: unknown) => void;
    const promise = new Promise<T>((res, rej) => {
        resolve = res;
        reject = rej;
    });
    return { promise, resolve, reject };
}

/** Commands without a handler never settle, like a stream that stays open. */
export function fakeInvoke(handlers: Partial<Record<string, Handler>>): {
    invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
    calls: Call[];
} {
    const calls: Call[] = [];
    const invoke = async (command: string, args: Record<string, unknown> = {}): Promise<unknown> => {
        calls.push({ command, args });
        const handler = handlers[command];
        if (handler === undefined) return new Promise(() => undefined);
        return await handler(args);
    };
    return { invoke, calls };
}

/** A handler that fails the way native commands do: with the sentence and its kind. */
export function refuse(message: string, kind: FailureKind = 'failed'): Handler {
    return () => Promise.reject(new CommandFailure(message, kind));
}
