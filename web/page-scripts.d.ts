// What the page scripts the native windows inject (src/hosted/scripts, src/platform/scripts) find on the page's
// window beyond the DOM: WebKit's message handler of the local window, and the bridge once it is installed.

interface Window {
    webkit?: {
        messageHandlers?: {
            // The reply's text, or a rejection whose message is that text.
            lumetra?: { postMessage(message: [string, string]): Promise<unknown> };
        };
    };
    lumetraBridge?: unknown;
}

// What a text holds is unchecked: unknown rather than any, so the scripts look before they use it.
interface JSON {
    parse(text: string): unknown;
}
