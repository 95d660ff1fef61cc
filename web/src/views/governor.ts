// The Governor view: built once per connection; a lock empties it.
import type { Bridge } from '../commands';
import { buildGovernor } from '../governor';
import type { View } from './registry';

export interface GovernorOptions {
    readonly bridge: Bridge;
}

export class GovernorView implements View {
    readonly #container: HTMLElement;

    constructor(container: HTMLElement, options: GovernorOptions) {
        this.#container = container;
        buildGovernor(container, { invoke: options.bridge.invoke });
    }

    update(): void {
        // Its sections hold their own state; nothing the frame holds changes them.
    }

    dispose(): void {
        this.#container.replaceChildren();
    }
}
