// The Explore view: the shell's options handed to the guided menu, the composer and the image commission.
import type { Bridge, Execution } from '../commands';
import { type ExploreSource, renderExplore } from '../explore';

export interface ExploreOptions {
    /** A data refresh: a sub-page the user is on stays as it is and only Explore's data is updated. */
    keepPage?: boolean;
    connected: boolean;
    executions: readonly Execution[];
    bridge: Bridge;
    source: ExploreSource | null;
    /** Switches to the Private Room with a text proposed for its composer. */
    openPrivateRoom: (text: string) => void;
    /** Switches to the Lumetras view on one execution. */
    openRun: (execution: Execution) => void;
}

export function buildExploreView(container: HTMLElement, options: ExploreOptions): void {
    renderExplore(
        container,
        {
            connected: options.connected,
            executions: options.executions,
            invoke: options.bridge.invoke,
            exploreSource: options.source ?? undefined,
            openRoom: options.openPrivateRoom,
            openRun: options.openRun,
        },
        options.keepPage === true,
    );
}
