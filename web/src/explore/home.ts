// The Explore view's own pages: the home page, sections, action lists, the findings search and the next move.
import { announce } from '../announce';
import { el } from '../dom';
import { showActionPage } from './action-page';
import { showComposer } from './composer';
import { lastDraft, unconfirmedDraft } from './drafts';
import { showFindingsForm } from './findings';
import { EXPLORATION_GRID, resultActionList, type Section } from './grid';
import { type ImageCommissionPage, showImageCommission } from './image-commission';
import { NEW_PAGE_EVENT, card, drawPage, statusLine } from './page';
import { DisposableList } from '../lifetime';
import { showPersonalStep, storedStep } from './personal-step';
import { showPortfolio } from './portfolio';
import { takeRequestedImageRun } from './requested-run';
import { showDraftPage, showSavedDrafts } from './saved-drafts';
import { readJson, remove } from '../device-storage';
import { isRecord } from '../service-value';
import { NEXT_MOVE_KEY } from './storage';
import { COMPLETED, accountOf, type Action, type ExploreContext, type ExploreSource } from './types';

/** "Turn 2" for a turn the service numbers ("turn-2"); a turn id of another form is no label for a person. */
export function turnLabel(turnId: string): string | null {
    const number = /^turn-?(\d+)$/i.exec(turnId)?.[1];
    return number === undefined ? null : `Turn ${String(Number(number))}`;
}

export const HOME_TITLE = 'What do you want to do?';
export const MAX_FINDINGS_SHOWN = 12;
export const FINDINGS_SEARCH_TEXTS = {
    more: 'Showing the first 12 results. Search by title or exact identity.',
    none: 'No results matched.',
    noneLoaded: 'No completed results are loaded.',
    disconnected: 'Connect Lumetra to open your findings.',
} as const;

interface NextMove {
    label: string;
    objective: string;
    source: { id: string; sessionId: string; turnId: string; accountId: string };
}

function storedNextMove(): NextMove | undefined {
    const value = readJson(NEXT_MOVE_KEY);
    if (!isRecord(value) || !isRecord(value.source)) return undefined;
    const { label, objective, source } = value;
    const { id, sessionId, turnId, accountId } = source;
    if (typeof label !== 'string' || typeof objective !== 'string') return undefined;
    if (typeof id !== 'string' || typeof sessionId !== 'string' || typeof turnId !== 'string') return undefined;
    if (typeof accountId !== 'string') return undefined;
    return { label, objective, source: { id, sessionId, turnId, accountId } };
}

/** One Explore render: every page of the view is drawn through it into the same container. */
export class ExploreView {
    /** The home page shows: it is drawn again with new data. */
    private onHome = false;
    /** The page shown now; each new page ends what the last one still awaits. */
    private readonly page = new DisposableList();
    private readonly nextPage = (): void => {
        this.onHome = false;
        this.page.dispose();
    };
    /** The image commission while it shows: the one page that goes on asking the service by itself. */
    private imagePage: ImageCommissionPage | undefined;
    private readonly context: ExploreContext;

    constructor(
        private readonly container: HTMLElement,
        context: ExploreContext,
    ) {
        // A copy the view owns, so a data refresh can update what every page reads.
        this.context = { ...context, pageSignal: () => this.page.signal };
        container.addEventListener(NEW_PAGE_EVENT, this.nextPage);
    }

    /** Whether a data refresh may keep this view: same connection state and the same source. */
    canKeep(context: ExploreContext): boolean {
        return (
            this.container.hasChildNodes() &&
            context.connected === this.context.connected &&
            context.exploreSource === this.context.exploreSource
        );
    }

    /** New data from the frame; the home page is redrawn with it, any other page is left as it is. */
    update(context: ExploreContext): void {
        Object.assign(this.context, context);
        if (!this.onHome) return;
        const buttons = () => Array.from(this.container.querySelectorAll('button'));
        const active = document.activeElement;
        const focused = active instanceof HTMLButtonElement ? buttons().indexOf(active) : -1;
        const status = this.container.querySelector('.matrix-status')?.textContent ?? undefined;
        this.home(status);
        if (focused >= 0) buttons()[focused]?.focus();
    }

    /** The view is gone (another view shows, or the page locked): a page still asking stops. */
    dispose(): void {
        this.#leaveImage();
        this.nextPage();
        this.container.removeEventListener(NEW_PAGE_EVENT, this.nextPage);
    }

    #leaveImage(): void {
        this.imagePage?.dispose();
        this.imagePage = undefined;
    }

    home = (status?: string): void => {
        this.#leaveImage();
        const source = this.context.exploreSource;
        if (source !== undefined) {
            this.showResultHome(source);
            return;
        }
        const run = this.context.connected ? takeRequestedImageRun() : undefined;
        if (run !== undefined) {
            this.#showImage(run);
            return;
        }
        const grid = drawPage(this.container, HOME_TITLE);
        this.onHome = true;
        const cards = EXPLORATION_GRID.sections.map((section) =>
            card(section.title, section.detail, () => {
                this.openSection(section);
            }),
        );
        if (this.context.connected) this.addPersonalCards(cards);
        grid.append(...cards);
        if (status !== undefined) this.container.prepend(statusLine(status));
    };

    private addPersonalCards(cards: HTMLButtonElement[]): void {
        const step = storedStep();
        const stepCard =
            step === undefined
                ? card('Handle one personal obligation', 'Keep a small next step on this device', this.openStep)
                : card('Resume my personal step', step.action, this.openStep);
        cards.splice(1, 0, stepCard);
        cards.push(
            card('Open a saved draft', 'Find drafts from Lumetra Workbench', () => {
                showSavedDrafts(this.container, this.context, this.home);
            }),
        );
        const pending = unconfirmedDraft();
        const last = pending === undefined ? lastDraft() : undefined;
        if (pending !== undefined) {
            cards.unshift(
                card('Find my original draft', pending.title, () => {
                    showDraftPage(this.container, this.context, pending, false, this.home);
                }),
            );
        } else if (last !== undefined) {
            cards.unshift(
                card('Resume my last draft', last.title, () => {
                    showDraftPage(this.container, this.context, last, true, this.home);
                }),
            );
        }
        const move = storedNextMove();
        if (move !== undefined) {
            cards.unshift(
                card('My next move', move.label, () => {
                    this.showNextMove(move);
                }),
            );
        }
    }

    private openStep = (): void => {
        showPersonalStep(this.container, this.home);
    };

    private showResultHome(source: ExploreSource): void {
        const grid = drawPage(this.container, source.title === '' ? 'Continue this result' : source.title, () => {
            this.context.openRun(source);
        });
        this.onHome = true;
        const turn = turnLabel(source.turnId);
        if (turn !== null) grid.before(el('p', { text: turn }));
        const actions = resultActionList(
            EXPLORATION_GRID.resultActions,
            source.reply.choices,
            accountOf(source) !== undefined,
        );
        grid.append(
            ...actions.map((action) =>
                card(action.label, undefined, () => {
                    this.openAction(action, this.home);
                }),
            ),
        );
    }

    private openSection(section: Section): void {
        switch (section.kind) {
            case 'findings':
                this.showFindingsSearch(section.title);
                break;
            case 'image':
                this.#showImage();
                break;
            case 'actions':
                this.showActionList(section.title, section.actions, this.home, section.portfolio);
                break;
        }
    }

    /** The image commission, on a run of it when one is given. */
    #showImage(run?: string): void {
        this.imagePage = showImageCommission(
            this.container,
            this.context.connected,
            this.context.invoke,
            this.home,
            undefined,
            run,
        );
    }

    private showActionList = (title: string, actions: readonly Action[], back: () => void, portfolio: boolean) => {
        const again = () => {
            this.showActionList(title, actions, back, portfolio);
        };
        const grid = drawPage(this.container, title, back);
        if (portfolio) {
            grid.append(
                card('Start from my projects', 'Choose existing work to use', () => {
                    showPortfolio(
                        this.container,
                        this.context,
                        EXPLORATION_GRID.portfolioActions,
                        again,
                        this.showActionList,
                    );
                }),
            );
        }
        grid.append(
            ...actions.map((action) =>
                card(action.label, undefined, () => {
                    this.openAction(action, again);
                }),
            ),
        );
    };

    private openAction(action: Action, back: () => void): void {
        const source = this.context.exploreSource;
        if (action.compose === 'record' && source !== undefined) {
            showFindingsForm(this.container, source, back);
        } else if (action.plan !== undefined || action.compose !== undefined) {
            showComposer(this.container, this.context, action, true, back);
        } else {
            showActionPage(this.container, this.context, action, back);
        }
    }

    private showFindingsSearch(title: string): void {
        const grid = drawPage(this.container, title, this.home);
        const search = el('input', {
            attrs: { type: 'search', placeholder: 'Find a Lumetra result', 'aria-label': 'Find a Lumetra result' },
        });
        const status = statusLine();
        grid.before(search, status);
        const candidates = this.context.executions.filter((execution) => execution.status === COMPLETED);
        const draw = () => {
            const query = search.value.trim().toLowerCase();
            const matches = candidates.filter((execution) =>
                [execution.title, execution.id, execution.turnId, execution.sessionId].some((field) =>
                    field.toLowerCase().includes(query),
                ),
            );
            grid.replaceChildren(
                ...matches.slice(0, MAX_FINDINGS_SHOWN).map((execution) =>
                    card(execution.title === '' ? execution.turnId : execution.title, undefined, () => {
                        this.context.openRun(execution);
                    }),
                ),
            );
            if (candidates.length === 0) {
                announce(
                    status,
                    this.context.connected ? FINDINGS_SEARCH_TEXTS.noneLoaded : FINDINGS_SEARCH_TEXTS.disconnected,
                );
            } else if (matches.length > MAX_FINDINGS_SHOWN) {
                announce(status, FINDINGS_SEARCH_TEXTS.more);
            } else {
                announce(status, matches.length === 0 ? FINDINGS_SEARCH_TEXTS.none : '');
            }
        };
        search.addEventListener('input', () => {
            draw();
        });
        draw();
    }

    private showNextMove(move: NextMove): void {
        const grid = drawPage(this.container, move.label, this.home);
        grid.before(el('p', { text: move.objective }));
        const { id, sessionId, turnId, accountId } = move.source;
        const found = this.context.executions.find(
            (execution) =>
                execution.status === COMPLETED &&
                execution.id === id &&
                execution.sessionId === sessionId &&
                execution.turnId === turnId &&
                execution.accountId === accountId,
        );
        if (found === undefined) {
            grid.before(el('p', { text: 'The original reply is unavailable in this workspace.' }));
        } else {
            grid.append(
                card('Open the source reply', found.title, () => {
                    this.context.openRun(found);
                }),
            );
        }
        grid.append(
            card('Clear my next move', undefined, () => {
                remove(NEXT_MOVE_KEY);
                this.home();
            }),
        );
    }
}

/** Draws the home page; every other page starts from there, and a new render starts over. */
export function showExploreHome(container: HTMLElement, context: ExploreContext): void {
    new ExploreView(container, context).home();
}
