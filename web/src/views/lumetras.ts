// The Lumetras view: the collection overview, and the records list with the detail pane of one execution.
import { failureText } from '../bridge';
import {
    type CollectionFilter,
    cardTitle,
    collectionOverview,
    collectionSummary,
    executionCountText,
    groupResearchSpaces,
    recordLabel,
    type ResearchSpace,
    selectResearchRecord,
    showAllText,
} from '../collection';
import type { Bridge, Execution } from '../commands';
import { drawEntries, el } from '../dom';
import { type ParsedReply, parseNextChoices } from '../next-choices';
import type { PageState } from '../state';

export const OVERVIEW_HEADING = 'Lumetras';
export const NO_MATCHES = 'No matching Lumetras.';
export const ALL_CATEGORIES = 'All categories';
export const SEARCH_LABEL = 'Search lumetras';
export const CATEGORY_LABEL = 'Filter by category';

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

export function savedReportText(fileName: string): string {
    return `Saved ${fileName} in Downloads.`;
}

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
    return el('button', {
        attrs: { type: 'button', 'aria-current': String(current) },
        text: label,
        on: {
            click: () => {
                onPress();
            },
        },
    });
}

function card(space: ResearchSpace, featured: boolean, open: (execution: Execution) => void): HTMLButtonElement {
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
    const orbit = featured
        ? [
              el(
                  'span',
                  { className: 'hero-orbit', attrs: { 'aria-hidden': 'true' } },
                  el('i'),
                  el('i'),
                  el('i'),
                  el('b'),
              ),
          ]
        : [];
    return el(
        'button',
        {
            className: featured ? 'featured-card' : 'research-card',
            attrs: { type: 'button' },
            on: {
                click: () => {
                    open(first);
                },
            },
        },
        ...orbit,
        copy,
    );
}

/**
 * Draws the overview of research spaces; the filter object is updated in place so it survives renders. Before
 * the first snapshot (`executions` null) it says it is loading rather than showing an empty collection.
 */
export function buildCollectionOverview(
    container: HTMLElement,
    executions: readonly Execution[] | null,
    filter: CollectionFilter,
    open: (execution: Execution) => void,
): void {
    if (executions === null) {
        container.replaceChildren(
            el('h1', { text: OVERVIEW_HEADING }),
            el('p', { className: 'collection-summary', text: LOADING_LUMETRAS }),
        );
        return;
    }
    const first = collectionOverview(executions, filter);
    const search = el('input', {
        attrs: { type: 'search', 'aria-label': SEARCH_LABEL, placeholder: SEARCH_LABEL },
    });
    search.value = filter.search;
    const category = el(
        'select',
        { attrs: { 'aria-label': CATEGORY_LABEL } },
        el('option', { attrs: { value: '' }, text: ALL_CATEGORIES }),
        ...first.categories.map((name) => el('option', { attrs: { value: name }, text: name })),
    );
    // A category that left the snapshot falls back to "All categories", and the filter follows.
    category.value = first.categories.includes(filter.category) ? filter.category : '';
    const featured = el('div', { className: 'collection-featured' });
    const cards = el('div', { className: 'collection-cards' });

    const draw = (showAll: boolean): void => {
        const overview = collectionOverview(executions, filter, showAll);
        featured.replaceChildren(...(overview.featured === null ? [] : [card(overview.featured, true, open)]));
        cards.replaceChildren(...overview.cards.map((space) => card(space, false, open)));
        if (overview.hasMore) {
            const showAllButton = el('button', {
                attrs: { type: 'button' },
                text: showAllText(overview.matchCount),
                on: {
                    click: () => {
                        draw(true);
                    },
                },
            });
            cards.append(showAllButton);
        }
        if (overview.featured === null && overview.cards.length === 0) cards.append(el('p', { text: NO_MATCHES }));
    };
    const update = (): void => {
        filter.search = search.value;
        filter.category = category.value;
        draw(false);
    };
    search.addEventListener('input', () => {
        update();
    });
    category.addEventListener('change', () => {
        update();
    });

    // A live update redraws the overview; someone typing in the search keeps the keyboard and the caret there.
    const active = document.activeElement;
    const typing = active instanceof HTMLInputElement && container.contains(active) ? active : undefined;
    const choosing = active instanceof HTMLSelectElement && container.contains(active);
    container.replaceChildren(
        el('h1', { text: OVERVIEW_HEADING }),
        el('p', { className: 'collection-summary', text: collectionSummary(first.spaceCount, first.executionCount) }),
        el('div', { className: 'collection-controls' }, search, category),
        featured,
        cards,
    );
    update();
    if (typing !== undefined) {
        search.focus();
        search.setSelectionRange(typing.selectionStart, typing.selectionEnd);
    } else if (choosing) {
        category.focus();
    }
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
    const back = el('button', {
        attrs: { type: 'button' },
        text: BACK_TO_ALL,
        on: {
            click: () => {
                state.selectedSessionId = null;
                state.selectedRecordId = null;
                context.render();
            },
        },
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
    const explore = el('button', {
        attrs: { type: 'button' },
        text: EXPLORE_NEXT,
        on: {
            click: () => {
                state.currentView = 'explore';
                state.exploreSource = { ...execution, reply: parsed };
                context.render();
            },
        },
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
                    const retry = el('button', {
                        attrs: { type: 'button' },
                        text: RETRY_REPLY,
                        on: {
                            click: () => {
                                context.render();
                            },
                        },
                    });
                    detail.append(retry);
                },
            );
        }
    }
    if (completed) detail.append(explore);

    if (execution.artifact) {
        const save = el('button', { attrs: { type: 'button' }, text: SAVE_REPORT });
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
                        if (generation === state.connectionGeneration) context.setStatus(savedReportText(fileName));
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
