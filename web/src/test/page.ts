import pageHtml from '../../index.html?raw';
import type { ShellOptions } from '../shell';
import { FakeBridge } from './fake-bridge';

/** The packaged page as the browser would parse it. */
export function parsePage(): Document {
    return new DOMParser().parseFromString(pageHtml, 'text/html');
}

/** Replaces the test document with a fresh copy of the packaged page (its script tag never runs here). */
export function loadPage(): void {
    const page = document.importNode(parsePage().documentElement, true);
    document.replaceChild(page, document.documentElement);
}

/** The page's element of this id; a missing one fails the test. */
export function byId(id: string): HTMLElement {
    const element = document.getElementById(id);
    if (element === null) throw new Error(`missing #${id}`);
    return element;
}

/** The page's button of this id. */
export function buttonById(id: string): HTMLButtonElement {
    return byId(id) as HTMLButtonElement;
}

/** A desktop page's shell options that answer every command with null and never wait. */
export function quietShellOptions(more: Partial<ShellOptions> = {}): ShellOptions {
    return {
        document,
        bridge: new FakeBridge(),
        touch: false,
        requestedView: null,
        wait: () => Promise.resolve(),
        readMethods: () => Promise.resolve({ slots: [] }),
        ...more,
    };
}
