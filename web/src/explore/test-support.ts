// Shared fixtures for the Explore tests: the view's context, its container and its cards.
import { vi } from 'vitest';
import type { Execution } from '../commands';
import { execution } from '../test/fixtures';
import type { ParsedReply } from '../next-choices';
import { FakeBridge } from '../test/fake-bridge';
import { buttonLabel } from '../test/dom';
import type { ExploreContext, ExploreSource } from './types';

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

export function cardLabels(container: HTMLElement): string[] {
    return Array.from(container.querySelectorAll<HTMLButtonElement>('.matrix-grid > button')).map(buttonLabel);
}

export function heading(container: HTMLElement): string {
    return container.querySelector('h1')?.textContent ?? '';
}

export function setClipboard(writeText: (text: string) => Promise<void>): void {
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
}

export function failStorageWrites(): void {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
        throw new DOMException('Quota exceeded', 'QuotaExceededError');
    });
}
