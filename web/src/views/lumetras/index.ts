// The Lumetras view: the collection overview, and the records list with the detail pane of one execution.
import { groupResearchSpaces, selectResearchRecord, spaceName } from '../../collection';
import type { Execution } from '../../commands';
import { el } from '../../dom';
import { NO_RECORDS, drawRecordsList } from '../records-list';
import type { Frame, View } from '../registry';
import { ExecutionDetail, type ReportDownloads, detailKey } from './detail';
import { CollectionOverview, LOADING_LUMETRAS } from './overview';

export { CARDS_ON_PRESS, CARDS_PER_FRAME, CollectionOverview } from './overview';

export const LIST_HEADING = 'Lumetras';

export interface LumetrasOptions {
    readonly frame: Frame;
}

/**
 * Kept for the page: the overview's cards and search stay between visits, and a snapshot that arrives while
 * another view shows is drawn into it ahead of time. A lock forgets all of it.
 */
export class LumetrasView implements View {
    readonly #frame: Frame;
    readonly #overview: CollectionOverview;
    readonly #downloads: ReportDownloads = new Map();
    #detail: ExecutionDetail | null = null;

    /** `container` is the overview's; the records list and detail pane are the frame's. */
    constructor(container: HTMLElement, { frame }: LumetrasOptions) {
        this.#frame = frame;
        this.#overview = new CollectionOverview(container, {
            open: (execution) => {
                frame.open('research', { execution });
            },
        });
    }

    update(keepPage: boolean): void {
        const { state } = this.#frame;
        if (!state.connected) return;
        if (state.selectedSessionId === null) {
            this.#overview.update(state.snapshotLoaded ? state.executions : null, state.collectionFilter);
            return;
        }
        this.#drawRecords(keepPage);
    }

    // The overview's first draw pays once for what the engine sets up on first use (its fonts, form controls and
    // animation); drawn and laid out unseen ahead of time, the switch to it only shows it.
    // Shown and hidden again in one task, nothing of it is painted; hidden, it keeps its boxes (see the styles).
    prepare(executions: readonly Execution[]): void {
        const panel = this.#frame.panel('collection');
        if (!panel.hidden) return;
        this.#overview.update(executions, this.#frame.state.collectionFilter);
        panel.hidden = false;
        panel.getBoundingClientRect();
        panel.hidden = true;
    }

    /** Another view draws into the detail pane now: the one drawn here is gone. */
    leave(): void {
        this.#closeDetail();
    }

    forget(): void {
        this.#closeDetail();
        this.#overview.dispose();
    }

    dispose(): void {
        this.forget();
    }

    #closeDetail(): void {
        this.#detail?.dispose();
        this.#detail = null;
    }

    /** Records list and detail pane for the opened research space. */
    #drawRecords(keepPage: boolean): void {
        const frame = this.#frame;
        const { state } = frame;
        const spaces = groupResearchSpaces(state.executions);
        const selection = selectResearchRecord(spaces, state.selectedSessionId, state.selectedRecordId);
        state.selectedSessionId = selection.sessionId;
        state.selectedRecordId = selection.recordId;

        drawRecordsList(
            frame.records,
            LIST_HEADING,
            spaces.map((space) => ({
                label: spaceName(space),
                current: space.sessionId === selection.sessionId,
                press: () => {
                    state.selectedSessionId = space.sessionId;
                    frame.selectRecord(space.last.id);
                },
            })),
        );

        const { detail } = frame.records;
        const space = spaces.find((candidate) => candidate.sessionId === selection.sessionId);
        const execution = space?.executions.find((candidate) => candidate.id === selection.recordId);
        if (space === undefined || execution === undefined) {
            this.#closeDetail();
            detail.replaceChildren(el('p', { text: state.snapshotLoaded ? NO_RECORDS : LOADING_LUMETRAS }));
            return;
        }
        if (keepPage && this.#detail?.key === detailKey(execution)) {
            // Same execution, same status: keep the pane (reply, focus, a running download); only the list may grow.
            this.#detail.updateChooser(space);
            return;
        }
        this.#closeDetail();
        this.#detail = new ExecutionDetail(detail, { frame, downloads: this.#downloads }, space, execution);
    }
}
