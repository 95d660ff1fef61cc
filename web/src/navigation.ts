// The six views, and which one the page opens on.

export const VIEW_IDS = ['research', 'explore', 'methods', 'business', 'private-room', 'governor'] as const;

export type ViewId = (typeof VIEW_IDS)[number];

/** The view a locked page returns to. */
export const HOME_VIEW: ViewId = 'research';

/** The `view` query parameter of the page address, or null when there is none. */
export function requestedViewOf(search: string): string | null {
    return new URLSearchParams(search).get('view');
}

/**
 * Only the two views the menu opens directly are honoured; everything else, including "explore"
 * and the other view names, starts in Explore, unless the page comes back from the Library to the view the
 * user left for it (`returning`).
 */
export function initialView(requested: string | null, returning: string | null = null): ViewId {
    if (requested === 'private-room' || requested === 'governor') return requested;
    return VIEW_IDS.find((id) => id === returning) ?? 'explore';
}

/** Where the view the user left for the Library waits, for this window only. */
export const RETURN_VIEW_KEY = 'lumetra.return-view';

/** Notes the view the user leaves for the Library page, so its way home comes back to it. */
export function rememberReturnView(view: ViewId): void {
    try {
        window.sessionStorage.setItem(RETURN_VIEW_KEY, view);
    } catch {
        // Without storage the way home starts in Explore, as any load does.
    }
}

/** The view to come back to, once: a later load starts as usual. */
export function takeReturnView(): string | null {
    try {
        const view = window.sessionStorage.getItem(RETURN_VIEW_KEY);
        window.sessionStorage.removeItem(RETURN_VIEW_KEY);
        return view;
    } catch {
        return null;
    }
}

export function pressViewButton(doc: Document, current: ViewId): void {
    for (const id of VIEW_IDS) {
        const button = doc.getElementById(id);
        const pressed = String(id === current);
        // Every write restyles the button, even of the same value, and the frame presses on every render.
        if (button !== null && button.getAttribute('aria-pressed') !== pressed) {
            button.setAttribute('aria-pressed', pressed);
        }
    }
}
