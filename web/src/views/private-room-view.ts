// The Private Room view: drawn afresh on each render.
import { DisposableList } from '../lifetime';
import { buildPrivateRoomView } from './private-room';
import type { Frame, View } from './registry';

export { clearPrivateRoomMemory } from './private-room';

export interface PrivateRoomViewOptions {
    readonly frame: Frame;
}

/** Whatever arrives for an earlier drawing, or once the view is gone, is dropped. */
export class PrivateRoomView implements View {
    readonly #container: HTMLElement;
    readonly #frame: Frame;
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
            onExpired: this.#frame.sessionExpired,
        });
        state.roomDraftHandoff = null;
    }

    dispose(): void {
        this.#drawing.dispose();
        // The open room's event stream ends with the view.
        this.#frame.bridge.invoke('stop_crew_events').catch(() => undefined);
        this.#container.replaceChildren();
    }
}
