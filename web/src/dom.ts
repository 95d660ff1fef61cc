// A tiny element builder and the controls every view builds from it. Text only ever goes in through textContent or
// text nodes, never as markup.
import { announce } from './announce';
import { failureText } from './bridge';
import type { Invoke } from './commands';

type Handlers = { [K in keyof HTMLElementEventMap]?: (event: HTMLElementEventMap[K]) => void };

export interface ElementOptions {
    id?: string;
    className?: string;
    attrs?: Readonly<Record<string, string>>;
    text?: string;
    /** Listeners on the new element itself; they go away with the element, so they need no disposal. */
    on?: Handlers;
}

export type Child = Node | string;

export function el<K extends keyof HTMLElementTagNameMap>(
    tag: K,
    options: ElementOptions = {},
    ...children: Child[]
): HTMLElementTagNameMap[K] {
    const element = document.createElement(tag);
    if (options.id !== undefined) element.id = options.id;
    if (options.className !== undefined) element.className = options.className;
    for (const [name, value] of Object.entries(options.attrs ?? {})) {
        // Inline handlers would be refused by the page's script policy anyway; say so at the call site.
        if (/^on/i.test(name)) throw new Error(`Use the on option for ${name}`);
        element.setAttribute(name, value);
    }
    if (options.text !== undefined) element.textContent = options.text;
    for (const [type, handler] of Object.entries(options.on ?? {})) {
        element.addEventListener(type, handler as EventListener);
    }
    element.append(...children);
    return element;
}

/**
 * Replaces a list's entry buttons; when the keyboard was on one of them it moves to the current entry, so a
 * choice never drops focus to the page body.
 */
export function drawEntries(
    list: HTMLElement,
    entries: readonly HTMLButtonElement[],
    marker: 'aria-current' | 'aria-pressed' = 'aria-current',
): void {
    const active = document.activeElement;
    const hadFocus = active !== null && list.contains(active);
    list.replaceChildren(...entries);
    if (hadFocus) entries.find((entry) => entry.getAttribute(marker) === 'true')?.focus();
}

/**
 * Makes `nodes` the children of `parent`, in order, moving only what is out of place: children already where
 * they belong are not touched, so a redraw that changes nothing mutates nothing.
 */
export function placeChildren(parent: Node, nodes: readonly Node[]): void {
    const wanted = new Set(nodes);
    let next = parent.firstChild;
    for (const node of nodes) {
        // Children wanted nowhere go first, so the wanted ones after them stay where they are.
        while (next !== null && next !== node && !wanted.has(next)) {
            const after = next.nextSibling;
            parent.removeChild(next);
            next = after;
        }
        if (node === next) {
            next = node.nextSibling;
        } else {
            parent.insertBefore(node, next);
        }
    }
    while (next !== null) {
        const after = next.nextSibling;
        parent.removeChild(next);
        next = after;
    }
}

/** Sets an element's text only when it differs, since even an equal text replaces the element's text node. */
export function setText(element: Node, text: string): void {
    if (element.textContent !== text) element.textContent = text;
}

export type ButtonOptions = Omit<ElementOptions, 'text'>;

/** A button that submits nothing; `onPress` runs on each click. An empty text leaves the label to `children`. */
export function button(
    text: string,
    onPress?: () => void,
    options: ButtonOptions = {},
    ...children: Child[]
): HTMLButtonElement {
    const on: Handlers = { ...options.on };
    if (onPress !== undefined) {
        on.click = () => {
            onPress();
        };
    }
    return el(
        'button',
        { ...options, attrs: { type: 'button', ...options.attrs }, ...(text === '' ? {} : { text }), on },
        ...children,
    );
}

/** A form control with its visible label wrapped around it, so no ids are needed. */
export function labelled(text: string, control: HTMLElement, className: string): HTMLLabelElement {
    // A label wrapped round its control names it with the control's value or placeholder too ("Container disk
    // (GB) 150"): the name is set to the label's own text.
    control.setAttribute('aria-label', text);
    return el('label', { className }, el('span', { text }), control);
}

export const OPEN_SAVED = 'Open';
export const SHOW_IN_FOLDER = 'Show in folder';

/** The line shown once a file is saved into the Downloads folder under `name`. */
export function savedLine(name: string): string {
    return `Saved ${name} in Downloads.`;
}

/** Where an action says how it went. */
export interface ViewStatus {
    set(text: string): void;
}

let resultLines = 0;

/**
 * The line under a control that says how its action went. It lives in the view that drew it, so it goes with
 * the view instead of following the user onto the next one.
 */
export class ResultLine implements ViewStatus {
    readonly element: HTMLParagraphElement;
    /** After a save: the ways to the saved file, placed by the caller after the line. */
    readonly actions = el('div', { className: 'saved-file-actions' });

    constructor() {
        resultLines += 1;
        this.element = el('p', {
            id: `result-${String(resultLines)}`,
            className: 'action-result',
            attrs: { role: 'status' },
        });
        this.actions.hidden = true;
    }

    set(text: string): void {
        announce(this.element, text);
        this.actions.hidden = true;
        this.actions.replaceChildren();
    }

    /** Says where a saved file went and offers to open it or show it in its folder. */
    saved(name: string, invoke: Invoke): void {
        this.set(savedLine(name));
        const show = (how: 'open' | 'folder'): void => {
            invoke('show_saved_file', { name, how }).catch((reason: unknown) => {
                this.set(failureText(reason));
            });
        };
        this.actions.replaceChildren(
            button(OPEN_SAVED, () => {
                show('open');
            }),
            button(SHOW_IN_FOLDER, () => {
                show('folder');
            }),
        );
        this.actions.hidden = false;
    }

    get text(): string {
        return this.element.textContent;
    }
}

/**
 * A field the user must fill: said to be required, but invalid only once an attempt found it empty, and until
 * something is typed (a `required` field would be invalid, and read out so, before the user has typed at all).
 */
export function mustFill(field: HTMLInputElement | HTMLTextAreaElement): void {
    field.setAttribute('aria-required', 'true');
    field.addEventListener('input', () => {
        if (field.value.trim() !== '') field.removeAttribute('aria-invalid');
    });
}

/** Whether a field `mustFill` marked is still empty; an empty one is marked invalid. */
export function leftEmpty(field: HTMLInputElement | HTMLTextAreaElement): boolean {
    const empty = field.value.trim() === '';
    if (empty) field.setAttribute('aria-invalid', 'true');
    return empty;
}

/** Marks a form field as wrong (or right again), tying it to the line that says why. */
export function markInvalid(field: HTMLElement, line: ResultLine, invalid: boolean): void {
    if (invalid) {
        field.setAttribute('aria-invalid', 'true');
        field.setAttribute('aria-describedby', line.element.id);
    } else {
        field.removeAttribute('aria-invalid');
        if (field.getAttribute('aria-describedby') === line.element.id) field.removeAttribute('aria-describedby');
    }
}

/** Runs a button's action: the button is off while it runs, and a failure is said on the status line. */
export async function runBusy(button: HTMLButtonElement, status: ViewStatus, action: () => unknown): Promise<void> {
    button.disabled = true;
    status.set('');
    try {
        await action();
    } catch (reason) {
        status.set(failureText(reason));
    } finally {
        button.disabled = false;
    }
}
