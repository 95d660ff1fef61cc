// The Governor view. For now it only marks its place; it is filled in here later, from the same options,
// without the shell changing. The shell builds it once per connection and empties it on lock.
import type { Bridge } from '../bridge';
import { el } from '../dom';

export interface GovernorOptions {
    bridge: Bridge;
}

export const GOVERNOR_HEADING = 'Governor';

// The options are what the finished view will use; the placeholder needs none of them yet.
// eslint-disable-next-line @typescript-eslint/no-unused-vars
export function buildGovernorView(container: HTMLElement, options: GovernorOptions): void {
    container.replaceChildren(el('h1', { text: GOVERNOR_HEADING }));
}
