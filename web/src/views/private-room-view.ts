// The Private Room view: kept for the page with what it holds in memory, drawn afresh on each render.
import { DisposableList } from '../lifetime';
import { RoomMemory } from '../private-room';
import { buildPrivateRoomView, clearPrivateRoomMemory } from './private-room';
import type { Frame, View } from './registry';

export interface PrivateRoomViewOptions {
    readonly frame: Frame;
}

/** Whatever arrives for an earlier drawing, or once the view is left, is dropped. */
export class PrivateRoomView implements View {
    readonly #container: HTMLElement;
    readonly #frame: Frame;
    /** Drafts and unsent messages survive leaving the view; a lock forgets them. */
    readonly #memory = new RoomMemory();
    /** The current drawing. */
    readonly #drawing = new DisposableList();

    constructor(container: HTMLElement, { frame }: PrivateRoomViewOptions) {
        this.#container = container;
        this.#frame = frame;
    }

    update(): void {
        this.#drawing.dispose();
        const { signal } = this.#drawing;
        const { state, bridge } = this.#frame;
        buildPrivateRoomView(this.#container, {
            bridge,
            proposedText: state.roomDraftHandoff,
            signal,
            memory: this.#memory,
            onExpired: this.#frame.sessionExpired,
        });
        state.roomDraftHandoff = null;
    }

    leave(): void {
        this.#drawing.dispose();
        // The open room's event stream ends with the view.
        this.#frame.bridge.invoke('stop_crew_events').catch(() => undefined);
        this.#container.replaceChildren();
    }

    /** A lock must leave nothing of the drafts and unsent messages behind. */
    forget(): void {
        clearPrivateRoomMemory(this.#memory);
    }

    dispose(): void {
        this.leave();
    }
}
