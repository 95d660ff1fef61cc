// The Lumetras overview and records list as pure functions over the snapshot's executions.
import type { Execution } from './commands';

/** All executions that share one session id, in snapshot order. */
export interface ResearchSpace {
    sessionId: string;
    executions: readonly Execution[];
    /** Stands for the space on the overview. */
    first: Execution;
    /** Stands for the space in the records list. */
    last: Execution;
}

/** What the overview remembers between renders; an empty category means none is chosen. */
export interface CollectionFilter {
    search: string;
    category: string;
}

export const EMPTY_COLLECTION_FILTER: Readonly<CollectionFilter> = { search: '', category: '' };

/** A large snapshot draws this many cards until the user asks for all of them. */
export const CARD_LIMIT = 48;

export const UNTITLED_LUMETRA = 'Untitled Lumetra';

/** Spaces in the order their first execution stands in the snapshot. */
export function groupResearchSpaces(executions: readonly Execution[]): ResearchSpace[] {
    const groups = new Map<string, Execution[]>();
    for (const execution of executions) {
        const group = groups.get(execution.sessionId);
        if (group === undefined) groups.set(execution.sessionId, [execution]);
        else group.push(execution);
    }
    return [...groups].map(([sessionId, members]) => {
        const [first] = members as [Execution, ...Execution[]];
        return { sessionId, executions: members, first, last: members.at(-1) ?? first };
    });
}

/** Distinct categories in ascending code-unit order. */
export function collectionCategories(executions: readonly Execution[]): string[] {
    // The default sort compares UTF-16 code units, which is the order wanted; no locale rules.
    return [...new Set(executions.flatMap((execution) => execution.categories))].sort();
}

export function collectionSummary(spaceCount: number, executionCount: number): string {
    return `${String(spaceCount)} research spaces · ${String(executionCount)} executions`;
}

/** The summary while a search text or a category narrows the overview. */
export function matchSummary(matchCount: number, spaceCount: number): string {
    return `${String(matchCount)} of ${String(spaceCount)} research spaces ${matchCount === 1 ? 'matches' : 'match'}`;
}

export function executionCountText(count: number): string {
    return `${String(count)} ${count === 1 ? 'execution' : 'executions'}`;
}

export function cardTitle(execution: Execution): string {
    return execution.title === '' ? UNTITLED_LUMETRA : execution.title;
}

/** The one name of a research space, on the overview and in the records list alike: its first execution's. */
export function spaceName(space: Pick<ResearchSpace, 'first'>): string {
    return cardTitle(space.first);
}

export function showAllText(count: number): string {
    return `Show all ${String(count)} matches`;
}

/** The search text as it is matched: trimmed and in lower case. */
export function searchQuery(search: string): string {
    return search.trim().toLowerCase();
}

// Snapshots are replaced, never changed in place, so what is derived from one is kept for as long as it lives:
// typing in the search field then only matches, instead of grouping and lower-casing thousands of records.
interface SnapshotIndex {
    spaces: ResearchSpace[];
    categories: string[];
}

const searchTexts = new WeakMap<Execution, string>();
const indexes = new WeakMap<readonly Execution[], SnapshotIndex>();

function searchText(execution: Execution): string {
    let text = searchTexts.get(execution);
    if (text === undefined) {
        text = `${execution.title} ${execution.question}`.toLowerCase();
        searchTexts.set(execution, text);
    }
    return text;
}

/**
 * Groups a snapshot and prepares its search texts once, when it arrives, so neither the first draw of the
 * overview nor a keystroke in its search pays for it.
 */
export function indexSnapshot(executions: readonly Execution[]): SnapshotIndex {
    let found = indexes.get(executions);
    if (found === undefined) {
        for (const execution of executions) searchText(execution);
        found = { spaces: groupResearchSpaces(executions), categories: collectionCategories(executions) };
        indexes.set(executions, found);
    }
    return found;
}

function executionMatches(execution: Execution, query: string, category: string): boolean {
    if (category !== '' && !execution.categories.includes(category)) return false;
    return query === '' || searchText(execution).includes(query);
}

/** Spaces with at least one execution that satisfies both the category and the search text. */
export function filterResearchSpaces(spaces: readonly ResearchSpace[], filter: CollectionFilter): ResearchSpace[] {
    const query = searchQuery(filter.search);
    // Nothing narrows the view: every space stays, without visiting thousands of executions.
    if (query === '' && filter.category === '') return [...spaces];
    return spaces.filter((space) =>
        space.executions.some((execution) => executionMatches(execution, query, filter.category)),
    );
}

export interface CollectionOverview {
    categories: string[];
    spaceCount: number;
    executionCount: number;
    /** Only when neither a search text nor a category narrows the view. */
    featured: ResearchSpace | null;
    /** The cards to draw now: at most CARD_LIMIT unless all were asked for. */
    cards: ResearchSpace[];
    /** Every space that belongs among the cards; "Show all" offers this many. */
    matchCount: number;
    /** Whether a "Show all … matches" button follows the cards. */
    hasMore: boolean;
}

/** Everything the overview draws for one state of its filter. */
export function collectionOverview(
    executions: readonly Execution[],
    filter: CollectionFilter,
    showAll = false,
): CollectionOverview {
    const { spaces, categories } = indexSnapshot(executions);
    const retained = filterResearchSpaces(spaces, filter);
    const narrowed = searchQuery(filter.search) !== '' || filter.category !== '';
    const featured = narrowed ? null : (retained[0] ?? null);
    const others = featured === null ? retained : retained.slice(1);
    const hasMore = !showAll && others.length > CARD_LIMIT;
    return {
        categories,
        spaceCount: spaces.length,
        executionCount: executions.length,
        featured,
        cards: hasMore ? others.slice(0, CARD_LIMIT) : others,
        matchCount: others.length,
        hasMore,
    };
}

/** The records list's entry text. */
export function recordLabel(record: { id: string; title: string }): string {
    return record.title === '' ? record.id : record.title;
}

export interface ResearchSelection {
    sessionId: string | null;
    recordId: string | null;
}

/**
 * Repairs a saved selection against the current snapshot: an unknown space falls back to the first
 * listed space, and a record outside the selected space to that space's first execution.
 */
export function selectResearchRecord(
    spaces: readonly ResearchSpace[],
    selectedSessionId: string | null,
    selectedRecordId: string | null,
): ResearchSelection {
    const space = spaces.find((candidate) => candidate.sessionId === selectedSessionId) ?? spaces[0];
    if (space === undefined) return { sessionId: null, recordId: null };
    const record = space.executions.find((execution) => execution.id === selectedRecordId) ?? space.first;
    return { sessionId: space.sessionId, recordId: record.id };
}
