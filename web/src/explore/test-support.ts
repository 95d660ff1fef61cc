// Shared fixtures for the Explore tests: executions, a recording fake of the bridge, and DOM lookups.
import { vi } from 'vitest';
import { CommandFailure } from '../bridge';
import type { ParsedReply } from '../next-choices';
import type { Execution, ExploreContext, ExploreSource, Invoke } from './types';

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

/** A command failure as the bridge delivers it. */
export function rejection(message: string): Promise<never> {
    return Promise.reject(new CommandFailure(message, 'failed'));
}

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
    invoke: Invoke;
    calls: { command: string; args: Record<string, unknown> }[];
}

/** Answers each command with its handler's value (a thrown value rejects); unknown commands reject. */
export function fakeBridge(handlers: Record<string, Handler> = {}): FakeBridge {
    const calls: FakeBridge['calls'] = [];
    const invoke: Invoke = async (command, args = {}) => {
        calls.push({ command, args });
        await Promise.resolve();
        const handler = handlers[command];
        if (handler === undefined) return rejection(`Unexpected ${command}`);
        return handler(args);
    };
    return { invoke, calls };
}

export function exploreContext(overrides: Partial<ExploreContext> = {}): ExploreContext {
    return {
        connected: true,
        executions: [],
        invoke: fakeBridge().invoke,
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

export interface Deferred<T> {
    promise: Promise<T>;
    resolve: (value: T) => void;
    reject: (reason: unknown) => void;
}

export function deferred<T>(): Deferred<T> {
    let resolve: (value: T) => void = () => undefined;
    let reject: (reason: unknown) => void = () => undefined;
    const promise = new Promise<T>((yes, no) => {
        resolve = yes;
        reject = no;
    });
    return { promise, resolve, reject };
}

export function choose(list: HTMLSelectElement, value: string): void {
    list.value = value;
    list.dispatchEvent(new Event('change', { bubbles: true }));
}
