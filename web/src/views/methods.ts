// The Methods view: a searchable browser of the packaged method catalogue.
import { failureText } from '../bridge';
import { readOutShown, statusRegion } from '../announce';
import { button, drawEntries, el } from '../dom';
import type { View } from './registry';

export const METHODS_HEADING = 'Methods';
export const OPENING_CATALOGUE = 'Opening the method catalogue\u2026';
export const CATALOGUE_UNAVAILABLE = 'Method catalogue unavailable.';
export const SEARCH_PLACEHOLDER = 'Find a method';
export const SEARCH_LABEL = 'Search methods';
export const NO_MATCHING_METHODS = 'No matching methods.';
export const SEQUENCE_HEADING = 'Sequence';
export const CATALOGUE_ADDRESS = './methods.json';

/** The members of a slot the view reads; the file is packaged with the page but still checked on use. */
export interface MethodSlot {
    assigned?: unknown;
    command?: unknown;
    commandName?: unknown;
    prose?: unknown;
    sequence?: unknown;
    source?: unknown;
}

export interface MethodCatalogue {
    slots: MethodSlot[];
}

export function methodCountText(count: number): string {
    return `${String(count)} methods in the Lumetra catalogue`;
}

function textOf(value: unknown): string {
    return typeof value === 'string' ? value : '';
}

/** The assigned slots, in slot order; reserved slots are never listed. */
export function listedMethods(catalogue: MethodCatalogue): MethodSlot[] {
    return catalogue.slots.filter((slot) => slot.assigned === true);
}

export function matchingMethods(methods: readonly MethodSlot[], search: string): MethodSlot[] {
    const query = search.trim().toLowerCase();
    return methods.filter((method) =>
        [method.commandName, method.command, method.prose].some((value) => textOf(value).toLowerCase().includes(query)),
    );
}

/** Reads the catalogue file with an ordinary request of the page. */
export async function fetchMethodCatalogue(): Promise<MethodCatalogue> {
    const response = await fetch(CATALOGUE_ADDRESS);
    if (!response.ok) throw new Error(CATALOGUE_UNAVAILABLE);
    const parsed: unknown = await response.json();
    const slots: unknown = typeof parsed === 'object' && parsed !== null ? Reflect.get(parsed, 'slots') : undefined;
    if (!Array.isArray(slots)) throw new Error(CATALOGUE_UNAVAILABLE);
    return { slots: slots.filter((slot): slot is MethodSlot => typeof slot === 'object' && slot !== null) };
}

const SELECTED_METHOD = 'Selected method';

function methodArticle(method: MethodSlot | undefined): HTMLElement {
    const article = el('article', { attrs: { 'aria-label': SELECTED_METHOD } });
    if (method === undefined) {
        article.append(statusRegion('method-no-matches', NO_MATCHING_METHODS));
        return article;
    }
    article.append(
        el('small', { text: textOf(method.command) }),
        el('h2', { text: textOf(method.commandName) }),
        el('p', { text: textOf(method.prose) }),
    );
    const steps = Array.isArray(method.sequence) ? (method.sequence as unknown[]) : [];
    if (steps.length > 0) {
        article.append(
            el('h3', { text: SEQUENCE_HEADING }),
            el('ol', {}, ...steps.map((step) => el('li', { text: textOf(step) }))),
        );
    }
    const source = textOf(method.source);
    if (source !== '') article.append(el('small', { text: source }));
    return article;
}

function drawCatalogue(container: HTMLElement, catalogue: MethodCatalogue): void {
    const methods = listedMethods(catalogue);
    let selected: MethodSlot | undefined = methods[0];
    const search = el('input', {
        attrs: { type: 'search', placeholder: SEARCH_PLACEHOLDER, 'aria-label': SEARCH_LABEL },
    });
    const menu = el('div', { className: 'method-menu' });
    // Landmarks, so a screen reader jumps between the long list of methods and the chosen one.
    const layout = el(
        'div',
        { className: 'method-layout' },
        el('section', { attrs: { 'aria-label': 'Method list' } }, search, menu),
        el('article', { attrs: { 'aria-label': SELECTED_METHOD } }),
    );

    const draw = (): void => {
        const kept = matchingMethods(methods, search.value);
        if (selected === undefined || !kept.includes(selected)) selected = kept[0];
        // A menu choice redraws the menu; the keyboard goes to the chosen entry, not the page body.
        drawEntries(
            menu,
            kept.map((method) =>
                button(
                    textOf(method.commandName) || textOf(method.command),
                    () => {
                        selected = method;
                        draw();
                    },
                    { attrs: { 'aria-current': String(method === selected) } },
                ),
            ),
        );
        const hadNone = layout.querySelector('.method-no-matches') !== null;
        const article = methodArticle(selected);
        layout.lastElementChild?.replaceWith(article);
        // Read out when the search first finds nothing, not again for each further key.
        const none = article.querySelector<HTMLElement>('.method-no-matches');
        if (none !== null && !hadNone) readOutShown(none);
    };
    search.addEventListener('input', () => {
        draw();
    });

    container.replaceChildren(
        el('h1', { text: METHODS_HEADING }),
        el('p', { text: methodCountText(methods.length) }),
        layout,
    );
    draw();
}

/**
 * Builds the view into its container; the shell does so once, and the view then lives, with its search and
 * selection, as long as the page. A failed read is shown for good: the shell never builds it again.
 */
export function buildMethodCatalogue(container: HTMLElement, catalogue: Promise<MethodCatalogue>): void {
    container.replaceChildren(el('h1', { text: METHODS_HEADING }), el('p', { text: OPENING_CATALOGUE }));
    catalogue.then(
        (loaded) => {
            drawCatalogue(container, loaded);
        },
        (error: unknown) => {
            container.replaceChildren(el('h1', { text: METHODS_HEADING }), el('p', { text: failureText(error) }));
        },
    );
}

export interface MethodsOptions {
    /** The catalogue, read at most once per page. */
    readonly catalogue: Promise<MethodCatalogue>;
}

/** Built once per page; its search and selection last as long as the page. */
export class MethodsView implements View {
    constructor(container: HTMLElement, { catalogue }: MethodsOptions) {
        buildMethodCatalogue(container, catalogue);
    }

    update(): void {
        // Nothing the frame holds changes the catalogue.
    }

    dispose(): void {
        // Kept for the page.
    }
}
