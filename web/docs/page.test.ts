import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import pageHtml from './docs.html?raw';
import type { DocumentEntry, LibraryIndex } from './library';
import { DocsPage, nestHeadings } from './page';

type Reply = { status: number; body?: unknown } | Promise<{ status: number; body?: unknown }>;

const entry = (id: string, collection: string, extra: Partial<DocumentEntry> = {}): DocumentEntry => ({
    id,
    title: id.replace(/^./, (c) => c.toUpperCase()),
    collection,
    stamp: null,
    ...extra,
});

const stamped = { date: '2026-11-18', current: true };

const library: LibraryIndex = {
    collections: [
        { id: 'reading', title: 'Reading edition' },
        { id: 'archive', title: 'Archive' },
    ],
    documents: [
        entry('synthesis', 'reading', { derived: true, path: 'library/synthesis.md' }),
        entry('concepts', 'reading', { derived: true }),
        entry('reconciled', 'reading', { stamp: stamped }),
        entry('cross-topic', 'reading', { stamp: stamped, path: 'library/cross-topic.md' }),
        entry('notes', 'archive', { stamp: { date: '2026-10-01', current: false }, path: 'library/old-notes.md' }),
    ],
    totals: {
        documents: 5,
        words: 12345,
        areas: 7,
        processed: 2,
        processedWords: 4115,
        concepts: 40,
        conceptWords: 0,
    },
};

const file = (id: string, html: string, extra: object = {}) => ({
    status: 200,
    body: { id, title: `${id} title`, collection: 'reading', stamp: null, html, ...extra },
});

const tasksHtml = `<h2 id="launch-task-map">Launch task map</h2><ol>${['01', '02', '07']
    .map((n) => `<li><strong>LUM-LAUNCH-${n}</strong> <strong>Task ${n}</strong> …</li>`)
    .join('')}</ol>`;

let replies: Record<string, Reply>;
let requests: { url: string; init?: RequestInit }[];
let scrolled: Element[];

function serve(): void {
    requests = [];
    vi.stubGlobal('fetch', (url: string, init?: RequestInit) => {
        requests.push({ url, init });
        const reply = replies[url] ?? { status: 404 };
        return new Promise<Response>((resolve, reject) => {
            init?.signal?.addEventListener('abort', () => {
                reject(new DOMException('aborted', 'AbortError'));
            });
            void Promise.resolve(reply).then(({ status, body }) => {
                resolve(new Response(body === undefined ? '' : JSON.stringify(body), { status }));
            });
        });
    });
}

function loadAt(address: string): void {
    const parsed = new DOMParser().parseFromString(pageHtml, 'text/html');
    document.replaceChild(document.importNode(parsed.documentElement, true), document.documentElement);
    window.history.replaceState(null, '', address);
}

async function open(address: string): Promise<DocsPage> {
    loadAt(address);
    const page = new DocsPage(document);
    await page.start();
    return page;
}

const text = (id: string): string => document.getElementById(id)?.textContent ?? '';
const listed = (): string[] =>
    [...document.querySelectorAll('#doc-list a > span:first-child')].map((span) => span.textContent);

function click(element: Element | null | undefined, init: MouseEventInit = {}): void {
    element?.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init }));
}

beforeEach(() => {
    scrolled = [];
    Element.prototype.scrollIntoView = function (this: Element) {
        scrolled.push(this);
    };
    replies = {
        '/library/index.json': { status: 200, body: library },
        '/library/synthesis.json': file('synthesis', '<p>Overview.</p>'),
        '/library/reconciled.json': file('reconciled', '<p>Reconciled.</p>', { stamp: stamped }),
        '/library/cross-topic.json': file('cross-topic', '<p>Cross.</p>'),
        '/library/concepts.json': file('concepts', '<ul><li><strong>Session.</strong> x</li></ul>'),
        '/library/tasks.json': file('tasks', tasksHtml),
    };
    serve();
});

afterEach(() => {
    vi.unstubAllGlobals();
});

describe('start', () => {
    it('writes the totals and coverage notes, then shows the first document of the first collection', async () => {
        await open('/docs.html');

        expect(
            ['total-documents', 'total-words', 'total-areas', 'total-processed', 'total-concepts'].map(text),
        ).toEqual(['5', '12,345', '7', '2', '40']);
        expect([text('processed-coverage'), text('concept-coverage')]).toEqual(['33.33%', '0%']);
        expect(text('doc-title')).toBe('synthesis title');
        expect(text('doc-body')).toBe('Overview.');
        expect(text('doc-count')).toBe('4 of 4 documents');
        expect(requests.every(({ init }) => init?.cache === 'no-store')).toBe(true);
        expect(document.activeElement?.id).toBe('doc-title');
    });

    it('leaves the keyboard where the user put it while the library was read', async () => {
        loadAt('/docs.html');
        const page = new DocsPage(document);
        const started = page.start();
        const search = document.getElementById('doc-search');
        search?.focus();
        await started;

        expect(document.activeElement).toBe(search);
    });

    it.each([
        [{ status: 500 }, 'The documentation library could not read this source.'],
        [{ status: 404 }, 'This document is no longer in the library.'],
        [{ status: 200, body: 'not an index' }, 'The documentation library could not read this source.'],
    ])('leaves the totals empty when the index reads %j', async (reply, message) => {
        replies['/library/index.json'] = reply;

        await open('/docs.html?doc=synthesis');

        expect(text('doc-count')).toBe(message);
        expect(text('total-words')).toBe('—');
        expect(requests).toHaveLength(1);
    });
});

describe('restoring from the address', () => {
    it('turns a launch task on the concepts document into the tasks document and scrolls to it', async () => {
        await open('/docs.html?doc=concepts#launch-task-07');

        expect(window.location.pathname + window.location.search + window.location.hash).toBe(
            '/docs.html?doc=tasks#launch-task-07',
        );
        expect(text('doc-title')).toBe('tasks title');
        expect(scrolled.map((element) => element.id)).toEqual(['launch-task-07']);
        expect(listed()).toEqual(['LUM-LAUNCH-01 · Task 01', 'LUM-LAUNCH-02 · Task 02', 'LUM-LAUNCH-07 · Task 07']);
        expect(document.querySelector('#doc-list a[aria-current="location"]')?.textContent).toBe(
            'LUM-LAUNCH-07 · Task 07',
        );
        expect(document.getElementById('doc-index')?.getAttribute('aria-label')).toBe('Tasks');
        expect((document.getElementById('doc-search') as HTMLInputElement).placeholder).toBe('Search task titles');
    });

    it.each([
        ['/docs.html?doc=reconciled&collection=archive', 'reading', 'reconciled title'],
        ['/docs.html?collection=archive', 'archive', 'notes title'],
        ['/docs.html?collection=missing', 'reading', 'synthesis title'],
    ])('%s makes %s active', async (address, active, title) => {
        replies['/library/notes.json'] = file('notes', '<p>Old.</p>');

        await open(address);

        expect(document.querySelector('#doc-collections a[aria-current]')?.getAttribute('href')).toBe(
            `/docs.html?collection=${active}`,
        );
        expect(text('doc-title')).toBe(title);
    });

    it('shows the stamp of a stamped document and stamps only the collection whose members are current', async () => {
        await open('/docs.html?doc=reconciled');

        const stamp = document.getElementById('doc-stamp');
        expect(stamp?.hidden).toBe(false);
        expect(stamp?.getAttribute('aria-label')).toBe('Conceptualized · 2026-11-18');
        const rail = [...document.querySelectorAll('#doc-collections a')].map((link) => [
            link.textContent,
            link.querySelector('.doc-stamp')?.getAttribute('aria-label') ?? null,
        ]);
        expect(rail).toEqual([
            ['Concepts', null],
            ['Lessons', null],
            ['Tasks', null],
            ['Reading edition ℂ', 'Conceptualized'],
            ['Archive', null],
        ]);
    });
});

describe('reading failures', () => {
    it.each([
        ['missing', { status: 404 }, 'This document is no longer in the library.'],
        ['broken', { status: 503 }, 'The documentation library could not read this source.'],
        ['swapped', file('other', '<p>x</p>'), 'The library returned a different source.'],
    ])('%s file', async (id, reply, message) => {
        replies[`/library/${id}.json`] = reply;

        await open(`/docs.html?doc=${id}`);

        expect(text('doc-status')).toBe(message);
        expect(text('doc-body')).toBe('');
        expect(text('doc-title')).toBe('Document');
    });

    it('puts a reader tab failure in the count line', async () => {
        replies['/library/lessons.json'] = { status: 404 };

        await open('/docs.html?doc=lessons');

        expect(text('doc-count')).toBe('This document is no longer in the library.');
        expect(text('doc-title')).toBe('Lessons');
    });
});

describe('index', () => {
    it('searches every listed document while a collection is active, by title or path', async () => {
        await open('/docs.html?collection=reading');
        const search = document.getElementById('doc-search') as HTMLInputElement;

        search.value = '  NOTES ';
        search.dispatchEvent(new Event('input'));
        expect(listed()).toEqual(['Notes']);
        expect(document.querySelector('#doc-list small')?.textContent).toBe('library/old-notes.md');

        search.value = 'zzz';
        search.dispatchEvent(new Event('input'));
        expect(listed()).toEqual([]);
        expect(text('doc-count')).toBe('No matching documents.');
    });

    it('pages sixty entries at a time', async () => {
        const many = Array.from({ length: 130 }, (_, n) => `<li><strong>Concept ${String(n)}.</strong> x</li>`);
        replies['/library/concepts.json'] = file('concepts', `<ul>${many.join('')}</ul>`);

        await open('/docs.html?doc=concepts');
        const more = document.getElementById('doc-more') as HTMLButtonElement;
        expect([text('doc-count'), more.hidden, more.textContent]).toEqual([
            '60 of 130 concepts',
            false,
            'Show more concepts',
        ]);

        more.click();
        more.click();
        expect([text('doc-count'), more.hidden]).toEqual(['130 of 130 concepts', true]);
    });
});

describe('navigation', () => {
    it('shows only the second of two quick selections', async () => {
        let finishFirst: (reply: { status: number; body?: unknown }) => void = () => undefined;
        replies['/library/reconciled.json'] = new Promise((resolve) => {
            finishFirst = resolve;
        });
        await open('/docs.html?doc=synthesis');
        const link = (id: string) => document.querySelector(`#doc-list a[href="/docs.html?doc=${id}"]`);

        click(link('reconciled'));
        click(link('cross-topic'));
        await vi.waitFor(() => {
            expect(text('doc-body')).toBe('Cross.');
        });
        finishFirst(file('reconciled', '<p>Reconciled.</p>'));
        await new Promise((resolve) => setTimeout(resolve, 0));

        expect(text('doc-title')).toBe('cross-topic title');
        expect(text('doc-body')).toBe('Cross.');
        expect(text('doc-status')).toBe('');
        expect(window.location.search).toBe('?doc=cross-topic');
        expect(document.activeElement?.id).toBe('doc-title');
    });

    it('leaves modified clicks to the browser and clears the search on a collection link', async () => {
        await open('/docs.html?doc=synthesis');
        const search = document.getElementById('doc-search') as HTMLInputElement;
        search.value = 'cross';

        click(document.querySelector('#doc-collections a[href="/docs.html?collection=archive"]'), { ctrlKey: true });
        expect(window.location.search).toBe('?doc=synthesis');

        replies['/library/notes.json'] = file('notes', '<p>Old.</p>');
        click(document.querySelector('#doc-collections a[href="/docs.html?collection=archive"]'));
        await vi.waitFor(() => {
            expect(text('doc-body')).toBe('Old.');
        });
        expect([search.value, window.location.search]).toEqual(['', '?collection=archive']);
    });

    it('follows fragment links in the body without reading the document again', async () => {
        replies['/library/synthesis.json'] = file(
            'synthesis',
            '<p><a href="#part">jump</a></p><h3 id="part">Part</h3>',
        );
        await open('/docs.html?doc=synthesis');
        const reads = requests.length;

        click(document.querySelector('#doc-body a'));

        expect(window.location.hash).toBe('#part');
        await vi.waitFor(() => {
            expect(scrolled.map((element) => element.id)).toEqual(['part']);
        });
        expect(requests).toHaveLength(reads);
    });
});

describe('the body headings', () => {
    it.each([
        ['a leading h1 saying the title', '<h1>Concepts</h1><p>x</p>', '<p>x</p>'],
        ['an h1 and h2 saying something else', '<h1>Notes</h1><h2 id="a">A</h2>', '<h3>Notes</h3><h4 id="a">A</h4>'],
        ['a title heading a link points at', '<h1 id="top">Concepts</h1>', '<h3 id="top">Concepts</h3>'],
        ['h2 at the top', '<h2>One</h2><h3>Two</h3>', '<h3>One</h3><h4>Two</h4>'],
        ['h3 at the top', '<h3>One</h3>', '<h3>One</h3>'],
        ['levels past six', '<h1>A</h1><h5>B</h5><h6>C</h6>', '<h3>A</h3><h6>B</h6><h6>C</h6>'],
    ])('nests %s under the reading pane title', (_name, html, nested) => {
        const body = document.createElement('article');
        body.innerHTML = html;
        nestHeadings(body, 'Concepts');
        expect(body.innerHTML).toBe(nested);
    });
});
