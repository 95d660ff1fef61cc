// The Explore view. For now it only marks its place; the guided menu is drawn here later, from the
// same options, without the shell changing.
import type { Bridge } from '../bridge';
import type { Execution } from '../collection';
import { el } from '../dom';
import type { ExploreSource } from '../state';

export interface ExploreOptions {
    connected: boolean;
    executions: readonly Execution[];
    bridge: Bridge;
    source: ExploreSource | null;
    /** Switches to the Private Room with a text proposed for its composer. */
    openPrivateRoom: (text: string) => void;
    /** Switches to the Lumetras view on one execution. */
    openRun: (execution: Execution) => void;
}

export const EXPLORE_HEADING = 'Explore';

export function buildExploreView(container: HTMLElement, options: ExploreOptions): void {
    const heading = el('h1', { text: EXPLORE_HEADING });
    const source = options.source === null ? [] : [el('p', { text: options.source.title || options.source.id })];
    container.replaceChildren(heading, ...source);
}
