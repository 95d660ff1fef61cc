import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { el } from '../dom';
import { Deferred, FakeBridge, type FakeChannel, failure, type Call, type Scripts } from '../test/fake-bridge';
import { deliveryKey } from './delivery';
import { focusRequestedRoom } from './focus';
import { HISTORY_CACHE_KEY, roomKey, type HistoryItem } from './history';
import {
    CREW_KEY,
    FOCUS_KEY,
    QUILL_UNAVAILABLE,
    RoomMemory,
    renderPrivateRoom,
    type PrivateRoomContext,
} from './index';
import {
    CHECK_PREVIOUS,
    DELIVERED_WAITING,
    BOTH_KEPT,
    NOT_RETAINED,
    RECONNECTING,
    REFUSED,
    UNCONFIRMED_ANSWER,
    UNCONFIRMED_FAILURE,
} from './room';
import { button, settle } from '../test/dom';

const MICA = { name: 'Mica', agentId: 'mica', nativeSessionId: '11111111-1111-4111-8111-111111111111' };
const QUILL = { name: 'Quill', agentId: 'delta', nativeSessionId: '22222222-2222-4222-8222-222222222222' };
const AURELIAN = { name: 'Aurelian', agentId: 'aurelian', nativeSessionId: '33333333-3333-4333-8333-333333333333' };
const SCOUT = { name: 'Scout', agentId: 'scout', nativeSessionId: '44444444-4444-4444-8444-444444444444' };
const ROSTER = [SCOUT, MICA, QUILL, AURELIAN];
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

interface Mounted {
    container: HTMLElement;
    calls: Call[];
    /** The channels the view made, oldest first. */
    channels: FakeChannel[];
    expired: ReturnType<typeof vi.fn>;
    context: PrivateRoomContext;
    leave: () => void;
}

const mounted: Mounted[] = [];
/** The view's memory, kept across the drawings of one test as the view keeps it for the page. */
const memory = new RoomMemory();

function mount(scripts: Scripts = {}, proposedText?: string): Mounted {
    const container = el('section', { id: 'crew-rooms' });
    document.body.append(container);
    const drawing = new AbortController();
    const expired = vi.fn();
    const bridge = new FakeBridge({ crew_rooms: () => ROSTER, crew_history: () => [], ...scripts }, 'stay open');
    const context: PrivateRoomContext = {
        invoke: bridge.invoke,
        createChannel: bridge.createChannel,
        proposedText,
        signal: drawing.signal,
        memory,
        onExpired: expired,
    };
    renderPrivateRoom(container, context);
    const view = {
        container,
        calls: bridge.calls,
        channels: bridge.channels,
        expired,
        context,
        leave: () => {
            drawing.abort();
        },
    };
    mounted.push(view);
    return view;
}

function composer(container: HTMLElement): HTMLTextAreaElement {
    const found = container.querySelector('textarea');
    if (found === null) throw new Error('no composer');
    return found;
}

function type(container: HTMLElement, text: string): void {
    const area = composer(container);
    area.value = text;
    area.dispatchEvent(new Event('input'));
}

function roomStatus(container: HTMLElement): string {
    return container.querySelector('.room-status')?.textContent ?? '';
}

function labels(container: HTMLElement): string[] {
    return [...container.querySelectorAll('.room .shared-chat-label')].map((node) => node.textContent);
}

function gridLabels(container: HTMLElement): string[] {
    return [...container.querySelectorAll('.matrix-grid button')].map((node) => node.textContent);
}

function calledWith(calls: Call[], command: string): Call[] {
    return calls.filter((call) => call.command === command);
}

function storedPending(room = QUILL): unknown {
    const text = localStorage.getItem(deliveryKey(roomKey(room)));
    return text === null ? null : (JSON.parse(text) as unknown);
}

beforeEach(() => {
    localStorage.clear();
    memory.clear();
});

afterEach(() => {
    for (const view of mounted.splice(0)) view.leave();
    document.body.replaceChildren();
    vi.useRealTimers();
});

describe('crew row', () => {
    it('falls back to the default agents in their order and offers the rest', async () => {
        const { container } = mount();
        await settle();

        expect(gridLabels(container)).toEqual(['Mica', 'Quill', 'Aurelian']);
        expect(JSON.parse(localStorage.getItem(CREW_KEY) ?? '')).toEqual([MICA, QUILL, AURELIAN].map(roomKey));
        const choices = container.querySelector<HTMLSelectElement>('select[aria-label="Crew member to add"]');
        expect([...(choices?.options ?? [])].map((option) => option.value)).toEqual([roomKey(SCOUT)]);
        // Without a remembered room, Quill's room opens.
        expect(container.querySelector('.room h2')?.textContent).toBe('Quill');
        expect(button(container, 'Quill').getAttribute('aria-pressed')).toBe('true');
        expect(button(container, 'Mica').getAttribute('aria-pressed')).toBe('false');
    });

    it.each([
        ['names rooms that left the roster', [roomKey(SCOUT), 'gone:55555555-5555-4555-8555-555555555555'], ['Scout']],
        ['is empty', [], ['Mica', 'Quill', 'Aurelian']],
        ['is not a list', { scout: true }, ['Mica', 'Quill', 'Aurelian']],
    ])('shows roster rooms only when the stored crew %s', async (_name, stored, expected) => {
        localStorage.setItem(CREW_KEY, JSON.stringify(stored));
        const { container } = mount();
        await settle();

        expect(gridLabels(container)).toEqual(expected);
    });

    it('labels rooms that share a name with their agent ids', async () => {
        const twin = { ...MICA, name: 'Quill' };
        const { container } = mount({ crew_rooms: () => [twin, QUILL] });
        await settle();

        expect(gridLabels(container)).toEqual(['Quill · mica', 'Quill · delta']);
    });

    it('adds a crew member, keeps it and opens its room', async () => {
        const { container, calls } = mount();
        await settle();

        button(container, 'Add crew member').click();
        await settle();

        expect(gridLabels(container)).toEqual(['Scout', 'Mica', 'Quill', 'Aurelian']);
        expect(button(container, 'Scout').getAttribute('aria-pressed')).toBe('true');
        expect(button(container, 'Add crew member').disabled).toBe(true);
        expect(container.querySelector<HTMLSelectElement>('.add-crew select')?.disabled).toBe(true);
        expect(localStorage.getItem(FOCUS_KEY)).toBe(roomKey(SCOUT));
        expect(JSON.parse(localStorage.getItem(CREW_KEY) ?? '')).toContain(roomKey(SCOUT));
        expect(calledWith(calls, 'crew_history').at(-1)?.args).toEqual({
            agent: 'scout',
            session: SCOUT.nativeSessionId,
        });
    });

    it('opens the remembered room, but the hand-over to Quill wins', async () => {
        localStorage.setItem(FOCUS_KEY, roomKey(MICA));
        const plain = mount();
        await settle();
        expect(plain.container.querySelector('.room h2')?.textContent).toBe('Mica');
        expect(composer(plain.container).value).toBe('');

        const handed = mount({}, 'Review this result');
        await settle();
        expect(handed.container.querySelector('.room h2')?.textContent).toBe('Quill');
        expect(composer(handed.container).value).toBe('Review this result');
        expect(composer(handed.container).getAttribute('aria-label')).toBe('Message Quill');
    });

    it('opens the room its address names, and ignores a name that is no exact room', async () => {
        localStorage.setItem(FOCUS_KEY, roomKey(MICA));
        for (const search of [
            '?view=private-room&room=delta:BAD',
            '?view=private-room',
            '?room=-x:' + QUILL.nativeSessionId,
        ]) {
            focusRequestedRoom(search);
            expect(localStorage.getItem(FOCUS_KEY)).toBe(roomKey(MICA));
        }
        focusRequestedRoom(`?view=private-room&room=${roomKey(AURELIAN)}`);
        const { container } = mount();
        await settle();
        expect(container.querySelector('.room h2')?.textContent).toBe('Aurelian');
    });

    it('keeps an unsent draft across renders, and a proposed text below it', async () => {
        const first = mount();
        await settle();
        type(first.container, 'half a thought');
        first.leave();

        const second = mount({}, 'proposed');
        await settle();

        expect(composer(second.container).value).toBe('half a thought\n\nproposed');
        expect(roomStatus(second.container)).toBe(BOTH_KEPT);
        // Leaving and coming back keeps the joined text, not just the draft.
        second.leave();
        const third = mount();
        await settle();
        expect(composer(third.container).value).toBe('half a thought\n\nproposed');
    });

    it('adds Quill to a saved crew without Quill for a hand-over', async () => {
        localStorage.setItem(CREW_KEY, JSON.stringify([roomKey(MICA)]));
        const { container } = mount({}, 'Review this result');
        await settle();

        expect(gridLabels(container)).toEqual(['Mica', 'Quill']);
        expect(container.querySelector('.room h2')?.textContent).toBe('Quill');
        expect(composer(container).value).toBe('Review this result');
        expect(JSON.parse(localStorage.getItem(CREW_KEY) ?? '')).toEqual([roomKey(MICA), roomKey(QUILL)]);
    });

    it('keeps a hand-over on screen when the relay has no Quill room', async () => {
        const { container } = mount({ crew_rooms: () => [MICA] }, 'Review this result');
        await settle();

        expect(container.querySelector('.room-holder p')?.textContent).toBe(QUILL_UNAVAILABLE);
        const kept = container.querySelector<HTMLTextAreaElement>('textarea[aria-label="Text from Explore"]');
        expect([kept?.value, kept?.readOnly]).toEqual(['Review this result', true]);
    });

    it('keeps a hand-over made while the relay was away until Quill’s room opens', async () => {
        const away = mount({ crew_rooms: () => failure('Could not reach the crew relay.') }, 'Review this result');
        await settle();
        away.leave();

        const back = mount();
        await settle();

        expect(back.container.querySelector('.room h2')?.textContent).toBe('Quill');
        expect(composer(back.container).value).toBe('Review this result');
    });

    it('leaves the open room as it is when its button is pressed again', async () => {
        localStorage.setItem(FOCUS_KEY, roomKey(QUILL));
        const { container, calls } = mount();
        await settle();
        const room = container.querySelector('.room');

        button(container, 'Quill').click();
        await settle();

        expect(container.querySelector('.room')).toBe(room);
        expect(calledWith(calls, 'crew_history')).toHaveLength(1);
        expect(calledWith(calls, 'crew_events')).toHaveLength(1);
    });

    it('hands the keyboard to the button of the room just opened', async () => {
        localStorage.setItem(FOCUS_KEY, roomKey(QUILL));
        const { container } = mount();
        await settle();
        button(container, 'Mica').focus();

        button(container, 'Mica').click();
        await settle();

        expect(document.activeElement).toBe(button(container, 'Mica'));
        expect(button(container, 'Mica').getAttribute('aria-pressed')).toBe('true');
    });
});

describe('relay unavailable', () => {
    const cached: HistoryItem[] = [
        { role: 'user', request_id: 'a', text: 'question', created_at: 1 },
        { role: 'assistant', request_id: 'b', text: 'answer', created_at: 2 },
    ];

    it('previews the saved history of the remembered room and offers to reconnect', async () => {
        localStorage.setItem(HISTORY_CACHE_KEY, JSON.stringify([{ room: MICA, messages: cached }]));
        localStorage.setItem(FOCUS_KEY, roomKey(MICA));
        let fail = true;
        const { container, calls } = mount({
            crew_rooms: () => (fail ? Promise.reject(new Error('offline')) : ROSTER),
        });
        expect(container.querySelector('[role="status"]')?.textContent).toBe('Connecting to the crew relay…');
        await settle();

        expect(container.querySelector('h2')?.textContent).toBe('Mica');
        expect([...container.querySelectorAll('.shared-chat-label')].map((node) => node.textContent)).toEqual([
            'You',
            'Mica',
        ]);
        expect(container.querySelector('[role="status"]')?.textContent).toBe(
            'Showing saved history. The relay is unavailable.',
        );

        fail = false;
        button(container, 'Reconnect').click();
        await settle();
        expect(calledWith(calls, 'crew_rooms')).toHaveLength(2);
        expect(gridLabels(container)).toEqual(['Mica', 'Quill', 'Aurelian']);
    });

    it.each([
        ['The crew roster is unavailable in this workspace.', 'service'],
        // Only signing in again ends the room's session; a session refused the workspace is the frame's to handle.
        ['This session cannot read the Lumetra workspace.', 'sessionForbidden'],
        ['The relay session expired.', 'service'],
    ] as const)('shows the failure "%s" (%s) itself when nothing is saved', async (message, kind) => {
        const { container, expired } = mount({ crew_rooms: () => failure(message, kind) });
        await settle();

        expect(container.querySelector('[role="status"]')?.textContent).toBe(message);
        expect(button(container, 'Reconnect')).toBeDefined();
        expect(expired).not.toHaveBeenCalled();
    });

    it.each([
        ['Connect your Lumetra workspace.', 'signedOut'],
        ['Lumetra session expired. Connect again.', 'sessionExpired'],
    ] as const)('hands "%s" (%s) to the expired-session callback', async (message, kind) => {
        const { container, expired } = mount({ crew_rooms: () => failure(message, kind) });
        await settle();

        expect(expired).toHaveBeenCalledOnce();
        expect(container.textContent).not.toContain('Reconnect');
    });

    it('drops a roster answer that arrives after the view was left', async () => {
        const roster = new Deferred();
        const view = mount({ crew_rooms: () => roster.promise });
        view.leave();
        roster.resolve(ROSTER);
        await settle();

        expect(view.container.querySelector('.matrix-grid')).toBeNull();
        expect(localStorage.getItem(CREW_KEY)).toBeNull();
    });
});

describe('sending', () => {
    it('stores the pending delivery before the call and settles it when accepted', async () => {
        let storedAtCall: unknown;
        const { container, calls } = mount({
            crew_delivery: () => {
                storedAtCall = storedPending();
                return 'accepted';
            },
        });
        await settle();
        type(container, '  Hello, Quill  ');
        button(container, 'Send to Quill').click();

        const call = calledWith(calls, 'crew_delivery')[0];
        expect(call?.args).toMatchObject({
            agent: 'delta',
            session: QUILL.nativeSessionId,
            message: '  Hello, Quill  ',
        });
        expect(call?.args.requestId).toMatch(UUID);
        expect(storedAtCall).toEqual({ id: call?.args.requestId, text: '  Hello, Quill  ' });
        expect(composer(container).value).toBe('');
        await settle();

        expect(storedPending()).toBeNull();
        expect(roomStatus(container)).toBe(DELIVERED_WAITING);
        expect(labels(container)).toEqual(['You · Delivered']);
        expect(button(container, 'Check original delivery').hidden).toBe(true);
    });

    it('retires the outgoing copy once the history has it and clears the wait when the crew replies', async () => {
        let history: HistoryItem[] = [];
        const { container, calls, channels } = mount({ crew_delivery: () => 'accepted', crew_history: () => history });
        await settle();
        type(container, 'Hello');
        button(container, 'Send to Quill').click();
        await settle();
        const id = String(calledWith(calls, 'crew_delivery')[0]?.args.requestId);

        history = [{ role: 'user', request_id: id.toUpperCase(), text: 'Hello', created_at: 1 }];
        channels.at(-1)?.send();
        await settle();
        expect(labels(container)).toEqual(['You']);
        expect(roomStatus(container)).toBe(DELIVERED_WAITING);

        history = [...history, { role: 'assistant', request_id: 'reply-1', text: 'Hi **there**', created_at: 2 }];
        button(container, 'Refresh conversation').click();
        await settle();
        expect(labels(container)).toEqual(['You', 'Quill']);
        expect(container.querySelector('.room-history strong:not(.shared-chat-label)')?.textContent).toBe('there');
        expect(roomStatus(container)).toBe('');
    });

    it('puts refused text back and lets the user send again', async () => {
        const { container } = mount({ crew_delivery: () => 'rejected' });
        await settle();
        type(container, 'Not allowed');
        button(container, 'Send to Quill').click();
        await settle();

        expect(roomStatus(container)).toBe(REFUSED);
        expect(composer(container).value).toBe('Not allowed');
        expect(storedPending()).toBeNull();
        expect(labels(container)).toEqual([]);
        expect(button(container, 'Send to Quill').disabled).toBe(false);
    });

    it('keeps a refused text beside the text typed while it was being sent', async () => {
        const answer = new Deferred();
        const { container } = mount({ crew_delivery: () => answer.promise });
        await settle();
        type(container, 'First try');
        button(container, 'Send to Quill').click();
        await settle();
        type(container, 'Something new');

        answer.resolve('rejected');
        await settle();

        expect(roomStatus(container)).toBe(REFUSED);
        expect(composer(container).value).toBe('First try\n\nSomething new');
    });

    it('keeps sending blocked after "uncertain" until a check settles it', async () => {
        const answers = ['uncertain', 'accepted'];
        const { container, calls } = mount({ crew_delivery: () => answers.shift() });
        await settle();
        type(container, 'Maybe');
        button(container, 'Send to Quill').click();
        await settle();

        expect(roomStatus(container)).toBe(UNCONFIRMED_ANSWER);
        expect(labels(container)).toEqual(['You · Delivery unconfirmed']);
        type(container, 'Something else');
        expect(button(container, 'Send to Quill').disabled).toBe(true);
        const check = button(container, 'Check original delivery');
        expect(check.hidden).toBe(false);

        check.click();
        expect(roomStatus(container)).toBe('Checking the original message…');
        await settle();

        const [sent, checked] = calledWith(calls, 'crew_delivery');
        expect(checked?.args).toEqual({ ...sent?.args, message: null });
        expect(roomStatus(container)).toBe(DELIVERED_WAITING);
        expect(button(container, 'Send to Quill').disabled).toBe(false);
        expect(check.hidden).toBe(true);
    });

    it('keeps the pending record when the call fails', async () => {
        const { container } = mount({ crew_delivery: () => failure('The private room connection was interrupted.') });
        await settle();
        type(container, 'Lost');
        button(container, 'Send to Quill').click();
        await settle();

        expect(roomStatus(container)).toBe(`${UNCONFIRMED_FAILURE}The private room connection was interrupted.`);
        expect(storedPending()).toMatchObject({ text: 'Lost' });
        expect(labels(container)).toEqual(['You · Delivery unconfirmed']);
    });

    it('sends nothing when the identity cannot be kept', async () => {
        const { container, calls } = mount();
        await settle();
        type(container, 'Keep me');
        vi.spyOn(Storage.prototype, 'setItem').mockImplementation((key: string) => {
            if (key.startsWith('lumetra-private-room-delivery/1/'))
                throw new DOMException('full', 'QuotaExceededError');
        });

        button(container, 'Send to Quill').click();
        await settle();

        expect(roomStatus(container)).toBe(NOT_RETAINED);
        expect(calledWith(calls, 'crew_delivery')).toEqual([]);
        expect(composer(container).value).toBe('Keep me');
    });

    it('shows an in-flight send as unconfirmed after a reload', async () => {
        const first = mount({ crew_delivery: () => new Promise(() => undefined) });
        await settle();
        type(first.container, 'In flight');
        button(first.container, 'Send to Quill').click();
        first.leave();
        memory.clear();

        const { container } = mount();
        await settle();

        expect(labels(container)).toEqual(['You · Delivery unconfirmed']);
        expect(container.querySelector('.room-history')?.textContent).toContain('In flight');
        expect(roomStatus(container)).toBe(CHECK_PREVIOUS);
        type(container, 'next');
        expect(button(container, 'Send to Quill').disabled).toBe(true);
    });

    it('settles a pending delivery that shows up in the history without asking again', async () => {
        const id = '9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d';
        localStorage.setItem(deliveryKey(roomKey(QUILL)), JSON.stringify({ id, text: 'Sent before' }));
        const { container, calls } = mount({
            crew_history: () => [{ role: 'user', request_id: id, text: 'Sent before', created_at: 3 }],
        });
        await settle();

        expect(storedPending()).toBeNull();
        expect(roomStatus(container)).toBe(DELIVERED_WAITING);
        expect(calledWith(calls, 'crew_delivery')).toEqual([]);
        expect(labels(container)).toEqual(['You']);
    });

    it('reads a bare stored identity as a pending delivery without text', async () => {
        localStorage.setItem(deliveryKey(roomKey(QUILL)), '9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d');
        const { container, calls } = mount({ crew_delivery: () => 'accepted' });
        await settle();
        expect(labels(container)).toEqual([]);

        button(container, 'Check original delivery').click();
        await settle();

        expect(calledWith(calls, 'crew_delivery')[0]?.args).toMatchObject({
            requestId: '9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d',
            message: null,
        });
    });

    it.each<[string, boolean, KeyboardEventInit]>([
        ['Enter', true, { key: 'Enter' }],
        ['Shift+Enter', false, { key: 'Enter', shiftKey: true }],
        ['Enter during composition', false, { key: 'Enter', isComposing: true }],
        // eslint-disable-next-line @typescript-eslint/no-deprecated -- the legacy code is what WebKit reports
        ['Enter reported with the composition key code', false, { key: 'Enter', keyCode: 229 }],
    ])('%s in the composer sends: %s', async (_name, sends, init) => {
        const { container, calls } = mount({ crew_delivery: () => 'accepted' });
        await settle();
        type(container, 'Hello');

        composer(container).dispatchEvent(new KeyboardEvent('keydown', { ...init, cancelable: true }));

        expect(calledWith(calls, 'crew_delivery')).toHaveLength(sends ? 1 : 0);
    });
});

describe('history', () => {
    it('shows the newest 18 and 40 more on request', async () => {
        const items = Array.from({ length: 70 }, (_, n) => ({
            role: 'assistant',
            request_id: `r${String(n)}`,
            text: `message ${String(n)}`,
            created_at: n,
        }));
        const { container } = mount({ crew_history: () => items });
        await settle();

        const more = button(container, 'Show earlier messages');
        expect(labels(container)).toHaveLength(18);
        expect(more.hidden).toBe(false);
        more.click();
        expect(labels(container)).toHaveLength(58);
        more.click();
        expect(labels(container)).toHaveLength(70);
        expect(more.hidden).toBe(true);
    });

    it('does not render an unchanged message again on refresh', async () => {
        const items = [{ role: 'assistant', request_id: 'a', text: 'Stable', created_at: 1 }];
        const { container } = mount({ crew_history: () => items });
        await settle();
        const node = container.querySelector('.room-history .shared-chat-message');

        items.push({ role: 'assistant', request_id: 'b', text: 'New', created_at: 2 });
        button(container, 'Refresh conversation').click();
        await settle();

        expect(container.querySelector('.room-history .shared-chat-message')).toBe(node);
        expect(labels(container)).toHaveLength(2);
    });

    it('queues one re-read while a read is running', async () => {
        const reads: Deferred[] = [];
        const { container, calls } = mount({
            crew_history: () => {
                const read = new Deferred();
                reads.push(read);
                return read.promise;
            },
        });
        await settle();
        button(container, 'Refresh conversation').click();
        button(container, 'Refresh conversation').click();
        expect(calledWith(calls, 'crew_history')).toHaveLength(1);

        reads[0]?.resolve([]);
        await settle();
        expect(calledWith(calls, 'crew_history')).toHaveLength(2);
        reads[1]?.resolve([]);
        await settle();
        expect(calledWith(calls, 'crew_history')).toHaveLength(2);
    });

    it('shows a failed read unless a delivery is pending', async () => {
        const failing = { crew_history: () => failure('The reply did not match the room you selected.') };
        const plain = mount(failing);
        await settle();
        expect(roomStatus(plain.container)).toBe('The reply did not match the room you selected.');
        plain.leave();

        localStorage.setItem(deliveryKey(roomKey(QUILL)), JSON.stringify({ id: 'x', text: 'y' }));
        const pending = mount(failing);
        await settle();
        expect(roomStatus(pending.container)).toBe(CHECK_PREVIOUS);
    });
});

describe('event loop', () => {
    it('waits 1, 2, 4, 8, 15, 15 s between failed streams and starts again at 1 s after a change', async () => {
        vi.useFakeTimers();
        const starts: number[] = [];
        let fireOnCall = -1;
        const { container } = mount({
            crew_events: (args) => {
                starts.push(Date.now());
                // Notified as the native side does it, through the channel's handler.
                if (starts.length === fireOnCall) args.change.onmessage?.(null);
                return Promise.reject(new Error('Crew relay interrupted.'));
            },
        });
        await vi.advanceTimersByTimeAsync(0);
        expect(roomStatus(container)).toBe(RECONNECTING);

        await vi.advanceTimersByTimeAsync(45_000);
        const gaps = starts.slice(1).map((start, index) => start - (starts[index] ?? 0));
        expect(gaps).toEqual([1_000, 2_000, 4_000, 8_000, 15_000, 15_000]);

        fireOnCall = starts.length + 1;
        await vi.advanceTimersByTimeAsync(15_000 + 1_000);
        expect((starts.at(-1) ?? 0) - (starts.at(-2) ?? 0)).toBe(1_000);
    });

    it('clears the reconnecting note and reads the history when the room changes', async () => {
        vi.useFakeTimers();
        let streams = 0;
        const { container, calls, channels } = mount({
            crew_events: () => (++streams === 1 ? Promise.resolve(null) : new Promise(() => undefined)),
        });
        await vi.advanceTimersByTimeAsync(0);
        expect(roomStatus(container)).toBe(RECONNECTING);
        await vi.advanceTimersByTimeAsync(1_000);
        expect(streams).toBe(2);
        const reads = calledWith(calls, 'crew_history').length;

        channels.at(-1)?.send();
        await vi.advanceTimersByTimeAsync(0);

        expect(roomStatus(container)).toBe('');
        expect(calledWith(calls, 'crew_history')).toHaveLength(reads + 1);
    });

    it('ends on an expired session and tells the shell', async () => {
        vi.useFakeTimers();
        const { expired, calls } = mount({
            crew_events: () => failure('Lumetra session expired. Connect again.', 'sessionExpired'),
        });
        await vi.advanceTimersByTimeAsync(60_000);

        expect(expired).toHaveBeenCalledOnce();
        expect(calledWith(calls, 'crew_events')).toHaveLength(1);
    });

    it('stops once the view is left and ignores late changes', async () => {
        vi.useFakeTimers();
        const { calls, channels, leave } = mount({ crew_events: () => Promise.resolve(null) });
        await vi.advanceTimersByTimeAsync(0);
        leave();
        channels.at(-1)?.send();
        await vi.advanceTimersByTimeAsync(60_000);

        expect(calledWith(calls, 'crew_events')).toHaveLength(1);
        expect(calledWith(calls, 'crew_history')).toHaveLength(1);
    });
});

describe('links in crew messages', () => {
    const REPLY = 'The brief is at [the supplier page](https://example.com/brief?v=2) and [a local one](file:///etc).';

    function link(container: HTMLElement): HTMLAnchorElement {
        const found = container.querySelector<HTMLAnchorElement>('.room-history .shared-chat-words a');
        if (found === null) throw new Error('no link');
        return found;
    }

    it('open in the system browser through the application, never in this window', async () => {
        const { container, calls } = mount({
            crew_history: () => [{ role: 'assistant', request_id: 'a', text: REPLY, created_at: 1 }],
            open_external_link: () => null,
        });
        await settle();

        const click = new MouseEvent('click', { bubbles: true, cancelable: true });
        link(container).dispatchEvent(click);
        const middle = new MouseEvent('auxclick', { button: 1, bubbles: true, cancelable: true });
        link(container).dispatchEvent(middle);
        const right = new MouseEvent('auxclick', { button: 2, bubbles: true, cancelable: true });
        link(container).dispatchEvent(right);
        await settle();

        expect(click.defaultPrevented).toBe(true);
        expect(middle.defaultPrevented).toBe(true);
        expect(right.defaultPrevented).toBe(false);
        // The file link lost its address in sanitising: pressing it opens nothing.
        const links = container.querySelectorAll('.room-history .shared-chat-words a');
        expect([...links].map((node) => node.getAttribute('href'))).toEqual(['https://example.com/brief?v=2', null]);
        (links[1] as HTMLElement).click();
        await settle();
        expect(calledWith(calls, 'open_external_link')).toEqual([
            { command: 'open_external_link', args: { url: 'https://example.com/brief?v=2' } },
            { command: 'open_external_link', args: { url: 'https://example.com/brief?v=2' } },
        ]);
    });

    it('say in the room when the browser could not be opened, once after a second render', async () => {
        const handlers = {
            crew_history: () => [{ role: 'assistant', request_id: 'a', text: REPLY, created_at: 1 }],
            open_external_link: () => failure('Could not open your browser.'),
        };
        const view = mount(handlers);
        await settle();
        // Drawn again into the same container (as Reconnect does): still one call per click.
        renderPrivateRoom(view.container, view.context);
        await settle();

        link(view.container).click();
        await settle();

        expect(calledWith(view.calls, 'open_external_link')).toHaveLength(1);
        expect(roomStatus(view.container)).toBe('Could not open your browser.');
    });
});
