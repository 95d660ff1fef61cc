// What the Private Room keeps in memory between its drawings; the view holds it for the page, and a lock
// forgets it. Unsent composer text is also kept on the device, so a reload of the window does not lose it.
import { versionedKey } from '../device-storage';
import { StoredTexts } from '../typed-text';

export type OutgoingState = 'Sending' | 'Delivered' | 'Delivery unconfirmed';

export interface Outgoing {
    readonly text: string;
    state: OutgoingState;
}

export const OUTGOING_LIMIT = 100;
export const UNSENT_TEXT_KEY = versionedKey('lumetra.crew.unsent', 1);

export function outgoingKey(room: string, requestId: string): string {
    return `${room}/${requestId}`;
}

export class RoomMemory {
    /** Unsent composer text per room key. */
    readonly drafts = new StoredTexts(UNSENT_TEXT_KEY);
    /** Messages this page sent, keyed by room key, "/" and request identity, oldest first. */
    readonly outgoing = new Map<string, Outgoing>();
    /** Text handed over from Explore that has not reached Quill's composer yet (the relay was away). */
    handoff: string | undefined;

    addOutgoing(key: string, message: Outgoing): void {
        const { outgoing } = this;
        outgoing.delete(key);
        outgoing.set(key, message);
        while (outgoing.size > OUTGOING_LIMIT) {
            const oldest = outgoing.keys().next();
            if (oldest.done === true) break;
            outgoing.delete(oldest.value);
        }
    }

    /** This room's outgoing messages with their request identities, oldest first. */
    roomOutgoing(room: string): [requestId: string, key: string, message: Outgoing][] {
        const prefix = `${room}/`;
        const found: [string, string, Outgoing][] = [];
        for (const [key, message] of this.outgoing) {
            if (key.startsWith(prefix)) found.push([key.slice(prefix.length), key, message]);
        }
        return found;
    }

    clear(): void {
        this.drafts.clear();
        this.outgoing.clear();
        this.handoff = undefined;
    }
}
