import { describe, expect, it } from 'vitest';
import {
    CARD_LIMIT,
    cardTitle,
    collectionOverview,
    collectionSummary,
    executionCountText,
    groupResearchSpaces,
    recordLabel,
    selectResearchRecord,
    showAllText,
} from './collection';
import { spaceExecution } from './test/fixtures';

// Space "a" is interleaved with "b" so snapshot order and group order differ.
const SNAPSHOT = [
    spaceExecution('a1', 'a', { title: 'Solar market', categories: ['Energy'] }),
    spaceExecution('b1', 'b', { title: 'Coffee prices', question: 'Who roasts the most?', categories: ['Food'] }),
    spaceExecution('a2', 'a', { question: 'Which panels LAST longest?', categories: ['Hardware'] }),
    spaceExecution('c1', 'c', { title: 'Grain', categories: ['Food', 'Energy'] }),
];

const ids = (spaces: { sessionId: string }[]) => spaces.map((space) => space.sessionId);

describe('groupResearchSpaces', () => {
    it('orders spaces by first appearance and keeps snapshot order inside each', () => {
        const spaces = groupResearchSpaces(SNAPSHOT);

        expect(ids(spaces)).toEqual(['a', 'b', 'c']);
        expect(spaces[0]?.executions.map((e) => e.id)).toEqual(['a1', 'a2']);
        expect(spaces[0]?.first.id).toBe('a1');
        expect(spaces[0]?.last.id).toBe('a2');
        expect(spaces[1]?.last.id).toBe('b1');
    });

    it('returns no spaces for an empty snapshot', () => {
        expect(groupResearchSpaces([])).toEqual([]);
        expect(collectionOverview([], { search: '', category: '' })).toMatchObject({
            spaceCount: 0,
            executionCount: 0,
            featured: null,
            cards: [],
            matchCount: 0,
        });
    });
});

describe('collectionOverview', () => {
    it('lists the distinct categories in code-unit order and counts spaces and executions', () => {
        const overview = collectionOverview(
            [...SNAPSHOT, spaceExecution('d1', 'd', { categories: ['energy', 'Énergie'] })],
            {
                search: '',
                category: '',
            },
        );

        expect(overview.categories).toEqual(['Energy', 'Food', 'Hardware', 'energy', 'Énergie']);
        expect([overview.spaceCount, overview.executionCount]).toEqual([4, 5]);
    });

    it('features the first space only when neither field narrows the view', () => {
        const open = collectionOverview(SNAPSHOT, { search: '  ', category: '' });
        const searched = collectionOverview(SNAPSHOT, { search: 'r', category: '' });

        expect(open.featured?.sessionId).toBe('a');
        expect(ids(open.cards)).toEqual(['b', 'c']);
        expect(searched.featured).toBeNull();
        expect(ids(searched.cards)).toEqual(['a', 'b', 'c']);
    });

    it.each([
        // Matching one later execution retains the whole space.
        ['last longest', '', ['a']],
        ['  WHO roasts  ', '', ['b']],
        // Title and question are joined with one space, so a match may span both.
        ['prices who', '', ['b']],
        ['', 'Food', ['b', 'c']],
        ['', 'Hardware', ['a']],
        ['', 'food', []],
        // Both conditions, and the whole search text, must hold for one execution.
        ['solar', 'Hardware', []],
        ['panels', 'Hardware', ['a']],
        ['market which', '', []],
        ['nothing like it', '', []],
    ])('search %j with category %j retains %j', (search, category, expected) => {
        const overview = collectionOverview(SNAPSHOT, { search, category });

        expect(overview.featured).toBeNull();
        expect(ids(overview.cards)).toEqual(expected);
        expect(overview.matchCount).toBe(expected.length);
    });

    it('reads its filter without changing it, so the same filter gives the same view again', () => {
        const filter = { search: ' Coffee ', category: 'Food' };

        const first = collectionOverview(SNAPSHOT, filter);
        const again = collectionOverview([...SNAPSHOT, spaceExecution('b2', 'b')], filter);

        expect(filter).toEqual({ search: ' Coffee ', category: 'Food' });
        expect(ids(again.cards)).toEqual(ids(first.cards));
    });

    describe('card limit', () => {
        const many = (count: number) =>
            Array.from({ length: count }, (_, n) =>
                spaceExecution(`e${String(n)}`, `s${String(n)}`, { title: 'Topic' }),
            );

        it.each([
            // Featured space plus exactly the limit: no button.
            [CARD_LIMIT + 1, '', CARD_LIMIT, CARD_LIMIT, false],
            [CARD_LIMIT + 2, '', CARD_LIMIT, CARD_LIMIT + 1, true],
            // With a search nothing is featured, so every space counts toward the cards.
            [CARD_LIMIT, 'topic', CARD_LIMIT, CARD_LIMIT, false],
            [CARD_LIMIT + 1, 'topic', CARD_LIMIT, CARD_LIMIT + 1, true],
        ])('%i spaces with search %j draw %i cards of %i matches (more: %s)', (count, search, drawn, matches, more) => {
            const overview = collectionOverview(many(count), { search, category: '' });

            expect(overview.cards).toHaveLength(drawn);
            expect(overview.matchCount).toBe(matches);
            expect(overview.hasMore).toBe(more);
        });

        it('draws every match once all are asked for, starting after the featured space', () => {
            const overview = collectionOverview(many(CARD_LIMIT + 5), { search: '', category: '' }, true);

            expect(overview.hasMore).toBe(false);
            expect(overview.cards).toHaveLength(CARD_LIMIT + 4);
            expect(overview.cards[0]?.sessionId).toBe('s1');
            expect(showAllText(overview.matchCount)).toBe('Show all 52 matches');
        });
    });
});

describe('texts', () => {
    it.each([
        [collectionSummary(0, 0), '0 research spaces · 0 executions'],
        [executionCountText(1), '1 execution'],
        [executionCountText(2), '2 executions'],
        [cardTitle(spaceExecution('x', 'x')), 'Untitled Lumetra'],
        [cardTitle(spaceExecution('x', 'x', { title: 'Named' })), 'Named'],
        [recordLabel(spaceExecution('x1', 'x')), 'x1'],
        [recordLabel(spaceExecution('x1', 'x', { title: 'Named' })), 'Named'],
    ])('%j', (actual, expected) => {
        expect(actual).toBe(expected);
    });
});

describe('research records', () => {
    // Space "a" is out of turn order in the snapshot: the list shows its last, the overview its first.
    const spaces = groupResearchSpaces(SNAPSHOT);

    it('represents each space by its last execution in the list and its first on the overview', () => {
        expect(spaces.map((space) => space.last.id)).toEqual(['a2', 'b1', 'c1']);
        expect(collectionOverview(SNAPSHOT, { search: '', category: '' }).featured?.first.id).toBe('a1');
    });

    it.each([
        ['a', 'a2', 'a', 'a2'],
        ['a', 'a1', 'a', 'a1'],
        // A record of another space, or an unknown one, falls back to the space's first execution.
        ['a', 'b1', 'a', 'a1'],
        ['c', 'gone', 'c', 'c1'],
        ['a', null, 'a', 'a1'],
        // An unknown space falls back to the first listed space.
        ['gone', 'b1', 'a', 'a1'],
        [null, null, 'a', 'a1'],
    ])('space %j and record %j select space %j and record %j', (session, record, wantSession, wantRecord) => {
        expect(selectResearchRecord(spaces, session, record)).toEqual({ sessionId: wantSession, recordId: wantRecord });
    });

    it('selects nothing when there are no executions', () => {
        expect(selectResearchRecord([], 'a', 'a1')).toEqual({ sessionId: null, recordId: null });
    });
});
