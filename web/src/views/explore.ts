// The Explore view: the frame's state handed to the guided menu, the composer and the image commission.
import { ExploreView } from '../explore';
import type { ExploreContext } from '../explore/types';
import type { Frame, View } from './registry';

export interface ExploreOptions {
    readonly frame: Frame;
}

/** Draws the home page afresh on each step the user takes; a data refresh keeps the page the user is in. */
export class ExploreFrameView implements View {
    readonly #container: HTMLElement;
    readonly #frame: Frame;
    #shown: ExploreView | undefined;

    constructor(container: HTMLElement, { frame }: ExploreOptions) {
        this.#container = container;
        this.#frame = frame;
    }

    /**
     * Only device storage carries anything over from the last draw. With `keepPage` (a data refresh) a sub-page
     * stays untouched while its data is updated, and the home page is redrawn with the keyboard where it was.
     */
    update(keepPage: boolean): void {
        const frame = this.#frame;
        const { state } = frame;
        const context: ExploreContext = {
            connected: state.connected,
            executions: state.executions,
            invoke: frame.bridge.invoke,
            exploreSource: state.exploreSource ?? undefined,
            openRoom: (text) => {
                frame.open('private-room', { draft: text });
            },
            openRun: (execution) => {
                frame.open('research', { execution });
            },
        };
        const shown = this.#shown;
        if (keepPage && shown?.canKeep(context) === true) {
            shown.update(context);
            return;
        }
        shown?.dispose();
        this.#shown = new ExploreView(this.#container, context);
        this.#shown.home();
    }

    dispose(): void {
        this.#shown?.dispose();
        this.#shown = undefined;
    }
}
