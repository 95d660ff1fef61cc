import { type Bridge, type Channel, type CommandArgs, CommandFailure, type FailureKind } from '../bridge';

/** A promise the test settles by hand, to hold a command open across other events. */
export class Deferred<T = unknown> {
    readonly promise: Promise<T>;
    resolve!: (value: T) => void;
    reject!: (reason: unknown) => void;

    constructor() {
        this.promise = new Promise<T>((resolve, reject) => {
            this.resolve = resolve;
            this.reject = reject;
        });
    }
}

/** A command failure as the bridge delivers it: the sentence and its kind. */
export function failure(message: string, kind: FailureKind = 'failed'): Promise<never> {
    return Promise.reject(new CommandFailure(message, kind));
}

type Handler = (args: CommandArgs) => unknown;

/** Stands in for the shell's bridge; unscripted commands answer null. */
export class FakeBridge implements Bridge {
    readonly calls: { command: string; args: CommandArgs }[] = [];
    /** The message handler of every channel made, oldest first. */
    readonly channels: (() => void)[] = [];
    readonly #handlers = new Map<string, Handler>();

    on(command: string, handler: Handler): this {
        this.#handlers.set(command, handler);
        return this;
    }

    handles(command: string): boolean {
        return this.#handlers.has(command);
    }

    invoke<T>(command: string, args: CommandArgs = {}): Promise<T> {
        this.calls.push({ command, args });
        const handler = this.#handlers.get(command);
        return Promise.resolve(handler === undefined ? null : handler(args)) as Promise<T>;
    }

    createChannel(onMessage: () => void): Channel {
        this.channels.push(onMessage);
        return {};
    }

    commands(): string[] {
        return this.calls.map((call) => call.command);
    }

    count(command: string): number {
        return this.calls.filter((call) => call.command === command).length;
    }
}

/** Lets every pending promise chain run to its next real wait. */
export async function settle(): Promise<void> {
    for (let round = 0; round < 10; round += 1) {
        await new Promise((resolve) => {
            setTimeout(resolve, 0);
        });
    }
}
