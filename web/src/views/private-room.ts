// The Private Room view. For now it only marks its place; the crew conversation is drawn here later,
// from the same options, without the shell changing.
import type { Bridge } from '../bridge';
import { el } from '../dom';

export interface PrivateRoomOptions {
    bridge: Bridge;
    /** Text to put in the composer, handed over from Explore. */
    proposedText: string | null;
    /** False once another view was drawn or the page was locked; late results must then drop themselves. */
    isCurrent: () => boolean;
    /** Locks the page when the relay says the session has expired. */
    onExpired: () => void;
}

export const PRIVATE_ROOM_HEADING = 'Private Room';

export function buildPrivateRoomView(container: HTMLElement, options: PrivateRoomOptions): void {
    const proposed = options.proposedText === null ? [] : [el('p', { text: options.proposedText })];
    container.replaceChildren(el('h1', { text: PRIVATE_ROOM_HEADING }), ...proposed);
}

/** Forgets the drafts and unsent messages kept in memory; a lock must leave nothing of them behind. */
export function clearPrivateRoomMemory(): void {
    // Nothing is kept yet.
}
