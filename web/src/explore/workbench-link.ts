// Where a saved draft is reviewed: its Workbench address, a button that opens it, and a copy of the address.
import { announce } from '../announce';
import { failureText } from '../bridge';
import type { Invoke } from '../commands';
import { button, el } from '../dom';
import { unconfirmedDraft, type DraftRecord } from './drafts';
import { copyToClipboard } from './page';
import { remove, writeJson } from '../device-storage';
import { DRAFT_KEY, LAST_DRAFT_KEY } from './storage';

const DEFAULT_SERVICE_ORIGIN = 'https://localhost:8443';
const configuredOrigin: unknown = import.meta.env.VITE_LUMETRA_SERVICE_ORIGIN;
/** The build's service origin; the native build passes its own in VITE_LUMETRA_SERVICE_ORIGIN. */
export const SERVICE_ORIGIN =
    typeof configuredOrigin === 'string' && configuredOrigin !== '' ? configuredOrigin : DEFAULT_SERVICE_ORIGIN;

export const REOPENED_TEXT = 'Open the recorded revision in Workbench.';
export const SAVED_TEXT = 'Saved in Lumetra Workbench. Nothing has been sent.';
export const UNCONFIRMED_TEXT = 'Save is unconfirmed. Open this exact request before trying again.';
const COPIED_TEXT = 'Copied the exact Workbench address.';

/** Answers of "Find the original draft" after which looking again can never succeed. */
export const NOT_ON_PROFILE_TEXT = 'The original draft is not available on this profile.';
export const IDENTITY_INCOMPLETE_TEXT = 'The draft identity is incomplete.';
export const PAST_REVIEW_TEXT = 'This request is already past draft review. Open its result from Lumetras.';
export const DISCARD_LABEL = 'Discard this unconfirmed save';
export const KEEP_LABEL = 'Keep it as my last draft';
export const DISCARDED_TEXT = 'Discarded the unconfirmed save. You can save a new draft.';
export const KEPT_TEXT = 'Kept as your last draft. You can save a new draft.';
const NOT_SAVED_TEXT = 'Could not save changes on this device.';

export function workbenchAddress(draft: DraftRecord, origin = SERVICE_ORIGIN): string {
    const query = new URLSearchParams({ requestId: draft.id, accountId: draft.accountId });
    if (draft.version !== undefined) query.set('version', String(draft.version));
    return `${origin}/commissions?${query.toString()}`;
}

/**
 * Shows a draft's state in `status` and its controls right after it, replacing any shown before. An
 * unconfirmed draft becomes the last draft once the service finds it. When the service says it never will
 * (another profile, or past review), the user can end the wait here. `onSettled` runs once no unconfirmed
 * save blocks drafts any more.
 */
export function showWorkbenchLink(
    draft: DraftRecord,
    saved: boolean,
    status: HTMLElement,
    reopened: boolean,
    invoke: Invoke,
    onSettled?: () => void,
): void {
    announce(status, saved ? (reopened ? REOPENED_TEXT : SAVED_TEXT) : UNCONFIRMED_TEXT);
    const address = workbenchAddress(draft);
    const field = el('input', {
        attrs: { type: 'text', readonly: '', 'aria-label': 'Saved request address' },
    });
    field.value = address;
    const open = button(saved ? 'Open draft in Workbench' : 'Find the original draft');
    open.addEventListener('click', () => {
        open.disabled = true;
        invoke('open_reviewed_draft', {
            requestId: draft.id,
            accountId: draft.accountId,
            version: draft.version ?? null,
        })
            .then(() => {
                if (!saved) {
                    writeJson(LAST_DRAFT_KEY, draft);
                    remove(DRAFT_KEY);
                    // Found: from now on it is the saved draft it turned out to be.
                    showWorkbenchLink(draft, true, status, reopened, invoke);
                    onSettled?.();
                }
            })
            .catch((reason: unknown) => {
                const message = failureText(reason);
                announce(status, message);
                if (!saved) offerEnd(message);
            })
            .finally(() => {
                open.disabled = false;
            });
    });
    const copy = button('Copy Workbench address');
    copy.addEventListener('click', () => {
        void copyToClipboard(address).then((copied) => {
            if (copied) {
                announce(status, COPIED_TEXT);
            } else {
                field.focus();
                field.select();
            }
        });
    });
    const holder = el('div', { className: 'workbench-link' }, open, field, copy);

    /** Ends the wait for a draft the service will never find: discard it, or keep it when past review. */
    function offerEnd(message: string): void {
        const keep = message === PAST_REVIEW_TEXT;
        if (!keep && message !== NOT_ON_PROFILE_TEXT && message !== IDENTITY_INCOMPLETE_TEXT) return;
        holder.querySelector('.end-wait')?.remove();
        const end = button(
            keep ? KEEP_LABEL : DISCARD_LABEL,
            () => {
                // Only the save this display stands for; a newer one is left alone.
                if (unconfirmedDraft()?.id === draft.id) {
                    const done = keep ? writeJson(LAST_DRAFT_KEY, draft) && remove(DRAFT_KEY) : remove(DRAFT_KEY);
                    if (!done) {
                        announce(status, NOT_SAVED_TEXT);
                        return;
                    }
                }
                holder.remove();
                announce(status, keep ? KEPT_TEXT : DISCARDED_TEXT);
                status.setAttribute('tabindex', '-1');
                status.focus();
                onSettled?.();
            },
            { className: 'end-wait' },
        );
        holder.append(end);
    }
    const previous = status.nextElementSibling;
    if (previous?.classList.contains('workbench-link') === true) previous.replaceWith(holder);
    else status.after(holder);
}
