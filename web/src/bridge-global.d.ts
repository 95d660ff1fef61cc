// The object the desktop shell injects at document start into the local window.

/** A per-call notification channel; the bridge serialises it when it appears inside `args`. */
interface LumetraBridgeChannel {
    /** Called once for each notification, in the order the native side sent them. */
    onmessage?: ((message: unknown) => void) | null;
}

interface LumetraBridge {
    /** Resolves with the command's JSON result; rejects with the command's failure message string. */
    invoke(command: string, args?: object): Promise<unknown>;
    /** Resolves with the answer as sent, `{ ok }` or `{ error, kind }`; a transport failure has kind "failed". */
    call(command: string, args?: object): Promise<unknown>;
    readonly Channel: new () => LumetraBridgeChannel;
}

interface Window {
    readonly lumetraBridge?: LumetraBridge;
}
