// The layout every Explore page shares: an optional "Back" card, a first-level heading and a card grid.
import { statusRegion } from '../announce';
import { button, el } from '../dom';

export const BACK_LABEL = 'Back';

/** Sent on the Explore container just before another page replaces the one it shows. */
export const NEW_PAGE_EVENT = 'lumetra-explore-page';

/** Says on the container that its page is about to be replaced; the view then ends what the old page awaits. */
export function leavePage(container: HTMLElement): void {
    container.dispatchEvent(new Event(NEW_PAGE_EVENT));
}

/** A card button: its label in bold and, when given, a detail line under it. */
export function card(label: string, detail: string | undefined, onPress: () => void): HTMLButtonElement {
    const pressed = button('', onPress, { className: 'matrix-card' }, el('strong', { text: label }));
    if (detail !== undefined) pressed.append(el('span', { className: 'card-detail', text: detail }));
    return pressed;
}

/** Whether the keyboard is on something inside `root` (not on `root` itself). */
export function focusWithin(root: HTMLElement): boolean {
    const active = document.activeElement;
    return active !== null && active !== root && root.contains(active);
}

/** A heading the page can move the keyboard to; it is not a tab stop. */
export function pageHeading(tag: 'h1' | 'h2', text: string): HTMLHeadingElement {
    return el(tag, { attrs: { tabindex: '-1' }, text });
}

/**
 * Empties the container and draws a page; returns its grid. Other elements go before the grid. When the
 * keyboard was on the page being left, it moves to the new page's heading instead of the page body.
 */
export function drawPage(container: HTMLElement, title: string, back?: () => void): HTMLElement {
    const hadFocus = focusWithin(container);
    leavePage(container);
    container.replaceChildren();
    if (back !== undefined) container.append(card(BACK_LABEL, undefined, back));
    const grid = el('div', { className: 'matrix-grid' });
    const heading = pageHeading('h1', title);
    container.append(heading, grid);
    if (hadFocus) heading.focus();
    return grid;
}

export function statusLine(text = ''): HTMLParagraphElement {
    return statusRegion('matrix-status', text);
}

/** False when the clipboard is missing or refuses; the caller then selects the text for the user. */
export async function copyToClipboard(text: string): Promise<boolean> {
    try {
        await navigator.clipboard.writeText(text);
        return true;
    } catch {
        return false;
    }
}

/** Unicode code points, so a character outside the basic plane counts once. */
export function codePointLength(text: string): number {
    return Array.from(text).length;
}

export function firstCodePoints(text: string, limit: number): string {
    return Array.from(text).slice(0, limit).join('');
}
