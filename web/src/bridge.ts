// The one way the page reaches native code. The shell's functions are taken once, when this module
// loads, so a page script that later replaces or deletes the global cannot redirect our calls.

import { FAILURE_KINDS, REQUEST_FAILED } from './commands.generated';
import type { ArgsParameter, Bridge, Channel, CommandName, ResultOf } from './commands';
import { isRecord } from './service-value';

export { FAILURE_KINDS };

export type FailureKind = (typeof FAILURE_KINDS)[number];

/**
 * A command's failure: its sentence, shown unchanged (`String()` gives the sentence alone, never "Error: ..."),
 * and its kind.
 */
export class CommandFailure extends Error {
    override readonly name = 'CommandFailure';

    constructor(
        message: string,
        readonly kind: FailureKind,
    ) {
        super(message);
    }

    override toString(): string {
        return this.message;
    }
}

function kindOf(reason: unknown): FailureKind | undefined {
    return reason instanceof CommandFailure ? reason.kind : undefined;
}

/** The session is gone (expired, refused or signed out): the page forgets the workspace and locks. */
export function endsSession(reason: unknown): boolean {
    const kind = kindOf(reason);
    return kind === 'sessionExpired' || kind === 'sessionForbidden' || kind === 'signedOut';
}

/** Only signing in again helps: signed out or expired, but not a session that may not read the workspace. */
export function needsSignIn(reason: unknown): boolean {
    const kind = kindOf(reason);
    return kind === 'sessionExpired' || kind === 'signedOut';
}

export function isSignedOut(reason: unknown): boolean {
    return kindOf(reason) === 'signedOut';
}

/** The service keeps no record of what was asked about, so asking again can never succeed. */
export function isNoRecord(reason: unknown): boolean {
    return kindOf(reason) === 'noRecord';
}

const shell = window.lumetraBridge;
const usable = typeof shell?.call === 'function' && typeof shell.Channel === 'function';
// Bound, because the shell's call may rely on being called as a method of its bridge object.
const nativeCall = usable ? shell.call.bind(shell) : undefined;
const NativeChannel = usable ? shell.Channel : undefined;

function unavailable(): never {
    throw new Error('Lumetra bridge unavailable');
}

function failureKind(value: unknown): FailureKind {
    return FAILURE_KINDS.find((kind) => kind === value) ?? 'failed';
}

/** What the native side answered: `{ ok }` or `{ error, kind }`; anything else is no answer of its own. */
function envelopeOf(answer: unknown): Readonly<Record<string, unknown>> | undefined {
    return isRecord(answer) && (Object.hasOwn(answer, 'ok') || Object.hasOwn(answer, 'error')) ? answer : undefined;
}

/**
 * Calls a native command; the type `Invoke` in the command vocabulary says what it takes and answers. A call
 * the transport lost (a rejection, or a reply that is no envelope) fails with our sentence, never WebKit's text.
 */
export async function invoke<K extends CommandName>(command: K, ...args: ArgsParameter<K>): Promise<ResultOf<K>> {
    if (nativeCall === undefined) unavailable();
    const sent = nativeCall(command, args[0] ?? {});
    const answer = envelopeOf(await sent.catch(() => undefined));
    if (answer === undefined) throw new CommandFailure(REQUEST_FAILED, 'failed');
    if (Object.hasOwn(answer, 'error')) {
        throw new CommandFailure(String(answer.error), failureKind(answer.kind));
    }
    // Trusted to have the type the command documents.
    return answer.ok;
}

/** Creates a channel to pass inside a command's arguments; notifications carry no data. */
export function createChannel(onMessage: () => void): Channel {
    if (NativeChannel === undefined) unavailable();
    const channel = new NativeChannel();
    channel.onmessage = () => {
        onMessage();
    };
    return channel;
}

export const bridge: Bridge = { invoke, createChannel };

/** The text shown for a failure: a command's sentence unchanged, a page error as "Error: " and its message. */
export function failureText(reason: unknown): string {
    return String(reason);
}
