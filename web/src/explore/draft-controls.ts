// Saving a composed commission as a draft. The draft's identity is stored before the save is sent, so a
// save whose answer is lost can be found again instead of being sent twice.
import { announce } from '../announce';
import { failureText } from '../bridge';
import type { Invoke, MatrixPlan } from '../commands';
import { button, el } from '../dom';
import { whileLive } from '../lifetime';
import { toDraftRecord, unconfirmedDraft, type DraftRecord } from './drafts';
import { MAX_DRAFT_CODE_POINTS } from './compose';
import { newRequestId } from '../request-id';
import { codePointLength } from './page';
import { remove, writeJson } from '../device-storage';
import { isRecord, readableName } from '../service-value';
import { DRAFT_KEY, LAST_DRAFT_KEY } from './storage';
import { showWorkbenchLink } from './workbench-link';

export const TOO_LONG_TEXT = 'Shorten the objective or select fewer findings to fit this draft.';
export const IDENTITY_NOT_STORED_TEXT = 'Could not retain the draft identity. Nothing was sent.';
export const PROFILE_MISSING_TEXT =
    'This result’s research profile is not among your research profiles. Copy the objective to continue manually.';
export const NO_PROFILES_TEXT = 'No research profile is available. Copy the objective to continue manually.';

export interface PlanAndSource {
    plan: MatrixPlan | null;
    sourceId: string | null;
}

export interface DraftInputs {
    /** The controls go right after it. */
    anchor: HTMLElement;
    status: HTMLElement;
    invoke: Invoke;
    /** The composer page's: aborts once it is left. */
    signal: AbortSignal;
    /** A result's research profile: only it may save a draft from that result. */
    sourceAccount: string | undefined;
    main: HTMLTextAreaElement;
    question: HTMLInputElement | undefined;
    composed: () => string;
    title: () => string;
    /** Throws when the plan is applied without a stage. */
    planAndSource: () => PlanAndSource;
}

interface Profile {
    id: string;
    name: string;
}

function toProfiles(value: unknown): Profile[] {
    if (!Array.isArray(value)) return [];
    return (value as unknown[]).flatMap((entry) => {
        if (!isRecord(entry) || typeof entry.id !== 'string') return [];
        return [{ id: entry.id, name: typeof entry.name === 'string' ? entry.name : readableName(entry.id) }];
    });
}

export function addDraftControls(inputs: DraftInputs): void {
    const { status, invoke, signal } = inputs;
    const pending = unconfirmedDraft();
    if (pending !== undefined) {
        // Once the wait ends (found, discarded or kept), saving comes back here without leaving the composer.
        showWorkbenchLink(pending, false, status, false, invoke, () => {
            if (!signal.aborted) addDraftControls(inputs);
        });
        return;
    }
    whileLive(signal, invoke('matrix_profiles')).then(
        (result) => {
            drawControls(inputs, toProfiles(result));
        },
        (reason: unknown) => {
            announce(status, failureText(reason), 'failure');
        },
    );
}

function drawControls(inputs: DraftInputs, all: Profile[]): void {
    const { anchor, status, invoke, main, question, sourceAccount } = inputs;
    const profiles = sourceAccount === undefined ? all : all.filter((profile) => profile.id === sourceAccount);
    if (profiles.length === 0) {
        // No profile could ever be chosen, so there is no Save to offer; say why instead.
        announce(status, sourceAccount === undefined ? NO_PROFILES_TEXT : PROFILE_MISSING_TEXT);
        return;
    }
    const list = el(
        'select',
        { attrs: { 'aria-label': 'Research profile' } },
        el('option', { attrs: { value: '' }, text: 'Choose research profile' }),
        ...profiles.map((profile) => el('option', { attrs: { value: profile.id }, text: profile.name })),
    );
    const [only] = profiles;
    if (sourceAccount !== undefined && profiles.length === 1 && only !== undefined) {
        list.value = only.id;
        list.disabled = true;
    }
    const saveButton = button('Save commission draft');
    let running = false;
    let done = false;

    function update(): void {
        saveButton.disabled =
            running || done || list.value === '' || main.value.trim() === '' || question?.value.trim() === '';
    }

    async function save(): Promise<void> {
        const body = inputs.composed();
        if (codePointLength(body) > MAX_DRAFT_CODE_POINTS) {
            announce(status, TOO_LONG_TEXT);
            return;
        }
        const title = inputs.title();
        const draft: DraftRecord = { id: newRequestId(), accountId: list.value, title };
        let values: PlanAndSource;
        try {
            values = inputs.planAndSource();
        } catch (error) {
            announce(status, failureText(error), 'failure');
            return;
        }
        running = true;
        update();
        if (!writeJson(DRAFT_KEY, draft)) {
            announce(status, IDENTITY_NOT_STORED_TEXT);
            running = false;
            update();
            return;
        }
        let shown: { draft: DraftRecord; saved: boolean };
        try {
            const result = await invoke('save_matrix_draft', {
                requestId: draft.id,
                accountId: draft.accountId,
                title,
                body,
                plan: values.plan,
                sourceId: values.sourceId,
            });
            const record = isRecord(result) ? { ...result, title } : draft;
            writeJson(LAST_DRAFT_KEY, record);
            remove(DRAFT_KEY);
            shown = { draft: toDraftRecord(record) ?? draft, saved: true };
        } catch {
            // The identity stays stored: the draft may have arrived, so it is looked up, never resent.
            shown = { draft, saved: false };
        }
        running = false;
        done = true;
        update();
        // The draft is settled on the device above; only its link needs the page to show.
        if (inputs.signal.aborted) return;
        showWorkbenchLink(shown.draft, shown.saved, status, false, invoke, () => {
            // The unconfirmed save was settled: this composer may save again.
            done = false;
            update();
        });
    }

    list.addEventListener('change', () => {
        update();
    });
    main.addEventListener('input', () => {
        update();
    });
    question?.addEventListener('input', () => {
        update();
    });
    saveButton.addEventListener('click', () => {
        void save();
    });
    update();
    anchor.after(list, saveButton);
}
