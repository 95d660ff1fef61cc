// The Governor view: built once per connection by the shell, which empties it on lock.
import type { Bridge } from '../bridge';
import { buildGovernor } from '../governor';

export interface GovernorOptions {
    bridge: Bridge;
}

export function buildGovernorView(container: HTMLElement, options: GovernorOptions): void {
    buildGovernor(container, { invoke: (command, args) => options.bridge.invoke(command, args) });
}
