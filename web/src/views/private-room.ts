// The Private Room's code as the frame's view reaches it: the crew conversation, and its memory.
import type { Bridge } from '../commands';
import { type RoomMemory, renderPrivateRoom } from '../private-room';

export interface PrivateRoomOptions {
    bridge: Bridge;
    /** Text to put in the composer, handed over from Explore. */
    proposedText: string | null;
    /** Aborts once the drawing is gone (drawn again, left or locked); late results are then dropped. */
    signal: AbortSignal;
    /** Drafts, sent messages and a hand-over kept across drawings. */
    memory: RoomMemory;
    /** Locks the page when the relay says the session has expired. */
    onExpired: () => void;
}

export function buildPrivateRoomView(container: HTMLElement, options: PrivateRoomOptions): void {
    renderPrivateRoom(container, {
        invoke: options.bridge.invoke,
        createChannel: options.bridge.createChannel,
        proposedText: options.proposedText ?? undefined,
        signal: options.signal,
        memory: options.memory,
        onExpired: options.onExpired,
    });
}

/** Forgets the drafts and unsent messages kept in memory; a lock must leave nothing of them behind. */
export function clearPrivateRoomMemory(memory: RoomMemory): void {
    memory.clear();
}
