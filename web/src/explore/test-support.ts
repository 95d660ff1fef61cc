// Shared fixtures for the Explore tests: executions, the view's context and DOM lookups.
import { vi } from 'vitest';
import type { Execution } from '../commands';
import type { ParsedReply } from '../next-choices';
import { FakeBridge } from '../test/fake-bridge';
import type { ExploreContext, ExploreSource } from './types';

export function execution(overrides: Partial<Execution> = {}): Execution {
    return {
        id: 'exec-1',
        sessionId: 'space-1',
        turnId: 'turn-1',
        accountId: 'acct-1',
        title: 'Battery supply',
        status: 'completed',
        question: '',
        categories: [],
        report: '',
        artifact: null,
        ...overrides,
    };
}

export function exploreSource(overrides: Partial<Execution> = {}, reply: Partial<ParsedReply> = {}): ExploreSource {
    return { ...execution(overrides), reply: { text: 'The reply.', choices: [], truncated: false, ...reply } };
}

export function exploreContext(overrides: Partial<ExploreContext> = {}): ExploreContext {
    return {
        connected: true,
        executions: [],
        invoke: new FakeBridge({}, 'refuse').invoke,
        exploreSource: undefined,
        openRoom: vi.fn(),
        openRun: vi.fn(),
        ...overrides,
    };
}

/** The Explore container, attached so that pages can tell whether they are still shown. */
export function mountContainer(): HTMLElement {
    document.body.replaceChildren();
    const container = document.createElement('section');
    container.id = 'matrix';
    document.body.append(container);
    return container;
}

/** Lets pending promise callbacks and one timer turn run. */
export async function settle(): Promise<void> {
    await new Promise((resolve) => setTimeout(resolve, 0));
}

/** A card's bold label, or a plain button's text. */
function buttonLabel(button: HTMLButtonElement): string {
    return button.querySelector('strong')?.textContent ?? button.textContent;
}

export function buttons(root: ParentNode): HTMLButtonElement[] {
    return Array.from(root.querySelectorAll('button'));
}

export function buttonLabels(root: ParentNode): string[] {
    return buttons(root).map(buttonLabel);
}

export function cardLabels(container: HTMLElement): string[] {
    return Array.from(container.querySelectorAll<HTMLButtonElement>('.matrix-grid > button')).map(buttonLabel);
}

export function button(root: ParentNode, label: string): HTMLButtonElement {
    const found = buttons(root).find((candidate) => buttonLabel(candidate) === label);
    if (found === undefined) throw new Error(`No button ${label} among ${buttonLabels(root).join(' | ')}`);
    return found;
}

export function press(root: ParentNode, label: string): void {
    button(root, label).click();
}

export function heading(container: HTMLElement): string {
    return container.querySelector('h1')?.textContent ?? '';
}

export function field<T extends Element>(root: ParentNode, selector: string, type: abstract new () => T): T {
    const found = root.querySelector(selector);
    if (!(found instanceof type)) throw new Error(`No ${selector}`);
    return found;
}

export function typeInto(element: HTMLInputElement | HTMLTextAreaElement, value: string): void {
    element.value = value;
    element.dispatchEvent(new Event('input', { bubbles: true }));
}

/** The control inside the label whose own text is `text`. */
export function labelledControl<T extends Element>(root: ParentNode, text: string, type: abstract new () => T): T {
    const label = Array.from(root.querySelectorAll('label')).find(
        (candidate) => candidate.querySelector('span')?.textContent === text,
    );
    const control = label?.querySelector('input, textarea, select');
    if (!(control instanceof type)) throw new Error(`No field labelled ${text}`);
    return control;
}

export function setClipboard(writeText: (text: string) => Promise<void>): void {
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
}

export function failStorageWrites(): void {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
        throw new DOMException('Quota exceeded', 'QuotaExceededError');
    });
}

export function choose(list: HTMLSelectElement, value: string): void {
    list.value = value;
    list.dispatchEvent(new Event('change', { bubbles: true }));
}
