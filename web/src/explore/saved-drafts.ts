// Drafts saved earlier: the recent work list, and one draft's Workbench link.
import { announce } from '../announce';
import { failureText } from '../bridge';
import { toDraftRecord, type DraftRecord } from './drafts';
import { card, drawPage, statusLine } from './page';
import { type ExploreContext, pageSignal } from './types';
import { whileLive } from '../lifetime';
import { showWorkbenchLink } from './workbench-link';

export function showSavedDrafts(container: HTMLElement, context: ExploreContext, back: () => void): void {
    const grid = drawPage(container, 'Saved drafts', back);
    const status = statusLine('Loading drafts…');
    grid.before(status);
    const again = () => {
        showSavedDrafts(container, context, back);
    };
    whileLive(pageSignal(context), context.invoke('matrix_recent_drafts')).then(
        (result) => {
            const drafts = (Array.isArray(result) ? (result as unknown[]) : []).flatMap((entry) => {
                const draft = toDraftRecord(entry);
                return draft === undefined ? [] : [draft];
            });
            announce(status, drafts.length === 0 ? 'No saved drafts in the recent work list.' : '');
            grid.append(
                ...drafts.map((draft) =>
                    card(draft.title, draft.accountId, () => {
                        showDraftPage(container, context, draft, true, again);
                    }),
                ),
            );
        },
        (reason: unknown) => {
            announce(status, failureText(reason), 'failure');
        },
    );
}

export function showDraftPage(
    container: HTMLElement,
    context: ExploreContext,
    draft: DraftRecord,
    saved: boolean,
    back: () => void,
): void {
    const grid = drawPage(container, draft.title === '' ? 'Commission draft' : draft.title, back);
    const status = statusLine();
    grid.replaceWith(status);
    showWorkbenchLink(draft, saved, status, true, context.invoke);
}
