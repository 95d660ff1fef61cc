import { afterEach, describe, expect, it, vi } from 'vitest';

import {
    CACHE_CHARACTER_LIMIT,
    HISTORY_CACHE_KEY,
    mergeHistory,
    messageKey,
    readHistoryCache,
    roomKey,
    saveRoomHistory,
    sendingIdentity,
    trimForCache,
    type HistoryItem,
    type RoomRow,
} from './history';

const SESSION = '0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9';

function room(agentId: string, name = agentId): RoomRow {
    return { name, agentId, nativeSessionId: SESSION };
}

function message(n: number, extra: Record<string, unknown> = {}): HistoryItem {
    return {
        role: n % 2 === 0 ? 'user' : 'assistant',
        request_id: `r${String(n)}`,
        text: `m${String(n)}`,
        created_at: n,
        ...extra,
    };
}

afterEach(() => {
    localStorage.clear();
});

describe('message identity', () => {
    it.each<[string, HistoryItem, string | undefined, string | undefined]>([
        ['role and request_id', { role: 'assistant', request_id: 'AB', request: 'x', id: 'y' }, 'assistant:AB', 'ab'],
        ['request before id', { role: 'user', request: 'R1', id: 'I1' }, 'user:R1', 'i1'],
        ['id alone', { role: 'user', id: 'I1' }, 'user:I1', 'i1'],
        ['mine without role', { mine: true, request_id: 'q' }, 'user:q', 'q'],
        ['not mine without role', { mine: false, id: 'q' }, 'assistant:q', 'q'],
        ['role wins over mine', { role: 'assistant', mine: true, id: 'q' }, 'assistant:q', 'q'],
        ['no identity', { role: 'user', text: 'hello' }, undefined, undefined],
        ['null request_id falls through', { role: 'user', request_id: null, id: 'Z' }, 'user:Z', 'z'],
    ])('%s', (_name, item, key, sending) => {
        expect(messageKey(item)).toBe(key);
        expect(sendingIdentity(item)).toBe(sending);
    });
});

describe('history merging', () => {
    it('replaces items of the same key and orders by creation time, missing time first', () => {
        const merged = mergeHistory(
            [message(2), message(1, { text: 'old' })],
            [message(1, { text: 'new' }), { role: 'assistant', id: 'untimed', text: 'first' }],
        );

        expect(merged.map((item) => item.text)).toEqual(['first', 'new', 'm2']);
    });

    it('keeps user and assistant items with the same identity apart', () => {
        const merged = mergeHistory(
            [],
            [
                { role: 'user', id: 'a', text: 'q' },
                { role: 'assistant', id: 'a', text: 'r' },
            ],
        );

        expect(merged).toHaveLength(2);
    });

    it('keeps the newest 160', () => {
        const merged = mergeHistory(
            [],
            Array.from({ length: 200 }, (_, n) => message(n)),
        );

        expect(merged).toHaveLength(160);
        expect(merged[0]?.text).toBe('m40');
        expect(merged.at(-1)?.text).toBe('m199');
    });

    it('does not repeat an item without identity on every re-read', () => {
        const keyless = { role: 'assistant', text: 'hello', created_at: 5 };
        const once = mergeHistory([], [keyless]);

        expect(mergeHistory(once, [{ ...keyless }])).toHaveLength(1);
    });
});

describe('history cache', () => {
    it('keeps 160 of 200 messages', () => {
        const kept = trimForCache(Array.from({ length: 200 }, (_, n) => message(n)));

        expect(kept).toHaveLength(160);
        expect(kept[0]?.text).toBe('m40');
    });

    it('leaves out the message that would pass the character budget and everything older', () => {
        const newest = message(3);
        const budgetLeft = CACHE_CHARACTER_LIMIT - JSON.stringify(newest).length;
        const filler = { role: 'user', id: 'f', text: '' };
        const exact = { ...filler, text: 'x'.repeat(budgetLeft - JSON.stringify(filler).length) };

        expect(trimForCache([message(1), exact, newest])).toEqual([exact, newest]);
        expect(trimForCache([message(1), { ...exact, text: `${exact.text}x` }, newest])).toEqual([newest]);
    });

    it('stores an empty list for a room whose newest message alone is too long', () => {
        saveRoomHistory(room('mica'), [message(1), message(2, { text: 'x'.repeat(CACHE_CHARACTER_LIMIT) })]);

        expect(readHistoryCache()).toEqual([{ room: room('mica'), messages: [] }]);
    });

    it('puts the saved room first and drops the oldest room beyond eight', () => {
        for (let n = 1; n <= 9; n++) saveRoomHistory(room(`agent${String(n)}`), [message(n)]);

        const agents = readHistoryCache().map((entry) => entry.room.agentId);
        expect(agents).toEqual(['agent9', 'agent8', 'agent7', 'agent6', 'agent5', 'agent4', 'agent3', 'agent2']);

        saveRoomHistory(room('agent4'), [message(4), message(5)]);
        const again = readHistoryCache();
        expect(again.map((entry) => entry.room.agentId).slice(0, 3)).toEqual(['agent4', 'agent9', 'agent8']);
        expect(again).toHaveLength(8);
    });

    it('keeps the room row as received and rewrites only on change', () => {
        const row = { ...room('delta', 'Quill'), extra: 7 };
        saveRoomHistory(row, [message(1)]);
        const setItem = vi.spyOn(Storage.prototype, 'setItem');

        saveRoomHistory(row, [message(1)]);

        expect(setItem).not.toHaveBeenCalled();
        expect(readHistoryCache()[0]?.room).toEqual(row);
        expect(roomKey(row)).toBe(`delta:${SESSION}`);
    });

    it('reads an unreadable or foreign value as empty', () => {
        for (const value of ['not json', '{"room":1}', '[{"room":{"agentId":1},"messages":[]}]']) {
            localStorage.setItem(HISTORY_CACHE_KEY, value);
            expect(readHistoryCache()).toEqual([]);
        }
    });
});
