// The object the desktop shell injects at document start into the local window.

/** A per-call notification channel; the bridge serialises it when it appears inside `args`. */
interface LumetraBridgeChannel {
    /** Called once for each notification, in the order the native side sent them. */
    onmessage?: ((message: unknown) => void) | null;
}

interface LumetraBridge {
    /** Resolves with the answer as sent, `{ ok }` or `{ error, kind }`; rejects when the transport lost the call. */
    call(command: string, args?: object): Promise<unknown>;
    readonly Channel: new () => LumetraBridgeChannel;
}

interface Window {
    readonly lumetraBridge?: LumetraBridge;
}
