// The collection overview of the Lumetras view: a card for each research space, kept between draws so a live
// update only changes the cards whose space shows something new, and many matches drawn a frame at a time.
import {
    CARD_LIMIT,
    type CollectionFilter,
    cardTitle,
    spaceName,
    collectionOverview,
    collectionSummary,
    executionCountText,
    EMPTY_COLLECTION_FILTER,
    indexSnapshot,
    matchSummary,
    type ResearchSpace,
    searchQuery,
    showAllText,
} from '../../collection';
import type { Execution } from '../../commands';
import { announce, readOutShown, restate, statusRegion } from '../../announce';
import { button, el, placeChildren, setText } from '../../dom';
import { DisposableList } from '../../lifetime';
import { readableName } from '../../service-value';

export const OVERVIEW_HEADING = 'Lumetras';
export const NO_MATCHES = 'No matching Lumetras.';
export const ALL_CATEGORIES = 'All categories';
export const SEARCH_LABEL = 'Search lumetras';
export const CATEGORY_LABEL = 'Filter by category';
export const LOADING_LUMETRAS = 'Loading your Lumetras\u2026';

/** Once all matches are asked for: the cards added at the press (a screenful, drawn within a frame), then in
 * each following frame until all show. */
export const CARDS_ON_PRESS = 24;
export const CARDS_PER_FRAME = 96;

export type OpenSpace = (execution: Execution) => void;

export interface OverviewOptions {
    /** Opens the research space whose card was pressed, on this execution. */
    readonly open: OpenSpace;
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

function cardKey(space: ResearchSpace, featured: boolean): string {
    return (featured ? 'featured ' : 'card ') + space.sessionId;
}

let choiceGroups = 0;

/**
 * "Filter by category" as a radio group: WebKitGTK gives a `<select>` drawn while the overview is hidden no
 * options and no value on the accessibility bus, while radio buttons keep their names and checked state, and the
 * arrow keys move through them (and choose) natively.
 */
class CategoryChoice {
    readonly element = el('div', {
        className: 'category-choice',
        attrs: { role: 'radiogroup', 'aria-label': CATEGORY_LABEL },
    });
    readonly #group = `category-${String(++choiceGroups)}`;
    #categories: readonly string[] | null = null;

    get value(): string {
        return this.#radios().find((radio) => radio.checked)?.value ?? '';
    }

    /** Checks the radio for `value`; a category not offered checks "All categories". */
    set value(value: string) {
        const radios = this.#radios();
        const chosen = radios.find((radio) => radio.value === value) ?? radios[0];
        if (chosen !== undefined && !chosen.checked) chosen.checked = true;
    }

    /** Offers "All categories" and `categories`, keeping the choice while it is still offered. */
    offer(categories: readonly string[]): void {
        if (this.#categories !== null && sameList(this.#categories, categories)) return;
        const value = this.value;
        this.#categories = categories;
        this.element.replaceChildren(
            this.#option('', ALL_CATEGORIES),
            ...categories.map((name) => this.#option(name, readableName(name))),
        );
        this.value = value;
    }

    #option(value: string, label: string): HTMLLabelElement {
        const radio = el('input', { attrs: { type: 'radio', name: this.#group, value } });
        return el('label', { className: 'category-option' }, radio, el('span', { text: label }));
    }

    #radios(): HTMLInputElement[] {
        return [...this.element.querySelectorAll('input')];
    }
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
    return a.length === b.length && a.every((item, index) => item === b[index]);
}

/** The overview's elements and cards, from its first snapshot until it says it is loading again. */
class Drawn {
    readonly heading = el('h1', { text: OVERVIEW_HEADING });
    /** Said when the user changes the filter; redrawn in place, and so silently, on each other draw. */
    readonly summary = statusRegion('collection-summary', LOADING_LUMETRAS);
    readonly search = el('input', {
        attrs: { type: 'search', 'aria-label': SEARCH_LABEL, placeholder: SEARCH_LABEL },
    });
    readonly category = new CategoryChoice();
    readonly controls = el('div', { className: 'collection-controls' }, this.search, this.category.element);
    readonly featured = el('div', { className: 'collection-featured' });
    readonly cards = el('div', { className: 'collection-cards' });
    readonly showAll: HTMLButtonElement;
    readonly noMatches = statusRegion('collection-no-matches', NO_MATCHES);
    /** Drawn cards by kind and research space. */
    readonly byKey = new Map<string, DrawnCard>();
    executions: readonly Execution[] = [];
    filter: CollectionFilter = { ...EMPTY_COLLECTION_FILTER };

    constructor(showAll: () => void) {
        this.showAll = button('', showAll);
    }
}

/** The overview of research spaces, drawn into one container. */
export class CollectionOverview {
    readonly #container: HTMLElement;
    readonly #options: OverviewOptions;
    #drawn: Drawn | null = null;
    /** The frames still to add cards for the last draw; the next draw or the end of the view cancels them. */
    readonly #later = new DisposableList();

    constructor(container: HTMLElement, options: OverviewOptions) {
        this.#container = container;
        this.#options = options;
    }

    /**
     * Draws the overview; the filter object is updated in place so it survives draws. Before the first snapshot
     * (`executions` null) it says it is loading rather than showing an empty collection. A redraw keeps the
     * controls (and the keyboard and caret in them) and every card whose space shows the same.
     */
    update(executions: readonly Execution[] | null, filter: CollectionFilter): void {
        if (executions === null) {
            this.#later.dispose();
            this.#drawn = null;
            this.#container.replaceChildren(
                el('h1', { text: OVERVIEW_HEADING }),
                el('p', { className: 'collection-summary', text: LOADING_LUMETRAS }),
            );
            return;
        }
        const drawn = this.#drawn ?? this.#create();
        const index = indexSnapshot(executions);
        if (drawn.executions !== executions) this.#dropLeftCards(drawn, index.spaces);
        drawn.executions = executions;
        drawn.filter = filter;

        const { search, category } = drawn;
        if (search.value !== filter.search) search.value = filter.search;
        category.offer(index.categories);
        // A category that left the snapshot falls back to "All categories", and the filter follows.
        category.value = index.categories.includes(filter.category) ? filter.category : '';
        filter.search = search.value;
        filter.category = category.value;
        this.#drawCards(drawn, false);
    }

    dispose(): void {
        this.#later.dispose();
        this.#drawn = null;
        this.#container.replaceChildren();
    }

    #create(): Drawn {
        const drawn = new Drawn(() => {
            this.#showAllCards(drawn);
        });
        const { search, category } = drawn;
        const update = (said: boolean): void => {
            drawn.filter.search = search.value;
            drawn.filter.category = category.value;
            this.#drawCards(drawn, false, said);
        };
        search.addEventListener('input', () => {
            update(false);
        });
        // Each arrow key in the group chooses: what the choice leaves is read out.
        category.element.addEventListener('change', () => {
            update(true);
        });
        this.#container.replaceChildren(drawn.heading, drawn.summary, drawn.controls, drawn.featured, drawn.cards);
        this.#drawn = drawn;
        return drawn;
    }

    /** Forgets the cards of research spaces that left the snapshot. */
    #dropLeftCards(drawn: Drawn, spaces: readonly ResearchSpace[]): void {
        const present = new Set(spaces.map((space) => space.sessionId));
        for (const [key, card] of drawn.byKey) {
            if (!present.has(card.space.sessionId)) drawn.byKey.delete(key);
        }
    }

    /** The card for a space: the one already drawn while it shows the same, else a new one. */
    #cardFor(drawn: Drawn, space: ResearchSpace, featured: boolean): HTMLButtonElement {
        const key = cardKey(space, featured);
        const content = cardContent(space);
        const kept = drawn.byKey.get(key);
        if (kept?.content === content) {
            kept.space = space;
            return kept.node;
        }
        const node = this.#card(() => drawn.byKey.get(key), space, featured);
        drawn.byKey.set(key, { node, content, space });
        return node;
    }

    #card(current: () => DrawnCard | undefined, space: ResearchSpace, featured: boolean): HTMLButtonElement {
        const { first } = space;
        const copy = el(
            'span',
            { className: 'research-card-copy' },
            el('small', { text: executionCountText(space.executions.length) }),
            el('strong', { text: spaceName(space) }),
        );
        if (first.question !== '') copy.append(el('span', { className: 'research-question', text: first.question }));
        const category = first.categories[0];
        if (category !== undefined) copy.append(el('small', { text: readableName(category) }));
        return button(
            '',
            () => {
                this.#options.open((current()?.space ?? space).first);
            },
            {
                className: featured ? 'featured-card' : 'research-card',
                // Named here, not by its content: a card drawn off screen has none for the accessibility tree.
                attrs: {
                    'aria-label': cardTitle(first),
                    'aria-description': [executionCountText(space.executions.length), first.question, category ?? '']
                        .filter((part) => part !== '')
                        .join('. '),
                },
            },
            ...(featured ? [orbit()] : []),
            copy,
        );
    }

    #drawCards(drawn: Drawn, showAll: boolean, said = false): void {
        this.#later.dispose();
        const shown = collectionOverview(drawn.executions, drawn.filter, showAll);
        const narrowed = searchQuery(drawn.filter.search) !== '' || drawn.filter.category !== '';
        const summary = narrowed
            ? matchSummary(shown.matchCount, shown.spaceCount)
            : collectionSummary(shown.spaceCount, shown.executionCount);
        if (said) announce(drawn.summary, summary);
        else restate(drawn.summary, summary);
        placeChildren(drawn.featured, shown.featured === null ? [] : [this.#cardFor(drawn, shown.featured, true)]);
        // A thousand matches at once would hold the page for a fifth of a second: the press is answered with a
        // screenful, and the rest follow in frames the page stays responsive between.
        const now = showAll ? shown.cards.slice(0, CARD_LIMIT + CARDS_ON_PRESS) : shown.cards;
        const nodes: Node[] = now.map((space) => this.#cardFor(drawn, space, false));
        if (shown.hasMore) {
            setText(drawn.showAll, showAllText(shown.matchCount));
            nodes.push(drawn.showAll);
        }
        // Read out when the search first finds nothing, not again for each further key.
        const newlyNone = shown.featured === null && shown.cards.length === 0 && !drawn.noMatches.isConnected;
        if (shown.featured === null && shown.cards.length === 0) nodes.push(drawn.noMatches);
        placeChildren(drawn.cards, nodes);
        if (newlyNone) readOutShown(drawn.noMatches);
        if (now.length < shown.cards.length) this.#addCardsLater(drawn, shown.cards, now.length);
    }

    /** Adds the cards from `from` on, CARDS_PER_FRAME per frame, until another draw or the end of the view. */
    #addCardsLater(drawn: Drawn, spaces: readonly ResearchSpace[], from: number): void {
        this.#later.frame(() => {
            const upTo = Math.min(spaces.length, from + CARDS_PER_FRAME);
            drawn.cards.append(...spaces.slice(from, upTo).map((space) => this.#cardFor(drawn, space, false)));
            if (upTo < spaces.length) this.#addCardsLater(drawn, spaces, upTo);
        });
    }

    /** "Show all" goes away when pressed: its keyboard focus moves on to the first card it revealed rather than
     * falling back to the start of the page. */
    #showAllCards(drawn: Drawn): void {
        const { showAll, cards } = drawn;
        const hadFocus = showAll.ownerDocument.activeElement === showAll;
        this.#drawCards(drawn, true);
        const first = cards.children.item(CARD_LIMIT);
        if (hadFocus && first instanceof HTMLElement) first.focus();
    }
}
