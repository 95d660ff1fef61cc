// The pending delivery of a room: kept on the device from before the first send until it is settled.

import { readText, remove, versionedKey, writeText } from '../device-storage';
import { isRecord } from '../service-value';

export interface PendingDelivery {
    readonly id: string;
    readonly text?: string;
}

export const DELIVERY_KEY_PREFIX = `${versionedKey('lumetra-private-room-delivery', 1)}/`;

export function deliveryKey(room: string): string {
    return DELIVERY_KEY_PREFIX + room;
}

export function readPending(room: string): PendingDelivery | undefined {
    const stored = readText(deliveryKey(room));
    if (stored === undefined || stored === '') return undefined;
    // A bare identity (no text) is accepted too.
    if (!stored.startsWith('{')) return { id: stored };
    try {
        const value = JSON.parse(stored) as unknown;
        if (!isRecord(value)) return undefined;
        const { id, text } = value;
        if (typeof id !== 'string' || id === '') return undefined;
        return typeof text === 'string' ? { id, text } : { id };
    } catch {
        return undefined;
    }
}

export function storePending(room: string, pending: PendingDelivery): boolean {
    return writeText(deliveryKey(room), JSON.stringify({ id: pending.id, text: pending.text }));
}

export function removePending(room: string): void {
    remove(deliveryKey(room));
}
