// The findings form: keeps up to ten findings with one exact result, on this device.
import { announce } from '../announce';
import { button, el, labelled, leftEmpty, mustFill } from '../dom';
import { newRequestId } from '../request-id';
import { MAX_FINDINGS, findingsKey, readFindings, writeFindings, type Finding } from './findings-store';
import { drawPage, statusLine } from './page';
import type { ExploreSource } from './types';

export const FINDING_TEXTS = {
    missing: 'Enter a finding and its evidence.',
    full: `This result can keep up to ${String(MAX_FINDINGS)} findings on this device.`,
    kept: 'Finding kept on this device.',
    removed: 'Finding removed from this device.',
    storeFailed: 'Could not save changes on this device.',
} as const;

const MAX_CLAIM = 1000;
const MAX_EVIDENCE = 1500;
const MAX_LIMITS = 1000;
const SUBMIT_LABEL = 'Keep on this device';
const SAVE_EDIT_LABEL = 'Save changes';

/** The captured reply of the source, folded away under a summary that says whether it was cut. */
export function sourceExcerpt(source: ExploreSource): HTMLDetailsElement {
    return el(
        'details',
        { className: 'exploration-source' },
        el('summary', { text: source.reply.truncated ? 'Captured reply excerpt' : 'Captured reply' }),
        el('div', { className: 'exploration-source-text', text: source.reply.text }),
    );
}

function textArea(maxLength: number, required: boolean): HTMLTextAreaElement {
    const area = el('textarea', { attrs: { maxlength: String(maxLength), rows: '3' } });
    if (required) mustFill(area);
    return area;
}

/** Only for a source that has a research profile: without one there is no key to keep findings under. */
export function showFindingsForm(container: HTMLElement, source: ExploreSource, back: () => void): void {
    const found = findingsKey(source);
    if (found === undefined) return;
    const key: string = found;
    const grid = drawPage(container, 'Findings from this result', back);
    const list = el('ul', { className: 'finding-list' });
    const claim = textArea(MAX_CLAIM, true);
    const evidence = textArea(MAX_EVIDENCE, true);
    const limits = textArea(MAX_LIMITS, false);
    const submit = el('button', { attrs: { type: 'submit' }, text: SUBMIT_LABEL });
    const cancel = button('Cancel edit');
    const status = statusLine();
    // The page gives its own message for missing fields rather than the engine's bubble.
    const form = el(
        'form',
        { className: 'finding-form', attrs: { novalidate: '' } },
        labelled('Finding', claim, 'matrix-field'),
        labelled('Evidence or locator', evidence, 'matrix-field'),
        labelled('Limits or uncertainty', limits, 'matrix-field'),
        submit,
        cancel,
    );
    let editing: string | undefined;

    function resetForm(): void {
        form.reset();
        editing = undefined;
        submit.textContent = SUBMIT_LABEL;
        cancel.hidden = true;
    }

    function edit(finding: Finding): void {
        editing = finding.id;
        claim.value = finding.claim;
        evidence.value = finding.evidence;
        limits.value = finding.limits;
        submit.textContent = SAVE_EDIT_LABEL;
        cancel.hidden = false;
        claim.focus();
    }

    function removeFinding(finding: Finding): void {
        const rest = readFindings(key).filter((kept) => kept.id !== finding.id);
        if (!writeFindings(key, rest)) {
            announce(status, FINDING_TEXTS.storeFailed);
            return;
        }
        if (editing === finding.id) resetForm();
        drawList();
        announce(status, FINDING_TEXTS.removed);
        // The pressed button went with its finding; the keyboard goes to the form rather than the page body.
        if (document.activeElement === document.body || document.activeElement === null) claim.focus();
    }

    function drawList(): void {
        list.replaceChildren(
            ...readFindings(key).map((finding) => {
                const item = el(
                    'li',
                    {},
                    el('strong', { text: finding.claim }),
                    el('p', { text: `Evidence: ${finding.evidence}` }),
                );
                if (finding.limits !== '') item.append(el('p', { text: `Limits: ${finding.limits}` }));
                item.append(
                    button('Edit finding', () => {
                        edit(finding);
                    }),
                    button('Remove finding', () => {
                        removeFinding(finding);
                    }),
                );
                return item;
            }),
        );
    }

    form.addEventListener('submit', (event) => {
        event.preventDefault();
        const values = { claim: claim.value.trim(), evidence: evidence.value.trim(), limits: limits.value.trim() };
        // Both are marked, so each empty one says so.
        const missing = [leftEmpty(claim), leftEmpty(evidence)];
        if (missing.includes(true)) {
            announce(status, FINDING_TEXTS.missing);
            return;
        }
        const kept = readFindings(key);
        const at = editing === undefined ? -1 : kept.findIndex((finding) => finding.id === editing);
        let next: Finding[];
        if (at >= 0) {
            next = kept.map((finding, index) => (index === at ? { ...finding, ...values } : finding));
        } else if (kept.length >= MAX_FINDINGS) {
            announce(status, FINDING_TEXTS.full);
            return;
        } else {
            next = [...kept, { id: newRequestId(), ...values }];
        }
        if (!writeFindings(key, next)) {
            announce(status, FINDING_TEXTS.storeFailed);
            return;
        }
        drawList();
        announce(status, FINDING_TEXTS.kept);
        resetForm();
    });
    cancel.addEventListener('click', () => {
        resetForm();
    });
    cancel.hidden = true;

    const parts: HTMLElement[] = [];
    if (source.reply.text !== '') parts.push(sourceExcerpt(source));
    parts.push(list, form, status);
    grid.before(...parts);
    drawList();
}
