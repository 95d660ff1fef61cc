// The Private Room view: the crew row, one open room, and saved history while the relay is away.

import { announce, statusRegion } from '../announce';
import './private-room.css';

import { failureText, needsSignIn } from '../bridge';
import type { CreateChannel, Invoke } from '../commands';
import { button, drawEntries, el } from '../dom';
import { joinSignals, whileLive } from '../lifetime';
import { chatMessage, openLinksWith } from './chat';
import { asRoomRow, isUserItem, itemText, readHistoryCache, roomKey, type RoomRow } from './history';
import { FIRST_SHOWN, RoomSession, YOU } from './room';
import { readJson, readText, versionedKey, writeText } from '../device-storage';
import { FOCUS_KEY } from './focus';

import type { RoomMemory } from './memory';

export { RoomMemory } from './memory';
export { FOCUS_KEY } from './focus';

export interface PrivateRoomContext {
    invoke: Invoke;
    createChannel: CreateChannel;
    proposedText: string | undefined;
    /** Aborts once this drawing is gone (drawn again, left or locked): late answers are then dropped. */
    signal: AbortSignal;
    /** Drafts, sent messages and a hand-over kept across drawings. */
    memory: RoomMemory;
    onExpired: () => void;
}

export const CREW_KEY = versionedKey('lumetra-private-crew-rooms', 1);
export const DEFAULT_AGENTS = ['mica', 'delta', 'aurelian', 'application-engineer-factory-work'] as const;
/** The agent Explore calls Quill; text handed over from there goes to its room. */
export const QUILL_AGENT = 'delta';

const TITLE = 'Private Room';
const CONNECTING = 'Connecting to the crew relay…';
const SAVED_HISTORY = 'Showing saved history. The relay is unavailable.';
export const QUILL_UNAVAILABLE = 'Quill’s room is not on the crew relay. Your text from Explore is kept here to copy.';
export const HANDED_OVER_LABEL = 'Text from Explore';
/** Opens a link of a crew message in the system browser. */
export const OPEN_LINK_COMMAND = 'open_external_link';

export function renderPrivateRoom(container: HTMLElement, given: PrivateRoomContext): void {
    // A hand-over waits here until Quill's composer holds it, so a relay that is away does not lose it.
    if (given.proposedText !== undefined) given.memory.handoff = given.proposedText;
    const context = { ...given, proposedText: given.memory.handoff };
    const cache = readHistoryCache();
    const focus = readText(FOCUS_KEY);
    const preview =
        context.proposedText !== undefined
            ? cache.find((entry) => entry.room.agentId === QUILL_AGENT)
            : cache.find((entry) => roomKey(entry.room) === focus);
    const status = statusRegion('crew-status', CONNECTING);
    container.replaceChildren(el('h1', { text: TITLE }), status);
    openLinksWith(container, (url, link) => {
        whileLive(context.signal, context.invoke(OPEN_LINK_COMMAND, { url })).catch((reason: unknown) => {
            // Said in the room the link is in, or on the crew line for saved history.
            const line =
                link.closest('.room')?.querySelector('.room-status') ?? container.querySelector('.crew-status');
            if (line !== null) line.textContent = failureText(reason);
        });
    });
    const previewShown = preview !== undefined && preview.messages.length > 0;
    if (previewShown) {
        const history = el(
            'div',
            { className: 'room-history' },
            ...preview.messages.slice(-FIRST_SHOWN).map((item) => {
                const mine = isUserItem(item);
                return chatMessage(mine ? YOU : preview.room.name, itemText(item), mine);
            }),
        );
        container.append(el('h2', { text: preview.room.name }), history);
        history.scrollTop = history.scrollHeight;
    }
    void connect(container, context, status, previewShown);
}

async function connect(
    container: HTMLElement,
    context: PrivateRoomContext,
    status: HTMLElement,
    previewShown: boolean,
): Promise<void> {
    let rows: unknown;
    try {
        rows = await whileLive(context.signal, context.invoke('crew_rooms'));
    } catch (reason) {
        if (needsSignIn(reason)) {
            context.onExpired();
            return;
        }
        announce(status, previewShown ? SAVED_HISTORY : failureText(reason));
        const reconnect = button('Reconnect', () => {
            renderPrivateRoom(container, context);
        });
        status.after(reconnect);
        return;
    }
    const stored = readJson(CREW_KEY);
    const roster = (Array.isArray(rows) ? rows : []).map(asRoomRow).filter((row) => row !== undefined);
    const storedCrew = Array.isArray(stored) ? stored.filter((key) => typeof key === 'string') : [];
    const crew = storedCrew.length > 0 ? storedCrew : defaultCrew(roster);
    writeText(CREW_KEY, JSON.stringify(crew));
    new CrewView(container, context, roster, crew).start();
}

/** For each default agent in order, its first room on the roster. */
function defaultCrew(roster: readonly RoomRow[]): string[] {
    const crew: string[] = [];
    for (const agent of DEFAULT_AGENTS) {
        const room = roster.find((row) => row.agentId === agent);
        if (room !== undefined) crew.push(roomKey(room));
    }
    return crew;
}

class CrewView {
    readonly #container: HTMLElement;
    readonly #context: PrivateRoomContext;
    readonly #roster: readonly RoomRow[];
    readonly #crew: string[];
    readonly #grid = el('div', { className: 'matrix-grid crew-grid' });
    readonly #choices = el('select', { attrs: { 'aria-label': 'Crew member to add' } });
    readonly #add: HTMLButtonElement;
    readonly #roomHolder = el('div', { className: 'room-holder' });
    #openKey: string | undefined;
    /** Aborted on every opening, so whatever an earlier room still has in flight drops itself. */
    #opened = new AbortController();

    constructor(container: HTMLElement, context: PrivateRoomContext, roster: readonly RoomRow[], crew: string[]) {
        this.#container = container;
        this.#context = context;
        this.#roster = roster;
        this.#crew = crew;
        this.#add = button('Add crew member', () => {
            this.#addChosen();
        });
    }

    start(): void {
        this.#container.replaceChildren(
            el('h1', { text: TITLE }),
            this.#grid,
            el('div', { className: 'add-crew' }, this.#choices, this.#add),
            this.#roomHolder,
        );
        this.#draw();
        const inCrew = this.#roster.filter((room) => this.#crew.includes(roomKey(room)));
        const quill = inCrew.find((room) => room.agentId === QUILL_AGENT);
        const proposed = this.#context.proposedText;
        if (proposed !== undefined) {
            // Handed-over text always reaches Quill: Quill joins the crew when missing.
            const room = quill ?? this.#roster.find((row) => row.agentId === QUILL_AGENT);
            if (room === undefined) {
                this.#keepHandedOver(proposed);
                return;
            }
            if (!this.#crew.includes(roomKey(room))) {
                this.#crew.push(roomKey(room));
                writeText(CREW_KEY, JSON.stringify(this.#crew));
            }
            this.#open(room, proposed);
            this.#context.memory.handoff = undefined;
            return;
        }
        const focus = readText(FOCUS_KEY);
        const first = inCrew.find((room) => roomKey(room) === focus) ?? quill;
        if (first !== undefined) this.#open(first, undefined);
    }

    /** Without a Quill room on the relay, the text stays on screen for the user to copy. */
    #keepHandedOver(text: string): void {
        this.#context.memory.handoff = undefined;
        const kept = el('textarea', { attrs: { readonly: '', rows: '4', 'aria-label': HANDED_OVER_LABEL } });
        kept.value = text;
        this.#roomHolder.replaceChildren(el('p', { className: 'crew-status', text: QUILL_UNAVAILABLE }), kept);
    }

    #label(room: RoomRow): string {
        const alike = this.#roster.filter((other) => other.name === room.name).length > 1;
        return alike ? `${room.name} · ${room.agentId}` : room.name;
    }

    #draw(): void {
        // A room button pressed from the keyboard hands the keyboard to the button of the room now open.
        drawEntries(
            this.#grid,
            this.#roster
                .filter((room) => this.#crew.includes(roomKey(room)))
                .map((room) =>
                    button(
                        this.#label(room),
                        () => {
                            // The open room already reads and listens; opening it again would leave its
                            // stream running for a room no longer shown.
                            if (roomKey(room) !== this.#openKey) this.#open(room, undefined);
                        },
                        { attrs: { 'aria-pressed': String(roomKey(room) === this.#openKey) } },
                    ),
                ),
            'aria-pressed',
        );
        this.#choices.replaceChildren(
            ...this.#roster
                .filter((room) => !this.#crew.includes(roomKey(room)))
                .map((room) => el('option', { attrs: { value: roomKey(room) }, text: this.#label(room) })),
        );
        // With everyone in the crew there is nothing to choose: an empty chooser would still offer itself.
        this.#add.disabled = this.#choices.options.length === 0;
        this.#choices.disabled = this.#add.disabled;
    }

    #addChosen(): void {
        const room = this.#roster.find((row) => roomKey(row) === this.#choices.value);
        if (room === undefined) return;
        const key = roomKey(room);
        if (!this.#crew.includes(key)) this.#crew.push(key);
        writeText(CREW_KEY, JSON.stringify(this.#crew));
        const fromKeyboard = document.activeElement === this.#add;
        this.#open(room, undefined);
        // The add button may now be disabled; the new room's button takes the keyboard instead.
        if (fromKeyboard) this.#grid.querySelector<HTMLButtonElement>('[aria-pressed="true"]')?.focus();
    }

    #open(room: RoomRow, proposedText: string | undefined): void {
        const key = roomKey(room);
        this.#openKey = key;
        writeText(FOCUS_KEY, key);
        this.#opened.abort();
        this.#opened = new AbortController();
        this.#draw();
        const session = new RoomSession(
            {
                invoke: this.#context.invoke,
                createChannel: this.#context.createChannel,
                onExpired: this.#context.onExpired,
                memory: this.#context.memory,
                signal: joinSignals(this.#context.signal, this.#opened.signal),
            },
            room,
            proposedText,
        );
        this.#roomHolder.replaceChildren(session.section);
        session.start();
    }
}
