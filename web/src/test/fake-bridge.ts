// A stand-in for the bridge in page tests: scripted command answers, a record of the calls, and channels the
// test can fire.
import { CommandFailure, type FailureKind } from '../bridge';
import type { ArgsOf, ArgsParameter, Bridge, Channel, CommandName, ResultOf } from '../commands';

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

/**
 * A command's scripted answer: a value, a promise of one, or a thrown value, which rejects. Answers are not held
 * to the command's result type, since tests also send what a service should never send.
 */
export type Script<K extends CommandName> = (args: ArgsOf<K>) => unknown;

export type Scripts = { [K in CommandName]?: Script<K> };

/** What a command without a script does: answer null, stay open for good, or fail naming itself. */
export type Unscripted = 'answer null' | 'stay open' | 'refuse';

export interface Call {
    readonly command: CommandName;
    readonly args: Readonly<Record<string, unknown>>;
}

export class FakeChannel implements Channel {
    onmessage?: ((message: unknown) => void) | null;

    /** One notification, as the native side sends it. */
    send(): void {
        this.onmessage?.(null);
    }
}

export class FakeBridge implements Bridge {
    readonly calls: Call[] = [];
    /** Every channel made, oldest first. */
    readonly channels: FakeChannel[] = [];
    readonly #scripts: Scripts;
    readonly #unscripted: Unscripted;

    constructor(scripts: Scripts = {}, unscripted: Unscripted = 'answer null') {
        this.#scripts = { ...scripts };
        this.#unscripted = unscripted;
    }

    on<K extends CommandName>(command: K, script: Script<K>): this {
        this.#scripts[command] = script as Scripts[K];
        return this;
    }

    handles(command: CommandName): boolean {
        return this.#scripts[command] !== undefined;
    }

    readonly invoke = async <K extends CommandName>(command: K, ...args: ArgsParameter<K>): Promise<ResultOf<K>> => {
        const given = args[0] ?? {};
        this.calls.push({ command, args: given });
        const script = this.#scripts[command];
        if (script !== undefined) return await script(given);
        if (this.#unscripted === 'stay open') return new Promise<never>(() => undefined);
        if (this.#unscripted === 'refuse') return failure(`Unexpected ${command}`);
        return null;
    };

    readonly createChannel = (onMessage: () => void): Channel => {
        const channel = new FakeChannel();
        channel.onmessage = () => {
            onMessage();
        };
        this.channels.push(channel);
        return channel;
    };

    commands(): CommandName[] {
        return this.calls.map((call) => call.command);
    }

    count(command: CommandName): number {
        return this.calls.filter((call) => call.command === command).length;
    }
}
