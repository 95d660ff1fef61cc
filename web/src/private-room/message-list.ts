// A message list that keeps one node per message key, so a refresh does not render old messages again.

import { el } from '../dom';
import { chatMessage } from './chat';

export interface ListEntry {
    readonly key: string;
    readonly label: string;
    readonly text: string;
    readonly mine: boolean;
}

/** How close to the bottom (in px) the reader must be for the list to follow new messages. */
export const FOLLOW_DISTANCE = 56;

interface Shown {
    readonly node: HTMLElement;
    readonly label: string;
    readonly text: string;
    readonly mine: boolean;
}

export class KeyedMessageList {
    readonly element: HTMLElement;
    readonly #empty: HTMLElement;
    #shown = new Map<string, Shown>();

    constructor(element: HTMLElement, emptyText: string) {
        this.element = element;
        this.#empty = el('p', { className: 'room-empty', text: emptyText });
    }

    update(entries: readonly ListEntry[]): void {
        const list = this.element;
        const following = list.scrollHeight - list.scrollTop - list.clientHeight <= FOLLOW_DISTANCE;
        const next = new Map<string, Shown>();
        const nodes: HTMLElement[] = [];
        for (const entry of entries) {
            if (next.has(entry.key)) continue;
            const old = this.#shown.get(entry.key);
            const shown =
                old?.label === entry.label && old.text === entry.text && old.mine === entry.mine
                    ? old
                    : { node: chatMessage(entry.label, entry.text, entry.mine), ...entry };
            next.set(entry.key, shown);
            nodes.push(shown.node);
        }
        if (nodes.length === 0) nodes.push(this.#empty);
        // Move only what is out of place, then drop whatever is left behind the wanted nodes.
        nodes.forEach((node, index) => {
            const present = list.children.item(index);
            if (present !== node) list.insertBefore(node, present);
        });
        while (list.children.length > nodes.length) list.lastElementChild?.remove();
        this.#shown = next;
        if (following) list.scrollTop = list.scrollHeight;
    }
}
