// What the Private Room keeps in memory across renders; a lock forgets it.

export type OutgoingState = 'Sending' | 'Delivered' | 'Delivery unconfirmed';

export interface Outgoing {
    readonly text: string;
    state: OutgoingState;
}

export const OUTGOING_LIMIT = 100;

/** Unsent composer text per room key. */
export const drafts = new Map<string, string>();

/** Messages this page sent, keyed by room key, "/" and request identity, oldest first. */
export const outgoing = new Map<string, Outgoing>();

export function outgoingKey(room: string, requestId: string): string {
    return `${room}/${requestId}`;
}

export function addOutgoing(key: string, message: Outgoing): void {
    outgoing.delete(key);
    outgoing.set(key, message);
    while (outgoing.size > OUTGOING_LIMIT) {
        const oldest = outgoing.keys().next();
        if (oldest.done === true) break;
        outgoing.delete(oldest.value);
    }
}

/** This room's outgoing messages with their request identities, oldest first. */
export function roomOutgoing(room: string): [requestId: string, key: string, message: Outgoing][] {
    const prefix = `${room}/`;
    const found: [string, string, Outgoing][] = [];
    for (const [key, message] of outgoing) {
        if (key.startsWith(prefix)) found.push([key.slice(prefix.length), key, message]);
    }
    return found;
}

/** Text handed over from Explore that has not reached Quill's composer yet (the relay was away). */
export const handoff: { text: string | undefined } = { text: undefined };

export function clearRoomMemory(): void {
    drafts.clear();
    outgoing.clear();
    handoff.text = undefined;
}
