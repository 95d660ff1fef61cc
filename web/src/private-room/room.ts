// One open room: its composer, its deliveries, its merged history and its event loop.

import { announce, liveLog, statusRegion } from '../announce';
import { failureText, needsSignIn } from '../bridge';
import type { CreateChannel, Invoke } from '../commands';
import { button, el } from '../dom';
import { whileLive } from '../lifetime';
import { newRequestId } from '../request-id';
import { readPending, removePending, storePending, type PendingDelivery } from './delivery';
import {
    cachedMessages,
    isUserItem,
    itemText,
    mergeHistory,
    messageKey,
    requestIdentity,
    roomKey,
    saveRoomHistory,
    sendingIdentity,
    type HistoryItem,
    type RoomRow,
} from './history';
import { type RoomMemory, outgoingKey } from './memory';
import { KeyedMessageList, type ListEntry } from './message-list';

export const FIRST_SHOWN = 18;
export const SHOW_MORE_STEP = 40;
export const BACKOFF_START_MS = 1_000;
export const BACKOFF_MAX_MS = 15_000;

export const EMPTY_ROOM = 'No published messages yet.';
export const CHECK_PREVIOUS = 'Check the previous delivery before sending another message.';
export const DELIVERED_WAITING = 'Delivered. Waiting for a reply.';
export const RECONNECTING = 'Reconnecting to crew relay…';
export const NOT_RETAINED = 'Could not retain the message identity. Nothing was sent.';
export const SENDING = 'Sending…';
export const CHECKING = 'Checking the original message…';
export const REFUSED = 'Message was refused. Your text is still here.';
export const UNCONFIRMED_ANSWER = 'Delivery is unconfirmed. Check this original message.';
export const UNCONFIRMED_FAILURE = 'Delivery is unconfirmed. Check the original message. ';
export const YOU = 'You';
export const BOTH_KEPT = 'Your unsent text is kept above the text from Explore.';

/** Key code some engines report for every key event that belongs to an input-method composition. */
const COMPOSITION_KEY_CODE = 229;

/** Both texts, the first above the second, unless one is empty or already holds the other. */
export function keepBoth(first: string, second: string): string {
    if (second.trim() === '') return first;
    if (first.trim() === '' || second.includes(first)) return second;
    if (first.includes(second)) return first;
    return `${first}\n\n${second}`;
}

export interface RoomHost {
    readonly invoke: Invoke;
    readonly createChannel: CreateChannel;
    readonly onExpired: () => void;
    /** Aborts once the view is gone or another room opened: what only redraws this room then stops. */
    readonly signal: AbortSignal;
    /** Drafts and sent messages, kept across drawings. */
    readonly memory: RoomMemory;
}

/** Whether a history item is the message sent under this (lowercase) identity. */
function carriesIdentity(item: HistoryItem, id: string): boolean {
    return requestIdentity(item) === id || sendingIdentity(item) === id;
}

function sleep(ms: number): Promise<void> {
    return new Promise((resolve) => setTimeout(resolve, ms));
}

export class RoomSession {
    readonly section: HTMLElement;
    readonly #host: RoomHost;
    readonly #room: RoomRow;
    readonly #key: string;
    readonly #composer: HTMLTextAreaElement;
    readonly #send: HTMLButtonElement;
    readonly #check: HTMLButtonElement;
    readonly #status: HTMLElement;
    readonly #earlier: HTMLButtonElement;
    readonly #list: KeyedMessageList;

    #history: HistoryItem[];
    #shownCount = FIRST_SHOWN;
    #lastDelivered: string | undefined;
    #delivering = false;
    #reading = false;
    #rereadRequested = false;
    #looping = false;

    constructor(host: RoomHost, room: RoomRow, proposedText: string | undefined) {
        this.#host = host;
        this.#room = room;
        this.#key = roomKey(room);
        const name = room.name;
        this.#composer = el('textarea', {
            className: 'room-composer',
            attrs: { 'aria-label': `Message ${name}`, rows: '4' },
            on: {
                input: () => {
                    this.#host.memory.drafts.set(this.#key, this.#composer.value);
                    this.#updateButtons();
                },
                keydown: (event) => {
                    if (event.key !== 'Enter' || event.shiftKey) return;
                    // Enter that commits an input-method composition only ends the composition.
                    // eslint-disable-next-line @typescript-eslint/no-deprecated -- WebKit reports composition only here
                    if (event.isComposing || event.keyCode === COMPOSITION_KEY_CODE) return;
                    event.preventDefault();
                    if (!this.#send.disabled) void this.deliver(true);
                },
            },
        });
        const unsent = this.#host.memory.drafts.get(this.#key);
        // Text handed over from Explore never replaces an unsent draft: both are kept, the draft first.
        const start = proposedText === undefined ? unsent : keepBoth(unsent ?? '', proposedText);
        this.#composer.value = start ?? '';
        if (proposedText !== undefined && start !== undefined) this.#host.memory.drafts.set(this.#key, start);
        const bothKept = unsent !== undefined && start !== unsent && start !== proposedText;
        this.#send = button(`Send to ${name}`, () => void this.deliver(true));
        this.#check = button('Check original delivery', () => void this.deliver(false));
        const refresh = button('Refresh conversation', () => void this.readHistory());
        this.#status = statusRegion('room-status');
        this.#earlier = button('Show earlier messages', () => {
            this.#shownCount += SHOW_MORE_STEP;
            this.draw();
        });
        this.#list = new KeyedMessageList(
            liveLog(el('div', { className: 'room-history' }), `Conversation with ${name}`),
            EMPTY_ROOM,
        );
        this.section = el(
            'section',
            { className: 'room', attrs: { 'aria-label': name } },
            el('h2', { text: name }),
            this.#composer,
            el('div', { className: 'room-actions' }, this.#send, this.#check, refresh),
            this.#status,
            this.#earlier,
            this.#list.element,
        );
        this.#history = [...cachedMessages(this.#key)];
        if (bothKept) this.#setStatus(BOTH_KEPT);
    }

    get status(): string {
        return this.#status.textContent;
    }

    /** Shows what is known, then reads the history and follows the room's changes. */
    start(): void {
        if (readPending(this.#key) !== undefined) this.#setStatus(CHECK_PREVIOUS);
        this.draw();
        this.#updateButtons();
        void this.readHistory();
        void this.#eventLoop();
    }

    #setStatus(text: string): void {
        announce(this.#status, text);
    }

    #updateButtons(): void {
        const pending = readPending(this.#key) !== undefined;
        this.#send.disabled = this.#delivering || pending || this.#composer.value.trim() === '';
        this.#check.hidden = !pending;
        this.#check.disabled = this.#delivering;
    }

    draw(): void {
        const pending = readPending(this.#key);
        const history = this.#history;
        if (
            pending !== undefined &&
            history.some(
                (item) =>
                    isUserItem(item) &&
                    carriesIdentity(item, pending.id) &&
                    (pending.text === undefined || itemText(item) === pending.text),
            )
        ) {
            this.#settleDelivered(pending);
        }

        const sent = new Set(history.map(sendingIdentity).filter((id) => id !== undefined));
        for (const [requestId, key] of this.#host.memory.roomOutgoing(this.#key)) {
            if (sent.has(requestId)) this.#host.memory.outgoing.delete(key);
        }

        if (this.#lastDelivered !== undefined && this.status === DELIVERED_WAITING) {
            const delivered = this.#lastDelivered;
            const index = history.findIndex((item) => isUserItem(item) && carriesIdentity(item, delivered));
            if (index >= 0 && history.slice(index + 1).some((item) => !isUserItem(item))) this.#setStatus('');
        }

        this.#earlier.hidden = history.length <= this.#shownCount;

        const entries: ListEntry[] = history.slice(-this.#shownCount).map((item, index) => {
            const mine = isUserItem(item);
            const key = messageKey(item);
            return {
                key: key === undefined ? `at:${String(index)}` : `msg:${key}`,
                label: mine ? YOU : this.#room.name,
                text: itemText(item),
                mine,
            };
        });
        const outgoingIds = new Set<string>();
        for (const [requestId, key, message] of this.#host.memory.roomOutgoing(this.#key)) {
            outgoingIds.add(requestId);
            entries.push({ key: `out:${key}`, label: `${YOU} · ${message.state}`, text: message.text, mine: true });
        }
        const stillPending = readPending(this.#key);
        if (
            stillPending?.text !== undefined &&
            !outgoingIds.has(stillPending.id) &&
            !history.some((item) => carriesIdentity(item, stillPending.id))
        ) {
            entries.push({
                key: `pending:${stillPending.id}`,
                label: `${YOU} · Delivery unconfirmed`,
                text: stillPending.text,
                mine: true,
            });
        }
        this.#list.update(entries);
    }

    #settleDelivered(record: PendingDelivery): void {
        if (readPending(this.#key)?.id === record.id) removePending(this.#key);
        // The delivery settles on the device whether or not the room still shows.
        if (this.#host.signal.aborted) return;
        this.#lastDelivered = record.id;
        this.#setStatus(DELIVERED_WAITING);
        this.#updateButtons();
    }

    async readHistory(): Promise<void> {
        if (this.#reading) {
            this.#rereadRequested = true;
            return;
        }
        this.#reading = true;
        try {
            const items = await whileLive(this.#host.signal, this.#host.invoke('crew_history', this.#roomArgs()));
            if (Array.isArray(items) && items.length > 0) {
                this.#history = mergeHistory(this.#history, items as HistoryItem[]);
                saveRoomHistory(this.#room, this.#history);
            }
            this.draw();
        } catch (reason) {
            if (needsSignIn(reason)) this.#host.onExpired();
            else if (readPending(this.#key) === undefined) this.#setStatus(failureText(reason));
        } finally {
            this.#reading = false;
            if (this.#rereadRequested) {
                this.#rereadRequested = false;
                void this.readHistory();
            }
        }
    }

    async #eventLoop(): Promise<void> {
        if (this.#looping) return;
        this.#looping = true;
        const { signal } = this.#host;
        let backoff = BACKOFF_START_MS;
        // A room that is gone waits forever on its last call or pause: nothing more is asked for it.
        for (;;) {
            const change = this.#host.createChannel(() => {
                // A channel cannot be closed from here; its late notifications are let go.
                if (signal.aborted) return;
                backoff = BACKOFF_START_MS;
                if (this.status === RECONNECTING) this.#setStatus('');
                void this.readHistory();
            });
            try {
                await whileLive(signal, this.#host.invoke('crew_events', { ...this.#roomArgs(), change }));
            } catch (reason) {
                if (needsSignIn(reason)) {
                    this.#host.onExpired();
                    break;
                }
            }
            if (readPending(this.#key) === undefined) this.#setStatus(RECONNECTING);
            await whileLive(signal, sleep(backoff));
            backoff = Math.min(backoff * 2, BACKOFF_MAX_MS);
        }
        this.#looping = false;
    }

    /** A refused text goes back to the composer; text typed there meanwhile stays, below it. */
    #keepRefused(refused: string): void {
        const current = !this.#host.signal.aborted;
        const typed = current ? this.#composer.value : (this.#host.memory.drafts.get(this.#key) ?? '');
        const kept = keepBoth(refused, typed);
        this.#host.memory.drafts.set(this.#key, kept);
        if (current) this.#composer.value = kept;
    }

    #roomArgs(): { agent: string; session: string } {
        return { agent: this.#room.agentId, session: this.#room.nativeSessionId };
    }

    /** Sends the composer text under a new identity, or asks what became of the pending one. */
    async deliver(send: boolean): Promise<void> {
        if (this.#delivering || (send && this.#send.disabled)) return;
        const host = this.#host;
        let record: PendingDelivery;
        let taken: string | undefined;
        if (send) {
            record = { id: newRequestId(), text: this.#composer.value };
            // The identity is on the device before anything leaves, so a lost answer can be checked, not resent.
            if (!storePending(this.#key, record)) {
                this.#setStatus(NOT_RETAINED);
                return;
            }
            taken = this.#composer.value;
            this.#composer.value = '';
            // Send goes off with the composer empty: the keyboard goes back to the composer for the next message.
            if (document.activeElement === this.#send) this.#composer.focus();
            this.#host.memory.drafts.delete(this.#key);
            this.#host.memory.addOutgoing(outgoingKey(this.#key, record.id), { text: taken, state: 'Sending' });
            this.draw();
        } else {
            const pending = readPending(this.#key);
            if (pending === undefined) return;
            record = pending;
        }
        const key = outgoingKey(this.#key, record.id);
        this.#delivering = true;
        this.#updateButtons();
        this.#setStatus(send ? SENDING : CHECKING);
        try {
            const answer = await host.invoke('crew_delivery', {
                ...this.#roomArgs(),
                requestId: record.id,
                message: send ? (record.text ?? '') : null,
            });
            if (answer === 'accepted') {
                this.#settleDelivered(record);
            } else if (answer === 'rejected') {
                if (readPending(this.#key)?.id === record.id) removePending(this.#key);
                const refused = taken ?? record.text;
                if (refused !== undefined) this.#keepRefused(refused);
            }
            const message = this.#host.memory.outgoing.get(key);
            if (answer === 'rejected') this.#host.memory.outgoing.delete(key);
            else if (message !== undefined)
                message.state = answer === 'accepted' ? 'Delivered' : 'Delivery unconfirmed';
            // The answer is kept on the device and in memory above; only the room's drawing needs it to show.
            if (host.signal.aborted) return;
            this.draw();
            if (answer !== 'accepted' && this.#lastDelivered !== record.id) {
                this.#setStatus(answer === 'rejected' ? REFUSED : UNCONFIRMED_ANSWER);
            }
        } catch (reason) {
            const message = this.#host.memory.outgoing.get(key);
            if (message !== undefined) message.state = 'Delivery unconfirmed';
            if (!host.signal.aborted) {
                if (needsSignIn(reason)) {
                    host.onExpired();
                    return;
                }
                this.draw();
                if (this.#lastDelivered !== record.id) this.#setStatus(UNCONFIRMED_FAILURE + failureText(reason));
            }
        } finally {
            this.#delivering = false;
            if (!host.signal.aborted) this.#updateButtons();
        }
    }
}
