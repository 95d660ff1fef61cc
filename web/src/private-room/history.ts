// Rooms, history items and the device cache of published history.

import { readJson, readText, versionedKey, writeText } from '../device-storage';
import { isRecord } from '../service-value';

/** A roster row as received; the view reads these three members. */
export type RoomRow = Readonly<Record<string, unknown>> & {
    readonly name: string;
    readonly agentId: string;
    readonly nativeSessionId: string;
};

/** A history item as the relay sends it; only a few members are read. */
export type HistoryItem = Readonly<Record<string, unknown>>;

export interface CacheEntry {
    readonly room: RoomRow;
    readonly messages: readonly HistoryItem[];
}

export const HISTORY_CACHE_KEY = versionedKey('lumetra-crew-history', 1);
export const CACHE_MESSAGE_LIMIT = 160;
export const CACHE_CHARACTER_LIMIT = 160_000;
/** Rooms kept behind the one being saved. */
export const CACHE_OTHER_ROOMS = 7;
export const MERGED_HISTORY_LIMIT = 160;

/** A roster row the view can use, or undefined for one without a usable identity. */
export function asRoomRow(value: unknown): RoomRow | undefined {
    if (!isRecord(value)) return undefined;
    const { name, agentId, nativeSessionId } = value;
    if (typeof agentId !== 'string' || typeof nativeSessionId !== 'string') return undefined;
    return { ...value, name: typeof name === 'string' ? name : agentId, agentId, nativeSessionId };
}

export function roomKey(room: Pick<RoomRow, 'agentId' | 'nativeSessionId'>): string {
    return `${room.agentId}:${room.nativeSessionId}`;
}

export function itemRole(item: HistoryItem): string {
    const role = item.role;
    if (typeof role === 'string') return role;
    return item.mine === true ? 'user' : 'assistant';
}

export function isUserItem(item: HistoryItem): boolean {
    return itemRole(item) === 'user';
}

export function itemText(item: HistoryItem): string {
    return typeof item.text === 'string' ? item.text : '';
}

export function createdAt(item: HistoryItem): number {
    const value = item.created_at;
    return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

function identityText(value: unknown): string | undefined {
    if (typeof value === 'string') return value;
    if (typeof value === 'number') return String(value);
    return undefined;
}

/** The item's request identity: the first of `request_id`, `request`, `id` that is present. */
export function requestIdentity(item: HistoryItem): string | undefined {
    return identityText(item.request_id) ?? identityText(item.request) ?? identityText(item.id);
}

export function messageKey(item: HistoryItem): string | undefined {
    const identity = requestIdentity(item);
    return identity === undefined ? undefined : `${itemRole(item)}:${identity}`;
}

/** The identity a message was sent under, as the page created it (lower case). */
export function sendingIdentity(item: HistoryItem): string | undefined {
    return (identityText(item.request_id) ?? identityText(item.id))?.toLowerCase();
}

/**
 * Folds a history reply into what the room holds: same key replaces, oldest first, newest kept.
 * Items without a key are told apart by their whole content, so a re-read does not repeat them.
 */
export function mergeHistory(current: readonly HistoryItem[], incoming: readonly HistoryItem[]): HistoryItem[] {
    const byKey = new Map<string, HistoryItem>();
    const identityOf = (item: HistoryItem): string => {
        const key = messageKey(item);
        return key === undefined ? `content:${JSON.stringify(item)}` : `key:${key}`;
    };
    for (const item of current) byKey.set(identityOf(item), item);
    for (const item of incoming) {
        if (isRecord(item)) byKey.set(identityOf(item), item);
    }
    // Array sort is stable, so items of equal time keep their arrival order.
    const sorted = [...byKey.values()].sort((a, b) => createdAt(a) - createdAt(b));
    return sorted.slice(-MERGED_HISTORY_LIMIT);
}

/** The newest messages that fit the per-room cache limits, oldest first. */
export function trimForCache(messages: readonly HistoryItem[]): HistoryItem[] {
    const kept: HistoryItem[] = [];
    let characters = 0;
    for (let index = messages.length - 1; index >= 0 && kept.length < CACHE_MESSAGE_LIMIT; index--) {
        const message = messages[index];
        if (message === undefined) break;
        characters += JSON.stringify(message).length;
        if (characters > CACHE_CHARACTER_LIMIT) break;
        kept.push(message);
    }
    return kept.reverse();
}

export function readHistoryCache(): CacheEntry[] {
    const stored = readJson(HISTORY_CACHE_KEY);
    if (!Array.isArray(stored)) return [];
    const entries: CacheEntry[] = [];
    for (const value of stored) {
        if (!isRecord(value) || !Array.isArray(value.messages)) continue;
        const room = asRoomRow(value.room);
        if (room === undefined) continue;
        entries.push({ room, messages: value.messages.filter(isRecord) });
    }
    return entries;
}

export function cachedMessages(key: string): readonly HistoryItem[] {
    return readHistoryCache().find((entry) => roomKey(entry.room) === key)?.messages ?? [];
}

/** Puts this room's history first in the cache, behind it at most seven other rooms. */
export function saveRoomHistory(room: RoomRow, messages: readonly HistoryItem[]): void {
    const key = roomKey(room);
    const others = readHistoryCache().filter((entry) => roomKey(entry.room) !== key);
    const entries: CacheEntry[] = [{ room, messages: trimForCache(messages) }, ...others.slice(0, CACHE_OTHER_ROOMS)];
    const text = JSON.stringify(entries);
    if (readText(HISTORY_CACHE_KEY) !== text) writeText(HISTORY_CACHE_KEY, text);
}
