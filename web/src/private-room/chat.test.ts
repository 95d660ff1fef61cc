import DOMPurify from 'dompurify';
import { describe, expect, it, vi } from 'vitest';

import { chatBody, chatMessage } from './chat';

const ALLOWED_ATTRIBUTES = new Set(['href', 'title', 'start', 'target', 'rel']);

function attributesOf(root: Element): string[] {
    return [...root.querySelectorAll('*')].flatMap((node) => [...node.attributes].map((attr) => attr.name));
}

describe('chat renderer', () => {
    it.each([
        ['a script element', 'Hi <script>window.hacked = 1</script> there', 'script'],
        ['a style element', '<style>body { display: none }</style>text', 'style'],
        ['a Markdown image', '![alt](https://example.test/x.png)', 'img'],
        ['a raw image with a handler', '<img src=x onerror="alert(1)">', 'img'],
        ['an iframe', '<iframe src="https://example.test"></iframe>', 'iframe'],
        ['a form', '<form><input value="x"></form>', 'input'],
    ])('drops %s', (_name, markdown, tag) => {
        const body = chatBody(markdown, false);

        expect(body.querySelector(tag)).toBeNull();
        expect(body.innerHTML).not.toMatch(/hacked|alert|display: none/);
    });

    it('keeps only the allowed attributes, whatever raw HTML asks for', () => {
        const body = chatBody(
            '<p onclick="alert(1)" data-x="1" aria-label="x" style="color:red" class="c" id="i">para</p>\n\n' +
                '<ol start="3" data-y="2"><li title="t">item</li></ol>\n\n5. five',
            false,
        );

        expect(attributesOf(body).filter((name) => !ALLOWED_ATTRIBUTES.has(name))).toEqual([]);
        expect([...body.querySelectorAll('ol')].map((list) => list.getAttribute('start'))).toEqual(['3', '5']);
        expect(body.querySelector('li')?.getAttribute('title')).toBe('t');
    });

    it.each([
        ['[x](javascript:alert(1))'],
        ['[x](JavaScript:alert(1))'],
        ['<a href="javascript:alert(1)">x</a>'],
        ['[x](data:text/html,hi)'],
        ['[x](/relative/path)'],
        ['[x](mailto:someone@example.test)'],
    ])('removes a link that is not http(s): %s', (markdown) => {
        const body = chatBody(markdown, false);

        expect(body.querySelector('a[href]')).toBeNull();
        expect(body.textContent).toContain('x');
    });

    it.each([['https://example.test/page'], ['HTTP://example.test/']])(
        'opens %s in a new context without opener or referrer',
        (address) => {
            const link = chatBody(`See [the page](${address}).`, false).querySelector('a');

            expect(link?.getAttribute('href')).toBe(address);
            expect(link?.getAttribute('target')).toBe('_blank');
            expect(link?.getAttribute('rel')).toBe('noopener noreferrer');
        },
    );

    it('renders the Markdown structure it allows', () => {
        const body = chatBody('# Title\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n> quote\n\n`code` ~~gone~~', false);

        for (const tag of ['h1', 'table', 'thead', 'tbody', 'td', 'blockquote', 'code', 'del']) {
            expect(body.querySelector(tag), tag).not.toBeNull();
        }
        expect(body.className).toBe('shared-chat-words');
    });

    it("shows the user's own words as typed, never as markup", () => {
        const text = '**bold** <b>raw</b>\n  indented';
        const body = chatBody(text, true);

        expect(body.className).toBe('shared-chat-words shared-chat-plain');
        expect(body.textContent).toBe(text);
        expect(body.children).toHaveLength(0);
    });

    it('falls back to plain text when sanitising fails', () => {
        vi.spyOn(DOMPurify, 'sanitize').mockImplementation(() => {
            throw new Error('broken');
        });

        const body = chatBody('**bold** <img src=x>', false);

        expect(body.textContent).toBe('**bold** <img src=x>');
        expect(body.children).toHaveLength(0);
    });

    it('labels a message in bold above its body', () => {
        const block = chatMessage('Quill', 'hello', false);

        expect(block.firstElementChild?.tagName).toBe('STRONG');
        expect(block.firstElementChild?.textContent).toBe('Quill');
        expect(chatMessage(undefined, 'hello', false).querySelector('strong')).toBeNull();
    });
});
