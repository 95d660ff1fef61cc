// The one way the page reaches native code. The shell's functions are taken once, when this module
// loads, so a page script that later replaces or deletes the global cannot redirect our calls.

export type Channel = LumetraBridgeChannel;

/** A command's arguments: a JSON object, possibly holding channels. */
export type CommandArgs = Readonly<Record<string, unknown>>;

const shell = window.lumetraBridge;
const usable = typeof shell?.invoke === 'function' && typeof shell.Channel === 'function';
// Bound, because the shell's invoke may rely on being called as a method of its bridge object.
const nativeInvoke = usable ? shell.invoke.bind(shell) : undefined;
const NativeChannel = usable ? shell.Channel : undefined;

function unavailable(): never {
    throw new Error('Lumetra bridge unavailable');
}

/**
 * Calls a native command. Resolves with its result (trusted to have the type the command documents);
 * rejects with the command's failure message string unchanged, or with an Error raised on this side.
 */
export async function invoke<T>(command: string, args: CommandArgs = {}): Promise<T> {
    if (nativeInvoke === undefined) unavailable();
    return (await nativeInvoke(command, args)) as T;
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

/** What the views are handed, so a test can stand a fake in for the shell. */
export interface Bridge {
    invoke<T>(command: string, args?: CommandArgs): Promise<T>;
    createChannel(onMessage: () => void): Channel;
}

export const bridge: Bridge = { invoke, createChannel };

/** The text shown for a failure: a command's message unchanged, a page error as "Error: " and its message. */
export function failureText(reason: unknown): string {
    return String(reason);
}
