// What a screen reader hears after an action. WebKitGTK tells the accessibility bus only when a block of its own
// is added inside a live region, never when a text changes in place or an inline element comes; so every
// message is a new block in a region that was on the page from the start, and a failure is added as an alert.

export type Urgency = 'polite' | 'failure';

/** A status line: a polite live region whose message is replaced, element and all, each time. */
export function statusRegion(className: string, text = ''): HTMLParagraphElement {
    const region = document.createElement('p');
    region.className = className;
    region.setAttribute('role', 'status');
    announce(region, text);
    return region;
}

/** Shows `text` in `region` and has it read out; an empty text clears the region silently. */
export function announce(region: HTMLElement, text: string, urgency: Urgency = 'polite'): void {
    if (text === '') {
        if (region.firstChild !== null) region.replaceChildren();
        return;
    }
    const message = document.createElement('div');
    message.textContent = text;
    if (urgency === 'failure') message.setAttribute('role', 'alert');
    region.replaceChildren(message);
}

/** Shows `text` in `region` without having it read out: the message block stays and only its text changes. */
export function restate(region: HTMLElement, text: string): void {
    const message = region.firstElementChild;
    if (text === '' || !(message instanceof HTMLDivElement)) {
        announce(region, text);
        return;
    }
    if (message.textContent !== text) message.textContent = text;
}

/** A conversation's live log: each new reply appended is read out, the history drawn before it is not. */
export function liveLog(element: HTMLElement, label: string): HTMLElement {
    element.setAttribute('role', 'log');
    element.setAttribute('aria-label', label);
    return element;
}

/**
 * Reads out a status line just put on the page with its text (a search's "no matches" line) once it is in the
 * accessibility tree, a frame later: a live region that arrives with its text is not announced.
 */
export function readOutShown(region: HTMLElement): void {
    const text = region.textContent;
    requestAnimationFrame(() => {
        if (region.isConnected && region.textContent === text) announce(region, text);
    });
}
