import { describe, expect, it } from 'vitest';

import { el } from '../dom';
import { KeyedMessageList, type ListEntry } from './message-list';

function entry(key: string, text = key, label = 'Quill', mine = false): ListEntry {
    return { key, label, text, mine };
}

function geometry(list: HTMLElement, scrollHeight: number, clientHeight: number, scrollTop: number): void {
    Object.defineProperty(list, 'scrollHeight', { configurable: true, value: scrollHeight });
    Object.defineProperty(list, 'clientHeight', { configurable: true, value: clientHeight });
    list.scrollTop = scrollTop;
}

describe('keyed message list', () => {
    it('reuses unchanged nodes, rebuilds changed ones, reorders and drops the rest', () => {
        const list = new KeyedMessageList(el('div'), 'No published messages yet.');
        list.update([entry('a'), entry('b'), entry('c'), entry('d')]);
        const [a, b, c] = [...list.element.children];

        list.update([entry('c'), entry('a'), entry('b', 'edited'), entry('e')]);

        const now = [...list.element.children];
        expect(now).toHaveLength(4);
        expect(now[0]).toBe(c);
        expect(now[1]).toBe(a);
        expect(now[2]).not.toBe(b);
        expect(now[2]?.textContent).toContain('edited');
        expect(now[3]?.textContent).toContain('e');
    });

    it('rebuilds a node whose label or ownership changed', () => {
        const list = new KeyedMessageList(el('div'), 'empty');
        list.update([entry('a', 'hi', 'You · Sending', true)]);
        const first = list.element.firstElementChild;

        list.update([entry('a', 'hi', 'You · Delivered', true)]);
        const second = list.element.firstElementChild;
        list.update([entry('a', 'hi', 'You · Delivered', false)]);

        expect(second).not.toBe(first);
        expect(second?.textContent).toContain('You · Delivered');
        expect(list.element.firstElementChild).not.toBe(second);
    });

    it('shows the empty text only while there is nothing to list', () => {
        const list = new KeyedMessageList(el('div'), 'No published messages yet.');
        list.update([]);
        expect(list.element.textContent).toBe('No published messages yet.');

        list.update([entry('a', 'hello')]);
        expect(list.element.textContent).not.toContain('No published');
        expect(list.element.children).toHaveLength(1);
    });

    it.each([
        ['at the bottom', 600, true],
        ['56 px above it', 544, true],
        ['57 px above it', 543, false],
    ])('follows new messages when the reader was %s', (_name, scrollTop, follows) => {
        const list = new KeyedMessageList(el('div'), 'empty');
        geometry(list.element, 1000, 400, scrollTop);

        list.update([entry('a')]);

        expect(list.element.scrollTop).toBe(follows ? 1000 : scrollTop);
    });
});
