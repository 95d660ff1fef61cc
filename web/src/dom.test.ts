import { describe, expect, it, vi } from 'vitest';
import { el, placeChildren } from './dom';

describe('el', () => {
    const markup = ['<img src="x" onerror="alert(1)">', '<b>bold</b>', '&lt;escaped&gt; &amp;', '<!-- note -->'];

    it.each(markup)('keeps %j as text, through the text option and as a child', (text) => {
        const element = el('p', { text }, el('span'), text);

        expect(element.children).toHaveLength(1);
        expect(element.textContent).toBe(text + text);
        expect(element.querySelector('img, b')).toBeNull();
    });

    it('sets id, class and attributes and attaches listeners to the element', () => {
        const onClick = vi.fn();
        const button = el('button', {
            id: 'refresh',
            className: 'primary wide',
            attrs: { type: 'button', 'aria-pressed': 'false' },
            text: 'Refresh',
            on: { click: onClick },
        });

        button.click();

        expect(button.id).toBe('refresh');
        expect([...button.classList]).toEqual(['primary', 'wide']);
        expect(button.getAttribute('aria-pressed')).toBe('false');
        expect(button.type).toBe('button');
        expect(onClick).toHaveBeenCalledTimes(1);
    });

    it.each(['onclick', 'ONLOAD'])('refuses the inline handler attribute %s', (name) => {
        expect(() => el('div', { attrs: { [name]: 'alert(1)' } })).toThrow();
    });
});

describe('placeChildren', () => {
    it.each([
        // children before, children wanted, nodes added or removed on the way
        ['abc', 'abc', ''],
        ['abc', 'aXc', 'bX'],
        ['abc', 'Xbc', 'aX'],
        ['abc', 'ab', 'c'],
        ['ab', 'abX', 'X'],
        ['abc', 'acb', 'cc'],
        ['', 'ab', 'ab'],
    ])('%s to %s touches only %j', (before, wanted, touched) => {
        const nodes = new Map(Array.from('abcX').map((name) => [name, el('i', { text: name })]));
        const parent = el('div', {}, ...Array.from(before).map((name) => nodes.get(name) ?? name));
        const observer = new MutationObserver(() => undefined);
        observer.observe(parent, { childList: true });

        placeChildren(
            parent,
            Array.from(wanted).map((name) => nodes.get(name) ?? el('i')),
        );

        const records = observer.takeRecords();
        observer.disconnect();
        expect(parent.textContent).toBe(wanted);
        const moved = records.flatMap((record) => [...record.removedNodes, ...record.addedNodes]);
        expect(moved.map((node) => node.textContent).join('')).toBe(touched);
    });
});
