// The page of one action: ask Quill about it, prepare it as a commission, or keep it as the next move.
import { announce } from '../announce';
import { el } from '../dom';
import { showComposer } from './composer';
import { card, drawPage, statusLine } from './page';
import { writeJson } from '../device-storage';
import { NEXT_MOVE_KEY } from './storage';
import { accountOf, type Action, type ExploreContext } from './types';

export const NEXT_MOVE_KEPT_TEXT = 'Kept on this device.';
export const NEXT_MOVE_FAILED_TEXT = 'Could not keep this decision on the device.';

export function showActionPage(container: HTMLElement, context: ExploreContext, action: Action, back: () => void) {
    const again = () => {
        showActionPage(container, context, action, back);
    };
    const grid = drawPage(container, action.label, back);
    grid.append(
        card('Ask Quill', 'Prepare a message for the conversation', () => {
            showComposer(container, context, action, false, again);
        }),
        card('Prepare a Lumetra', 'Prepare the commission objective', () => {
            showComposer(container, context, action, true, again);
        }),
    );
    grid.after(el('p', { className: 'action-objective', text: action.objective }));

    const source = context.exploreSource;
    const accountId = source === undefined ? undefined : accountOf(source);
    if (!context.connected || source === undefined || accountId === undefined) return;
    const status = statusLine();
    grid.before(status);
    grid.append(
        card('Keep as my next move', undefined, () => {
            const kept = writeJson(NEXT_MOVE_KEY, {
                label: action.label,
                objective: action.objective,
                source: { id: source.id, sessionId: source.sessionId, turnId: source.turnId, accountId },
            });
            announce(status, kept ? NEXT_MOVE_KEPT_TEXT : NEXT_MOVE_FAILED_TEXT);
        }),
    );
}
