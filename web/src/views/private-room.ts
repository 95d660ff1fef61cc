// The Private Room view: the shell's options handed to the crew conversation.
import type { Bridge } from '../commands';
import { clearRoomMemory, renderPrivateRoom } from '../private-room';

export interface PrivateRoomOptions {
    bridge: Bridge;
    /** Text to put in the composer, handed over from Explore. */
    proposedText: string | null;
    /** False once another view was drawn or the page was locked; late results must then drop themselves. */
    isCurrent: () => boolean;
    /** Locks the page when the relay says the session has expired. */
    onExpired: () => void;
}

export function buildPrivateRoomView(container: HTMLElement, options: PrivateRoomOptions): void {
    renderPrivateRoom(container, {
        invoke: options.bridge.invoke,
        createChannel: options.bridge.createChannel,
        proposedText: options.proposedText ?? undefined,
        isCurrent: options.isCurrent,
        onExpired: options.onExpired,
    });
}

/** Forgets the drafts and unsent messages kept in memory; a lock must leave nothing of them behind. */
export function clearPrivateRoomMemory(): void {
    clearRoomMemory();
}
