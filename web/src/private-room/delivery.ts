// The pending delivery of a room: kept on the device from before the first send until it is settled.

import { readStored, removeStored, writeStored } from './storage';

export interface PendingDelivery {
    readonly id: string;
    readonly text?: string;
}

export const DELIVERY_KEY_PREFIX = 'lumetra-private-room-delivery/1/';

export function deliveryKey(room: string): string {
    return DELIVERY_KEY_PREFIX + room;
}

export function readPending(room: string): PendingDelivery | undefined {
    const stored = readStored(deliveryKey(room));
    if (stored === null || stored === '') return undefined;
    // A bare identity (no text) is accepted too.
    if (!stored.startsWith('{')) return { id: stored };
    try {
        const value = JSON.parse(stored) as unknown;
        if (typeof value !== 'object' || value === null) return undefined;
        const { id, text } = value as Record<string, unknown>;
        if (typeof id !== 'string' || id === '') return undefined;
        return typeof text === 'string' ? { id, text } : { id };
    } catch {
        return undefined;
    }
}

export function storePending(room: string, pending: PendingDelivery): boolean {
    return writeStored(deliveryKey(room), JSON.stringify({ id: pending.id, text: pending.text }));
}

export function removePending(room: string): void {
    removeStored(deliveryKey(room));
}

/** A random version-4 UUID in lowercase 8-4-4-4-12 form. */
export function newRequestId(): string {
    const bytes = crypto.getRandomValues(new Uint8Array(16));
    bytes[6] = ((bytes[6] ?? 0) & 0x0f) | 0x40;
    bytes[8] = ((bytes[8] ?? 0) & 0x3f) | 0x80;
    const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
    return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}
