import { describe, expect, it } from 'vitest';
import { buildLibrary, countNotes, countWords, type LibraryConfig } from '../scripts/library-build.mjs';
import libraryConfig from '../library/library.json';
import { buildNoteIndex, buildTaskIndex } from './library';

const packaged = import.meta.glob<string>('../library/*.md', { query: '?raw', import: 'default', eager: true });
const encode = (text: string): Uint8Array => new TextEncoder().encode(text);
const source = (id: string, meta: string, body: string) => ({
    path: `library/${id}.md`,
    bytes: encode(`---\n${meta}\n---\n${body}`),
});

describe('word count', () => {
    it.each([
        ['Two words', 2],
        ['Lumetra’s 64 methods — all of them.', 6],
        ['See [the guide](https://example.invalid/guide "Guide") now', 4],
        ['Open <https://example.invalid/x> or https://example.invalid/y today', 3],
        ['```sh\nnpm run build\n```', 4],
        ['<h2 id="launch-task-map">Launch task map</h2>', 3],
        ['- * | --- |', 0],
    ])('%j has %d words', (markdown, words) => {
        expect(countWords(markdown)).toBe(words);
    });

    it('counts titled notes the way the page indexes them', () => {
        const markdown = [
            '- **One.** a',
            '- **Two** no stop',
            '  - **Nested.** not top level',
            '',
            '**Para.** b',
            'text **Inline.** c',
            '```',
            '**Code.**',
            '```',
        ].join('\n');

        expect(countNotes(markdown)).toBe(2);
    });
});

describe('library build', () => {
    const config: LibraryConfig = {
        collections: [{ id: 'reading', title: 'Reading edition' }],
        documents: ['concepts', 'notes'],
        unlisted: ['tasks'],
    };

    it('renders every document and totals the listed ones', () => {
        const { index, files } = buildLibrary(config, [
            source(
                'concepts',
                'title: Concepts\ncollection: reading\nderived: true\nareas: a, b',
                '- **Alpha.** one two\n',
            ),
            source(
                'notes',
                'title: Notes\ncollection: reading\nstamp: 2026-11-18 current\nareas: b, c',
                'Four words in here.',
            ),
            source('tasks', 'title: Tasks\ncollection: reading', 'Not counted at all.'),
        ]);

        expect(index.documents).toEqual([
            {
                id: 'concepts',
                title: 'Concepts',
                collection: 'reading',
                stamp: null,
                path: 'library/concepts.md',
                derived: true,
            },
            {
                id: 'notes',
                title: 'Notes',
                collection: 'reading',
                stamp: { date: '2026-11-18', current: true },
                path: 'library/notes.md',
            },
        ]);
        expect(index.totals).toEqual({
            documents: 2,
            words: 7,
            areas: 3,
            processed: 1,
            processedWords: 4,
            concepts: 1,
            conceptWords: 3,
        });
        expect([...files.keys()]).toEqual(['concepts', 'notes', 'tasks']);
        expect(files.get('concepts')?.html).toBe('<ul>\n<li><strong>Alpha.</strong> one two</li>\n</ul>\n');
    });

    it.each([
        ['a bad stamp', 'title: T\ncollection: reading\nstamp: 18/11/2026', /stamp/],
        ['an unknown collection', 'title: T\ncollection: elsewhere', /unknown collection/],
        ['no title', 'collection: reading', /needs title/],
    ])('refuses %s', (_, meta, message) => {
        const sources = [
            source('concepts', meta, ''),
            source('notes', 'title: N\ncollection: reading', ''),
            source('tasks', 'title: T\ncollection: reading', ''),
        ];
        expect(() => buildLibrary(config, sources)).toThrow(message);
    });
});

describe('packaged library', () => {
    const sources = Object.entries(packaged)
        .filter(([path]) => !path.endsWith('README.md'))
        .map(([path, text]) => ({ path: path.replace(/^\.\.\//, ''), bytes: encode(text) }));
    const { index, files } = buildLibrary(libraryConfig, sources);
    const body = (id: string): HTMLElement => {
        const article = document.createElement('article');
        article.innerHTML = files.get(id)?.html ?? '';
        return article;
    };

    it('lists the reading edition with its two current documents', () => {
        expect(index.collections).toEqual([{ id: 'reading', title: 'Reading edition' }]);
        expect(index.documents.map((entry) => [entry.id, entry.stamp])).toEqual([
            ['synthesis', null],
            ['concepts', null],
            ['lessons', null],
            ['reconciled', { date: '2026-11-18', current: true }],
            ['cross-topic', { date: '2026-11-18', current: true }],
        ]);
    });

    it('counts as many concepts as the page indexes, and every lesson has an entry', () => {
        expect(buildNoteIndex(body('concepts'), 'concepts')).toHaveLength(index.totals.concepts);
        expect(buildNoteIndex(body('lessons'), 'lessons').length).toBeGreaterThan(10);
    });

    it('maps the launch tasks in order from 01', () => {
        const titles = buildTaskIndex(body('tasks')).map((entry) => entry.title.slice(0, 13));

        expect(titles.slice(0, 7)).toEqual(['01', '02', '03', '04', '05', '06', '07'].map((n) => `LUM-LAUNCH-${n}`));
    });
});
