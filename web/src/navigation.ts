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
 * and the other view names, starts in Explore.
 */
export function initialView(requested: string | null): ViewId {
    return requested === 'private-room' || requested === 'governor' ? requested : 'explore';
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
