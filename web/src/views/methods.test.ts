import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { Shell } from '../shell';
import { settle } from '../test/dom';
import { loadPage, quietShellOptions } from '../test/page';
import { type MethodCatalogue, fetchMethodCatalogue } from './methods';
import { loadEveryView } from './registry';

// The frame fetches a view's code when the view first opens; these tests drive views already fetched.
beforeAll(async () => {
    await loadEveryView();
});

/** The view never reads the byte label; a plausible one keeps the fixture shaped like the file. */
function byteLabel(code: number): string {
    const digits = String(code).padStart(3, '0');
    return code > 127 ? `${digits} non-ASCII byte (character unassigned)` : `${digits} ASCII`;
}

/** Shaped like the packaged file: 256 slots, the first 64 assigned, the rest reserved. */
function catalogue(): MethodCatalogue & Record<string, unknown> {
    const slots = Array.from({ length: 256 }, (_, code) =>
        code < 64
            ? {
                  code,
                  ascii: byteLabel(code),
                  assigned: true,
                  command: `/method-${String(code)}`,
                  commandName: code === 5 ? 'Protocol' : `Method ${String(code)}`,
                  compact: 'Frame\u2192Check',
                  prose: code === 9 ? 'Keeps a LEDGER of open questions.' : 'Works through one step at a time.',
                  description: 'One sentence.',
                  sequence: code === 5 ? ['Frame the question', 'Check the evidence'] : [],
                  parallelSequence: [],
                  phases: [],
                  source: code === 5 ? 'commands/protocol.md' : null,
                  sourceURL: null,
                  sourceSHA256: null,
              }
            : {
                  code,
                  ascii: byteLabel(code),
                  assigned: false,
                  command: null,
                  commandName: 'Reserved',
                  compact: 'Reserved',
                  prose: 'Unassigned. No workflow meaning has been allocated to this slot.',
                  description: 'No method assigned.',
                  sequence: [],
                  parallelSequence: [],
              },
    );
    return { name: 'Tessellane byte table', filled: 64, reserved: 192, capacity: 256, slots };
}

function openMethods(readMethods: () => Promise<MethodCatalogue>): { shell: Shell; panel: HTMLElement } {
    loadPage();
    const shell = new Shell(quietShellOptions({ readMethods }));
    shell.pressView('methods');
    const panel = document.getElementById('method-catalogue');
    if (panel === null) throw new Error('missing #method-catalogue');
    return { shell, panel };
}

function menu(panel: HTMLElement): [string | null, string | null][] {
    return [...panel.querySelectorAll('.method-menu button')].map((entry) => [
        entry.textContent,
        entry.getAttribute('aria-current'),
    ]);
}

function search(panel: HTMLElement, text: string): void {
    const field = panel.querySelector('input');
    if (field === null) throw new Error('no search field');
    field.value = text;
    field.dispatchEvent(new Event('input'));
}

afterEach(() => {
    vi.unstubAllGlobals();
});

describe('method catalogue view', () => {
    it('lists the 64 assigned methods with the first selected, and never a reserved slot', async () => {
        const { panel } = openMethods(() => Promise.resolve(catalogue()));
        expect([...panel.children].map((child) => child.textContent)).toEqual([
            'Methods',
            'Opening the method catalogue\u2026',
        ]);
        await settle();

        expect(panel.querySelector('h1 + p')?.textContent).toBe('64 methods in the Lumetra catalogue');
        const entries = menu(panel);
        expect(entries).toHaveLength(64);
        expect(entries[0]).toEqual(['Method 0', 'true']);
        expect(entries.filter(([, current]) => current === 'true')).toHaveLength(1);

        search(panel, '  reserved ');
        expect(menu(panel)).toEqual([]);
        expect(panel.querySelector('.method-layout article')?.textContent).toBe('No matching methods.');
    });

    it('keeps the keyboard on the menu entry just chosen', async () => {
        const { panel } = openMethods(() => Promise.resolve(catalogue()));
        await settle();
        const entry = [...panel.querySelectorAll<HTMLButtonElement>('.method-menu button')][3];
        entry?.focus();

        entry?.click();

        expect(document.activeElement?.textContent).toBe('Method 3');
        expect(document.activeElement?.getAttribute('aria-current')).toBe('true');
    });

    it('searches name, command and prose case-insensitively and draws the selected method', async () => {
        const { panel } = openMethods(() => Promise.resolve(catalogue()));
        await settle();

        search(panel, 'ledger');
        expect(menu(panel)).toEqual([['Method 9', 'true']]);
        search(panel, '/METHOD-5');
        expect(menu(panel).slice(0, 3)).toEqual([
            ['Protocol', 'true'],
            ['Method 50', 'false'],
            ['Method 51', 'false'],
        ]);
        search(panel, '');
        expect(menu(panel)[5]).toEqual(['Protocol', 'true']);

        const article = panel.querySelector('.method-layout article');
        expect([...(article?.children ?? [])].map((child) => [child.tagName, child.textContent])).toEqual([
            ['SMALL', '/method-5'],
            ['H2', 'Protocol'],
            ['P', 'Works through one step at a time.'],
            ['H3', 'Sequence'],
            ['OL', 'Frame the questionCheck the evidence'],
            ['SMALL', 'commands/protocol.md'],
        ]);

        const sixth = [...panel.querySelectorAll<HTMLButtonElement>('.method-menu button')][6];
        sixth?.click();
        expect(panel.querySelector('.method-layout article h2')?.textContent).toBe('Method 6');
        expect(panel.querySelector('.method-layout article h3')).toBeNull();
    });

    it('keeps its search and selection across view changes, reading the file once', async () => {
        const read = vi.fn(() => Promise.resolve(catalogue()));
        const { shell, panel } = openMethods(read);
        await settle();
        search(panel, 'ledger');

        shell.pressView('explore');
        shell.pressView('methods');

        expect(read).toHaveBeenCalledTimes(1);
        expect(panel.querySelector('input')?.value).toBe('ledger');
        expect(menu(panel)).toEqual([['Method 9', 'true']]);
    });

    it('shows a failed read for the rest of the page and does not read again', async () => {
        const read = vi.fn(() => Promise.reject(new Error('Method catalogue unavailable.')));
        const { shell, panel } = openMethods(read);
        await settle();

        shell.pressView('explore');
        shell.pressView('methods');
        await settle();

        expect(read).toHaveBeenCalledTimes(1);
        expect([...panel.children].map((child) => [child.tagName, child.textContent])).toEqual([
            ['H1', 'Methods'],
            ['P', 'Error: Method catalogue unavailable.'],
        ]);
    });
});

describe('fetchMethodCatalogue', () => {
    it.each([
        ['a failed response', new Response('missing', { status: 404 }), 'Method catalogue unavailable.'],
        ['a body without slots', Response.json({ name: 'x' }), 'Method catalogue unavailable.'],
    ])('rejects %s', async (_name, response, message) => {
        vi.stubGlobal(
            'fetch',
            vi.fn(() => Promise.resolve(response)),
        );

        await expect(fetchMethodCatalogue()).rejects.toThrow(message);
    });

    it('rejects a body that is not JSON and reads the file beside the page', async () => {
        const fetch = vi.fn(() => Promise.resolve(new Response('<html>', { status: 200 })));
        vi.stubGlobal('fetch', fetch);

        await expect(fetchMethodCatalogue()).rejects.toBeInstanceOf(SyntaxError);
        expect(fetch).toHaveBeenCalledWith('./methods.json');
    });

    it('hands over the slots of a good file', async () => {
        vi.stubGlobal(
            'fetch',
            vi.fn(() => Promise.resolve(Response.json(catalogue()))),
        );

        const read = await fetchMethodCatalogue();

        expect(read.slots).toHaveLength(256);
    });
});
