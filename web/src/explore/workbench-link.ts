// Where a saved draft is reviewed: its Workbench address, a button that opens it, and a copy of the address.
import { failureText } from '../bridge';
import { el } from '../dom';
import type { DraftRecord } from './drafts';
import { copyToClipboard } from './page';
import { DRAFT_KEY, LAST_DRAFT_KEY, remove, writeJson } from './storage';
import type { Invoke } from './types';

const DEFAULT_SERVICE_ORIGIN = 'https://localhost:8443';
const configuredOrigin: unknown = import.meta.env.VITE_LUMETRA_SERVICE_ORIGIN;
/** The build's service origin; the native build passes its own in VITE_LUMETRA_SERVICE_ORIGIN. */
export const SERVICE_ORIGIN =
    typeof configuredOrigin === 'string' && configuredOrigin !== '' ? configuredOrigin : DEFAULT_SERVICE_ORIGIN;

export const REOPENED_TEXT = 'Open the recorded revision in Workbench.';
export const SAVED_TEXT = 'Saved in Lumetra Workbench. Nothing has been sent.';
export const UNCONFIRMED_TEXT = 'Save is unconfirmed. Open this exact request before trying again.';
const COPIED_TEXT = 'Copied the exact Workbench address.';

export function workbenchAddress(draft: DraftRecord, origin = SERVICE_ORIGIN): string {
    const query = new URLSearchParams({ requestId: draft.id, accountId: draft.accountId });
    if (draft.version !== undefined) query.set('version', String(draft.version));
    return `${origin}/commissions?${query.toString()}`;
}

/**
 * Shows a draft's state in `status` and its controls right after it, replacing any shown before. An
 * unconfirmed draft becomes the last draft once the service finds it.
 */
export function showWorkbenchLink(
    draft: DraftRecord,
    saved: boolean,
    status: HTMLElement,
    reopened: boolean,
    invoke: Invoke,
): void {
    status.textContent = saved ? (reopened ? REOPENED_TEXT : SAVED_TEXT) : UNCONFIRMED_TEXT;
    const address = workbenchAddress(draft);
    const field = el('input', {
        attrs: { type: 'text', readonly: '', 'aria-label': 'Saved request address' },
    });
    field.value = address;
    const open = el('button', {
        attrs: { type: 'button' },
        text: saved ? 'Open draft in Workbench' : 'Find the original draft',
    });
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
                }
            })
            .catch((reason: unknown) => {
                status.textContent = failureText(reason);
            })
            .finally(() => {
                open.disabled = false;
            });
    });
    const copy = el('button', { attrs: { type: 'button' }, text: 'Copy Workbench address' });
    copy.addEventListener('click', () => {
        void copyToClipboard(address).then((copied) => {
            if (copied) {
                status.textContent = COPIED_TEXT;
            } else {
                field.focus();
                field.select();
            }
        });
    });
    const holder = el('div', { className: 'workbench-link' }, open, field, copy);
    const previous = status.nextElementSibling;
    if (previous?.classList.contains('workbench-link') === true) previous.replaceWith(holder);
    else status.after(holder);
}
