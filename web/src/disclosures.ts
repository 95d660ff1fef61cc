// WebKitGTK gives a details element's summary no role and no state: each summary is exposed as a button that says
// whether its section is expanded, kept up to date as the section opens and closes.

function expose(summary: HTMLElement): void {
    const details = summary.parentElement;
    if (!(details instanceof HTMLDetailsElement) || details.firstElementChild !== summary) return;
    if (summary.getAttribute('role') !== 'button') summary.setAttribute('role', 'button');
    const expanded = String(details.open);
    if (summary.getAttribute('aria-expanded') !== expanded) summary.setAttribute('aria-expanded', expanded);
}

/** Exposes every summary the page has or draws later, for the whole page's life. */
export function exposeDisclosures(doc: Document): void {
    const all = (root: ParentNode): void => {
        root.querySelectorAll<HTMLElement>('details > summary').forEach(expose);
    };
    all(doc);
    new MutationObserver((records) => {
        for (const record of records) {
            for (const node of record.addedNodes) {
                if (node instanceof HTMLElement) {
                    if (node.matches('summary')) expose(node);
                    all(node);
                }
            }
        }
    }).observe(doc.body, { subtree: true, childList: true });
    // The toggle event does not bubble; it is caught on its way down.
    doc.addEventListener(
        'toggle',
        (event) => {
            const summary = event.target instanceof HTMLDetailsElement ? event.target.firstElementChild : null;
            if (summary instanceof HTMLElement) expose(summary);
        },
        { capture: true },
    );
}
