// The Governor view: built once per connection by the shell, which empties it on lock.
import type { Bridge } from '../commands';
import { buildGovernor } from '../governor';

export interface GovernorOptions {
    bridge: Bridge;
}

export function buildGovernorView(container: HTMLElement, options: GovernorOptions): void {
    buildGovernor(container, { invoke: options.bridge.invoke });
}
