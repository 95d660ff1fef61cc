import { describe, expect, it } from 'vitest';
import {
    buildNoteIndex,
    buildTaskIndex,
    collectionIsCurrent,
    coverage,
    requestFromAddress,
    slug,
    stampSymbol,
    type DocumentEntry,
} from './library';

function body(html: string): HTMLElement {
    const article = document.createElement('article');
    article.innerHTML = html;
    return article;
}

describe('note index', () => {
    it('anchors titled items and paragraphs, numbering repeated titles', () => {
        const article = body(`
            <ul>
              <li><strong>Session.</strong> The signed-in record.</li>
              <li><strong>Session.</strong> Again, from another angle.</li>
              <li><strong>No stop</strong> is not a title.</li>
              <li>Plain <strong>Late.</strong> bold is not first.</li>
              <li><strong>.</strong> An empty title.</li>
              <li><p><strong>Loose.</strong> A paragraph inside the item does not count.</p></li>
            </ul>
            <p><strong>Paragraph title.</strong> Also indexed.</p>
            <blockquote><p><strong>Quoted.</strong> Not top level.</p></blockquote>
            <h3 id="concept-window">Window</h3>
            <p><strong>Window.</strong> Its slug is already taken by the heading.</p>`);

        const entries = buildNoteIndex(article, 'concepts');

        expect(entries).toEqual([
            { title: 'Session', href: '/docs.html?doc=concepts#concept-session' },
            { title: 'Session', href: '/docs.html?doc=concepts#concept-session-2' },
            { title: 'Paragraph title', href: '/docs.html?doc=concepts#concept-paragraph-title' },
            { title: 'Window', href: '/docs.html?doc=concepts#concept-window-2' },
        ]);
        const anchored = [...article.querySelectorAll<HTMLElement>('li[id], p[id]')];
        expect(anchored.map((element) => [element.id, element.tabIndex])).toEqual([
            ['concept-session', -1],
            ['concept-session-2', -1],
            ['concept-paragraph-title', -1],
            ['concept-window-2', -1],
        ]);
    });

    it('uses the lesson prefix and percent-encodes anchors in other scripts', () => {
        const entries = buildNoteIndex(body('<p><strong>Пауза перед входом.</strong> …</p>'), 'lessons');

        expect(entries[0]?.href).toBe(`/docs.html?doc=lessons#${encodeURIComponent('lesson-пауза-перед-входом')}`);
    });

    it.each([
        ['Secret Service', 'secret-service'],
        ['  --Keychain & cookies!!  ', 'keychain-cookies'],
        ['GPU × 8 (H100)', 'gpu-8-h100'],
        ['日本語 タイトル', '日本語-タイトル'],
        ['Ünïcode Straße', 'ünïcode-straße'],
        ['٣ أرقام', '٣-أرقام'],
        ['—…—', 'entry'],
    ])('slug of %j is %j', (title, expected) => {
        expect(slug(title)).toBe(expected);
    });
});

describe('task index', () => {
    const map = `
        <h2 id="launch-task-map">Launch task map</h2>
        <ol>
          <li><strong>LUM-LAUNCH-01</strong> · <strong>Start the application</strong> …
            <ul><li><strong>LUM-LAUNCH-09</strong> nested, not indexed</li></ul>
          </li>
          <li><strong>LUM-LAUNCH-7</strong> one digit</li>
          <li><strong>LUM-LAUNCH-123</strong> three digits</li>
          <li>see <strong>LUM-LAUNCH-04</strong> not first</li>
          <li><strong>LUM-LAUNCH-07</strong> without a second title</li>
        </ol>`;

    it('anchors top-level launch items with exactly two digits', () => {
        const article = body(map);

        expect(buildTaskIndex(article)).toEqual([
            { title: 'LUM-LAUNCH-01 · Start the application', href: '/docs.html?doc=tasks#launch-task-01' },
            { title: 'LUM-LAUNCH-07 · ', href: '/docs.html?doc=tasks#launch-task-07' },
        ]);
        expect(article.querySelector<HTMLElement>('#launch-task-07')?.tabIndex).toBe(-1);
        expect(article.querySelector('#launch-task-09')).toBeNull();
    });

    it('finds nothing without the map element', () => {
        expect(buildTaskIndex(body(map.replace('launch-task-map', 'other')))).toEqual([]);
    });
});

describe('address', () => {
    it.each([
        ['?doc=concepts', '#launch-task-07', 'tasks', '/docs.html?doc=tasks#launch-task-07'],
        ['?doc=concepts', '#launch-task-map', 'tasks', '/docs.html?doc=tasks#launch-task-map'],
        ['?doc=concepts', '#tasks-03', 'tasks', '/docs.html?doc=tasks#tasks-03'],
        ['?doc=concepts', '#launch-task-7', 'concepts', undefined],
        ['?doc=concepts', '#concept-session', 'concepts', undefined],
        ['?doc=lessons', '#launch-task-07', 'lessons', undefined],
        ['?doc=cross-topic&collection=reading', '', 'cross-topic', undefined],
    ])('%s%s shows %s', (search, hash, doc, replaceWith) => {
        const request = requestFromAddress(search, hash);

        expect(request.doc).toBe(doc);
        expect(request.replaceWith).toBe(replaceWith);
    });
});

describe('stamps and totals', () => {
    it.each([
        [true, '2026-11-18', 'ℂ', 'Conceptualized · 2026-11-18'],
        [false, '2026-11-18', '↻', 'Source changed since conceptualization · 2026-11-18'],
        [true, undefined, 'ℂ', 'Conceptualized'],
    ])('current %s, date %s', (current, date, symbol, label) => {
        const span = stampSymbol(current, date);

        expect([span.className, span.getAttribute('role'), span.textContent]).toEqual(['doc-stamp', 'img', symbol]);
        expect([span.title, span.getAttribute('aria-label')]).toEqual([label, label]);
    });

    it.each([
        [0, 0, '0%'],
        [5, 0, '0%'],
        [1, 3, '33.33%'],
        [1, 8, '12.5%'],
        [4, 4, '100%'],
    ])('coverage of %d in %d words is %s', (part, words, text) => {
        expect(coverage(part, words)).toBe(text);
    });

    it('stamps a collection only when every non-derived member is current', () => {
        const entry = (collection: string, stamp: boolean | null, derived?: boolean): DocumentEntry => ({
            id: `${collection}-${String(stamp)}`,
            title: 'x',
            collection,
            stamp: stamp === null ? null : { date: '2026-11-18', current: stamp },
            derived,
        });
        const documents = [
            entry('a', true),
            entry('a', null, true),
            entry('b', true),
            entry('b', false),
            entry('c', true),
            entry('c', null),
            entry('d', null, true),
        ];

        expect(['a', 'b', 'c', 'd', 'none'].map((id) => collectionIsCurrent(id, documents))).toEqual([
            true,
            false,
            false,
            false,
            false,
        ]);
    });
});
