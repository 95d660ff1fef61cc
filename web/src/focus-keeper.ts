// Keeps the keyboard somewhere: a redraw that removes, hides or turns off the focused control would leave focus
// on nothing, where a screen reader says nothing and Tab starts over from the page's top. Focus then goes back
// to the same control once it can take it again, or else to the heading of what now shows.

/** Whether a control can hold focus as it is now. */
function canHold(element: HTMLElement): boolean {
    if (!element.isConnected || element.closest('[hidden]') !== null) return false;
    // A box of its own: an element a style sheet hides takes no focus.
    return !(element as HTMLButtonElement).disabled && element.getClientRects().length > 0;
}

/** The first heading of the page's shown content, made focusable by script only; else its first control. */
function landing(root: HTMLElement): HTMLElement | null {
    for (const heading of root.querySelectorAll<HTMLElement>('h1, h2')) {
        if (canHold(heading)) {
            if (!heading.hasAttribute('tabindex')) heading.setAttribute('tabindex', '-1');
            return heading;
        }
    }
    for (const control of root.querySelectorAll<HTMLElement>('button, a[href], input, select, textarea')) {
        if (canHold(control)) return control;
    }
    return null;
}

const TABBABLE = 'button, a[href], input, select, textarea, summary, [tabindex]';

/** The controls Tab stops on, in order: shown, on, and in the sequence. */
function tabStops(root: HTMLElement): HTMLElement[] {
    return [...root.querySelectorAll<HTMLElement>(TABBABLE)].filter(
        (element) => element.tabIndex >= 0 && canHold(element),
    );
}

/**
 * Tab past the last control comes back to the first, and Shift+Tab before the first to the last: leaving the page
 * would put focus on the window's web view itself, which a screen reader has no name for.
 */
export function wrapTab(doc: Document, root: HTMLElement): void {
    doc.addEventListener('keydown', (event) => {
        // Shift+Tab arrives as the left tab key, which not every keyboard map names Tab.
        if (
            (event.key !== 'Tab' && event.code !== 'Tab') ||
            event.altKey ||
            event.ctrlKey ||
            event.metaKey ||
            event.defaultPrevented
        )
            return;
        const stops = tabStops(root);
        const edge = event.shiftKey ? stops[0] : stops[stops.length - 1];
        const other = event.shiftKey ? stops[stops.length - 1] : stops[0];
        if (edge === undefined || other === undefined || doc.activeElement !== edge) return;
        event.preventDefault();
        other.focus();
    });
}

/** Watches `root` for the whole page's life. */
export function keepFocus(doc: Document, root: HTMLElement): void {
    let last: HTMLElement | null = null;
    doc.addEventListener('focusin', (event) => {
        if (event.target instanceof HTMLElement) last = event.target;
    });
    wrapTab(doc, root);
    const restore = (): void => {
        const active = doc.activeElement;
        // At start the keyboard is on the button of the view that shows.
        if (last === null && (active === null || active === doc.body)) {
            root.querySelector<HTMLElement>('nav [aria-pressed="true"]')?.focus();
            return;
        }
        if (last === null || (active !== null && active !== doc.body && canHold(active as HTMLElement))) return;
        // A control turned off while it works keeps its place: focus returns when it is on again.
        if (last.isConnected && last.closest('[hidden]') === null && (last as HTMLButtonElement).disabled) return;
        (canHold(last) ? last : landing(root))?.focus();
    };
    new MutationObserver(restore).observe(root, {
        subtree: true,
        childList: true,
        attributes: true,
        attributeFilter: ['hidden', 'disabled'],
    });
}
