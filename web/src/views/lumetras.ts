// The Lumetras view: the collection overview, and the records list with the detail pane of one execution.
import { failureText } from '../bridge';
import {
    CARD_LIMIT,
    type CollectionFilter,
    cardTitle,
    collectionOverview,
    collectionSummary,
    executionCountText,
    EMPTY_COLLECTION_FILTER,
    groupResearchSpaces,
    indexSnapshot,
    recordLabel,
    type ResearchSpace,
    selectResearchRecord,
    showAllText,
} from '../collection';
import type { Bridge, Execution } from '../commands';
import { button, drawEntries, el, placeChildren, savedLine, setText } from '../dom';
import { type ParsedReply, parseNextChoices } from '../next-choices';
import type { PageState } from '../state';

export const OVERVIEW_HEADING = 'Lumetras';
export const NO_MATCHES = 'No matching Lumetras.';
export const ALL_CATEGORIES = 'All categories';
export const SEARCH_LABEL = 'Search lumetras';
export const CATEGORY_LABEL = 'Filter by category';

/** Once all matches are asked for: the cards added at the press (a screenful, drawn within a frame), then in
 * each following frame until all show. */
export const CARDS_ON_PRESS = 24;
export const CARDS_PER_FRAME = 96;

export const LIST_HEADING = 'Lumetras';
export const NO_RECORDS = 'No records in this view.';
export const BACK_TO_ALL = '\u2190 All Lumetras';
export const EXECUTION_LABEL = 'Execution ';
export const COMMISSION_HEADING = 'Commission';
export const EXCERPT_HEADING = 'Reply excerpt';
export const REPLY_HEADING = 'Captured reply';
export const TRUNCATED_REPLY_HEADING = 'Captured reply \u00b7 first 50,000 characters';
export const LOADING_REPLY = 'Loading the captured reply\u2026';
export const REPLY_UNAVAILABLE = 'The captured reply is unavailable.';
export const RETRY_REPLY = 'Retry opening the captured reply';
export const EXPLORE_NEXT = 'Explore the next move';
export const SAVE_REPORT = 'Save report PDF';
export const LOADING_LUMETRAS = 'Loading your Lumetras\u2026';

/** The one status value with a captured reply and a way into Explore. */
export const COMPLETED = 'completed';

const SEPARATOR = ' \u00b7 ';

/** The members of a list entry and a detail pane that the records list and the detail share with Business. */
export interface RecordsContext {
    state: PageState;
    /** A data refresh: the detail pane stays as drawn while its execution and status are unchanged. */
    keepDetail?: boolean;
    bridge: Bridge;
    heading: HTMLElement;
    records: HTMLElement;
    detail: HTMLElement;
    render: () => void;
    selectRecord: (id: string) => void;
    setStatus: (text: string) => void;
}

export function entryButton(label: string, current: boolean, onPress: () => void): HTMLButtonElement {
    return button(label, onPress, { attrs: { 'aria-current': String(current) } });
}

function orbit(): HTMLSpanElement {
    return el(
        'span',
        { className: 'hero-orbit', attrs: { 'aria-hidden': 'true' } },
        el('i'),
        el('i'),
        el('i'),
        el('b'),
    );
}

/** What a card shows; a card whose space still shows the same is kept as it is. */
function cardContent(space: ResearchSpace): string {
    const { first } = space;
    return JSON.stringify([space.executions.length, cardTitle(first), first.question, first.categories[0] ?? null]);
}

/** One drawn card; `space` follows the latest snapshot, so a kept card opens what the snapshot holds now. */
interface DrawnCard {
    readonly node: HTMLButtonElement;
    readonly content: string;
    space: ResearchSpace;
}

function card(drawn: () => DrawnCard | undefined, space: ResearchSpace, featured: boolean, open: OpenSpace) {
    const { first } = space;
    const copy = el(
        'span',
        { className: 'research-card-copy' },
        el('small', { text: executionCountText(space.executions.length) }),
        el('strong', { text: cardTitle(first) }),
    );
    if (first.question !== '') copy.append(el('span', { className: 'research-question', text: first.question }));
    const category = first.categories[0];
    if (category !== undefined) copy.append(el('small', { text: category }));
    return button(
        '',
        () => {
            open((drawn()?.space ?? space).first);
        },
        { className: featured ? 'featured-card' : 'research-card' },
        ...(featured ? [orbit()] : []),
        copy,
    );
}

type OpenSpace = (execution: Execution) => void;

/** The overview as drawn into one container; kept between renders so a redraw only changes what changed. */
interface Overview {
    readonly heading: HTMLHeadingElement;
    readonly summary: HTMLParagraphElement;
    readonly controls: HTMLDivElement;
    readonly search: HTMLInputElement;
    readonly category: HTMLSelectElement;
    readonly featured: HTMLDivElement;
    readonly cards: HTMLDivElement;
    readonly showAll: HTMLButtonElement;
    readonly noMatches: HTMLParagraphElement;
    /** Drawn cards by kind and research space. */
    readonly drawn: Map<string, DrawnCard>;
    /** Counts the draws, so cards still being added for an earlier one stop coming. */
    draws: number;
    executions: readonly Execution[];
    filter: CollectionFilter;
    open: OpenSpace;
    categories: readonly string[];
}

const overviews = new WeakMap<HTMLElement, Overview>();

function cardKey(space: ResearchSpace, featured: boolean): string {
    return (featured ? 'featured ' : 'card ') + space.sessionId;
}

/** The card for a space: the one already drawn while it shows the same, else a new one. */
function cardFor(overview: Overview, space: ResearchSpace, featured: boolean): HTMLButtonElement {
    const key = cardKey(space, featured);
    const content = cardContent(space);
    const kept = overview.drawn.get(key);
    if (kept?.content === content) {
        kept.space = space;
        return kept.node;
    }
    const node = card(
        () => overview.drawn.get(key),
        space,
        featured,
        (execution) => {
            overview.open(execution);
        },
    );
    overview.drawn.set(key, { node, content, space });
    return node;
}

function drawCards(overview: Overview, showAll: boolean): void {
    overview.draws += 1;
    const shown = collectionOverview(overview.executions, overview.filter, showAll);
    placeChildren(overview.featured, shown.featured === null ? [] : [cardFor(overview, shown.featured, true)]);
    // A thousand matches at once would hold the page for a fifth of a second: the press is answered with a
    // screenful, and the rest follow in frames the page stays responsive between.
    const now = showAll ? shown.cards.slice(0, CARD_LIMIT + CARDS_ON_PRESS) : shown.cards;
    const nodes: Node[] = now.map((space) => cardFor(overview, space, false));
    if (shown.hasMore) {
        setText(overview.showAll, showAllText(shown.matchCount));
        nodes.push(overview.showAll);
    }
    if (shown.featured === null && shown.cards.length === 0) nodes.push(overview.noMatches);
    placeChildren(overview.cards, nodes);
    if (now.length < shown.cards.length) addCardsLater(overview, shown.cards, now.length);
}

/** Adds the cards from `from` on, CARDS_PER_FRAME per frame, until another draw or a lock comes first. */
function addCardsLater(overview: Overview, spaces: readonly ResearchSpace[], from: number): void {
    const draw = overview.draws;
    requestAnimationFrame(() => {
        if (overview.draws !== draw || overview.cards.parentNode === null) return;
        const upTo = Math.min(spaces.length, from + CARDS_PER_FRAME);
        overview.cards.append(...spaces.slice(from, upTo).map((space) => cardFor(overview, space, false)));
        if (upTo < spaces.length) addCardsLater(overview, spaces, upTo);
    });
}

/** "Show all" goes away when pressed: its keyboard focus moves on to the first card it revealed rather than
 * falling back to the start of the page. */
function showAllCards(overview: Overview): void {
    const { showAll, cards } = overview;
    const hadFocus = showAll.ownerDocument.activeElement === showAll;
    drawCards(overview, true);
    const first = cards.children.item(CARD_LIMIT);
    if (hadFocus && first instanceof HTMLElement) first.focus();
}

function categoryOption(name: string, label = name): HTMLOptionElement {
    return el('option', { attrs: { value: name }, text: label });
}

function createOverview(container: HTMLElement): Overview {
    const search = el('input', {
        attrs: { type: 'search', 'aria-label': SEARCH_LABEL, placeholder: SEARCH_LABEL },
    });
    const category = el('select', { attrs: { 'aria-label': CATEGORY_LABEL } }, categoryOption('', ALL_CATEGORIES));
    const overview: Overview = {
        heading: el('h1', { text: OVERVIEW_HEADING }),
        summary: el('p', { className: 'collection-summary' }),
        controls: el('div', { className: 'collection-controls' }, search, category),
        search,
        category,
        featured: el('div', { className: 'collection-featured' }),
        cards: el('div', { className: 'collection-cards' }),
        showAll: button('', () => {
            showAllCards(overview);
        }),
        noMatches: el('p', { text: NO_MATCHES }),
        drawn: new Map(),
        draws: 0,
        executions: [],
        filter: { ...EMPTY_COLLECTION_FILTER },
        open: () => undefined,
        categories: [],
    };
    const update = (): void => {
        overview.filter.search = search.value;
        overview.filter.category = category.value;
        drawCards(overview, false);
    };
    search.addEventListener('input', update);
    category.addEventListener('change', update);
    container.replaceChildren(overview.heading, overview.summary, overview.controls, overview.featured, overview.cards);
    overviews.set(container, overview);
    return overview;
}

/** Forgets the cards of research spaces that left the snapshot. */
function dropLeftCards(overview: Overview, spaces: readonly ResearchSpace[]): void {
    const present = new Set(spaces.map((space) => space.sessionId));
    for (const [key, drawn] of overview.drawn) {
        if (!present.has(drawn.space.sessionId)) overview.drawn.delete(key);
    }
}

/**
 * Draws the overview of research spaces; the filter object is updated in place so it survives renders. Before
 * the first snapshot (`executions` null) it says it is loading rather than showing an empty collection. A redraw
 * keeps the controls (and the keyboard and caret in them) and every card whose space shows the same.
 */
export function buildCollectionOverview(
    container: HTMLElement,
    executions: readonly Execution[] | null,
    filter: CollectionFilter,
    open: OpenSpace,
): void {
    if (executions === null) {
        overviews.delete(container);
        container.replaceChildren(
            el('h1', { text: OVERVIEW_HEADING }),
            el('p', { className: 'collection-summary', text: LOADING_LUMETRAS }),
        );
        return;
    }
    const kept = overviews.get(container);
    // Anything else that emptied the container (a lock) leaves nothing to keep.
    const overview = kept?.cards.parentNode === container ? kept : createOverview(container);
    const index = indexSnapshot(executions);
    if (overview.executions !== executions) dropLeftCards(overview, index.spaces);
    overview.executions = executions;
    overview.filter = filter;
    overview.open = open;

    setText(overview.summary, collectionSummary(index.spaces.length, executions.length));
    const { search, category } = overview;
    if (search.value !== filter.search) search.value = filter.search;
    if (!sameList(overview.categories, index.categories)) {
        overview.categories = index.categories;
        placeChildren(category, [
            category.options[0] ?? categoryOption('', ALL_CATEGORIES),
            ...index.categories.map((name) => categoryOption(name)),
        ]);
    }
    // A category that left the snapshot falls back to "All categories", and the filter follows.
    category.value = index.categories.includes(filter.category) ? filter.category : '';
    filter.search = search.value;
    filter.category = category.value;
    drawCards(overview, false);
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
    return a.length === b.length && a.every((item, index) => item === b[index]);
}

/** Records list and detail pane of the Lumetras view, for the opened research space. */
export function drawResearchRecords(context: RecordsContext): void {
    const { state } = context;
    const spaces = groupResearchSpaces(state.executions);
    const selection = selectResearchRecord(spaces, state.selectedSessionId, state.selectedRecordId);
    state.selectedSessionId = selection.sessionId;
    state.selectedRecordId = selection.recordId;

    context.heading.textContent = LIST_HEADING;
    drawEntries(
        context.records,
        spaces.map((space) =>
            entryButton(recordLabel(space.last), space.sessionId === selection.sessionId, () => {
                state.selectedSessionId = space.sessionId;
                context.selectRecord(space.last.id);
            }),
        ),
    );

    const space = spaces.find((candidate) => candidate.sessionId === selection.sessionId);
    const execution = space?.executions.find((candidate) => candidate.id === selection.recordId);
    if (space === undefined || execution === undefined) {
        shownDetail.delete(context.detail);
        context.detail.replaceChildren(el('p', { text: state.snapshotLoaded ? NO_RECORDS : LOADING_LUMETRAS }));
        return;
    }
    const shown = shownDetail.get(context.detail);
    const key = detailKey(state.connectionGeneration, execution);
    if (context.keepDetail === true && shown?.key === key && shown.root.isConnected) {
        // Same execution, same status: keep the pane (reply, focus, a running download); only the list may grow.
        shown.updateChooser(space);
        return;
    }
    drawExecutionDetail(context, space, execution);
}

interface ShownDetail {
    key: string;
    /** The first element of the pane; gone from the page once anything redrew it. */
    root: HTMLElement;
    updateChooser: (space: ResearchSpace) => void;
}

/** The execution each detail pane shows, so a live update can leave an unchanged pane alone. */
const shownDetail = new WeakMap<HTMLElement, ShownDetail>();

function detailKey(generation: number, execution: Execution): string {
    return JSON.stringify([generation, execution.id, execution.status]);
}

/** Downloads still running, by execution id, with the button that should come back when each ends. */
const reportDownloads = new Map<string, HTMLButtonElement>();

function drawExecutionDetail(context: RecordsContext, space: ResearchSpace, execution: Execution): void {
    const { state, detail } = context;
    const completed = execution.status === COMPLETED;
    const back = button(BACK_TO_ALL, () => {
        state.selectedSessionId = null;
        state.selectedRecordId = null;
        context.render();
    });

    const chooser = el('select');
    const chooserOptions = (members: readonly Execution[]): HTMLOptionElement[] =>
        members.map((member) =>
            el('option', {
                attrs: { value: member.id },
                text: member.status === '' ? member.turnId : member.turnId + SEPARATOR + member.status,
            }),
        );
    chooser.append(...chooserOptions(space.executions));
    chooser.value = execution.id;
    shownDetail.set(detail, {
        key: detailKey(state.connectionGeneration, execution),
        root: back,
        updateChooser: (latest) => {
            const options = chooserOptions(latest.executions);
            const same =
                options.length === chooser.options.length &&
                options.every((option, index) => option.text === chooser.options[index]?.text);
            if (same) return;
            chooser.replaceChildren(...options);
            chooser.value = execution.id;
        },
    });
    chooser.addEventListener('change', () => {
        context.selectRecord(chooser.value);
        // The render replaced the list; keep the keyboard on the new one.
        detail.querySelector('select')?.focus();
    });

    const meta = [execution.status, execution.sessionId, execution.turnId].filter((value) => value !== '');
    detail.replaceChildren(
        back,
        el('h1', { text: recordLabel(execution) }),
        el('label', {}, EXECUTION_LABEL, chooser),
        el('small', { className: 'record-meta', text: meta.join(SEPARATOR) }),
    );
    if (execution.question !== '') {
        detail.append(el('h2', { text: COMMISSION_HEADING }), el('p', { text: execution.question }));
    }

    let parsed: ParsedReply = { text: execution.report, choices: [], truncated: false };
    const explore = button(EXPLORE_NEXT, () => {
        state.currentView = 'explore';
        state.exploreSource = { ...execution, reply: parsed };
        context.render();
    });
    explore.disabled = true;

    if (execution.report !== '' || completed) {
        const heading = el('h2', { text: EXCERPT_HEADING });
        const paragraph = el('p', { text: execution.report === '' ? LOADING_REPLY : execution.report });
        detail.append(heading, paragraph);
        if (completed) {
            const generation = state.connectionGeneration;
            const current = (): boolean => generation === state.connectionGeneration && paragraph.isConnected;
            context.bridge.invoke('execution_reply', { id: execution.id }).then(
                (reply) => {
                    if (!current()) return;
                    parsed = parseNextChoices(reply);
                    heading.textContent = parsed.truncated ? TRUNCATED_REPLY_HEADING : REPLY_HEADING;
                    paragraph.textContent = parsed.text;
                    explore.disabled = false;
                },
                () => {
                    if (!current()) return;
                    if (execution.report === '') paragraph.textContent = REPLY_UNAVAILABLE;
                    const retry = button(RETRY_REPLY, () => {
                        context.render();
                    });
                    detail.append(retry);
                },
            );
        }
    }
    if (completed) detail.append(explore);

    if (execution.artifact) {
        const save = button(SAVE_REPORT);
        // A pane drawn again while its download runs keeps the button off until that download ends.
        if (reportDownloads.has(execution.id)) {
            save.disabled = true;
            reportDownloads.set(execution.id, save);
        }
        save.addEventListener('click', () => {
            save.disabled = true;
            reportDownloads.set(execution.id, save);
            const generation = state.connectionGeneration;
            context.bridge
                .invoke('download_report', { id: execution.id })
                .then(
                    (fileName) => {
                        if (generation === state.connectionGeneration) context.setStatus(savedLine(fileName));
                    },
                    (error: unknown) => {
                        if (generation === state.connectionGeneration) context.setStatus(failureText(error));
                    },
                )
                .finally(() => {
                    const current = reportDownloads.get(execution.id) ?? save;
                    reportDownloads.delete(execution.id);
                    current.disabled = false;
                });
        });
        detail.append(save);
    }
}
