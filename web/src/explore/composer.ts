// The request composer: a message for Quill or a commission objective, optionally from an exact result.
import { announce } from '../announce';
import type { Execution } from '../commands';
import { button, el, labelled, leftEmpty, mustFill } from '../dom';
import {
    composeText,
    draftTitle,
    initialMainText,
    isFollowUp,
    type CheckedFinding,
    type InvestigationMode,
} from './compose';
import { addDraftControls, type PlanAndSource } from './draft-controls';
import { sourceExcerpt } from './findings';
import { findingsKey, readFindings, type Finding } from './findings-store';
import { copyToClipboard, drawPage, statusLine } from './page';
import { createPlanEditor, type PlanEditor } from './plan-editor';
import { COMPLETED, accountOf, type Action, type ExploreContext, pageSignal } from './types';
import { keepTypedText } from '../typed-text';
import { COMPOSER_TEXT_KEY } from './storage';

export const NO_PROFILE_TEXT = 'This result has no research profile. Copy the objective to continue manually.';
const NEW_MODE_HELP = 'Set a new plan using the selected findings. Attach any required files in Workbench.';
const CONTINUE_MODE_HELP = 'Keep the research profile and execution configuration from this turn.';
const MAX_QUESTION = 500;
const MAX_CARRY_FORWARD = 12_000;

interface FindingBox {
    readonly box: HTMLInputElement;
    readonly entry: CheckedFinding;
}

function findingLabel(finding: Finding): string {
    const limits = finding.limits === '' ? '' : ` · Limits: ${finding.limits}`;
    return `${finding.claim} · Evidence: ${finding.evidence}${limits}`;
}

function findingPicker(legend: string, findings: readonly Finding[], execution: Execution, boxes: FindingBox[]) {
    const group = el('fieldset', { className: 'finding-picker' }, el('legend', { text: legend }));
    for (const finding of findings) {
        const box = el('input', { attrs: { type: 'checkbox' } });
        boxes.push({ box, entry: { finding, execution } });
        group.append(labelled(findingLabel(finding), box, 'matrix-field'));
    }
    return group;
}

/** Completed results of the same profile, other than the source, that keep findings; each key once. */
function otherResultGroups(context: ExploreContext, source: Execution, boxes: FindingBox[]): HTMLFieldSetElement[] {
    const accountId = accountOf(source);
    const seen = new Set<string>();
    const sourceKey = findingsKey(source);
    if (sourceKey !== undefined) seen.add(sourceKey);
    const groups: HTMLFieldSetElement[] = [];
    for (const execution of context.executions) {
        if (execution.status !== COMPLETED || accountOf(execution) !== accountId) continue;
        const key = findingsKey(execution);
        if (key === undefined || seen.has(key)) continue;
        seen.add(key);
        const findings = readFindings(key);
        if (findings.length === 0) continue;
        const legend = `${execution.title === '' ? 'Lumetra' : execution.title} · ${execution.turnId}`;
        groups.push(findingPicker(legend, findings, execution, boxes));
    }
    return groups;
}

export function showComposer(
    container: HTMLElement,
    context: ExploreContext,
    action: Action,
    commission: boolean,
    back: () => void,
): void {
    const source = context.exploreSource;
    const sourceAccount = source === undefined ? undefined : accountOf(source);
    const followUp = isFollowUp(action);
    const title = commission ? 'Commission draft' : 'Request for Quill';
    const grid = drawPage(container, title, back);
    const parts: HTMLElement[] = [];
    const boxes: FindingBox[] = [];

    let question: HTMLInputElement | undefined;
    if (action.plan !== undefined || followUp) {
        question = el('input', { attrs: { type: 'text', maxlength: String(MAX_QUESTION) } });
        mustFill(question);
        const label = followUp ? 'What will you investigate next?' : 'What are you trying to find out?';
        parts.push(labelled(label, question, 'matrix-field'));
    }

    let modeList: HTMLSelectElement | undefined;
    let investigationEditor: PlanEditor | undefined;
    let others: HTMLDetailsElement | undefined;
    let otherGroupCount = 0;
    const help = el('p', { className: 'investigation-mode-help' });
    if (context.connected && sourceAccount !== undefined && action.newPlan !== undefined) {
        modeList = el(
            'select',
            {},
            el('option', { attrs: { value: 'continue' }, text: 'Continue this turn' }),
            el('option', { attrs: { value: 'new' }, text: 'Start a new investigation' }),
        );
        modeList.value = 'continue';
        investigationEditor = createPlanEditor(action.newPlan);
        parts.push(labelled('How should this run?', modeList, 'matrix-field'), help);
    }

    if (action.compose !== undefined && source !== undefined && source.reply.text !== '') {
        parts.push(sourceExcerpt(source));
    }
    if (followUp && source !== undefined) {
        const key = findingsKey(source);
        const findings = key === undefined ? [] : readFindings(key);
        if (findings.length > 0) parts.push(findingPicker('Findings from this result', findings, source, boxes));
    }
    if (modeList !== undefined && source !== undefined) {
        const groups = otherResultGroups(context, source, boxes);
        otherGroupCount = groups.length;
        others = el('details', {}, el('summary', { text: 'Findings from other results' }), ...groups);
        parts.push(others);
    }
    let carryForward: HTMLTextAreaElement | undefined;
    if (followUp) {
        carryForward = el('textarea', {
            attrs: {
                maxlength: String(MAX_CARRY_FORWARD),
                rows: '4',
                placeholder: 'Note the evidence and any limits you want the next investigation to keep.',
            },
        });
        parts.push(
            labelled('Findings or open uncertainties to carry forward (optional)', carryForward, 'matrix-field'),
        );
    }
    const main = el('textarea', { className: 'composer-text', attrs: { 'aria-label': title, rows: '12' } });
    main.value = initialMainText(action, source, commission);
    parts.push(main);
    keepTypedText(COMPOSER_TEXT_KEY, JSON.stringify([action.label, source?.id ?? null, commission]), {
        question,
        carryForward,
        main,
    });

    const status = statusLine();
    if (!commission && context.connected) {
        parts.push(
            button('Open Quill’s room', () => {
                context.openRoom(main.value);
            }),
        );
    }
    const copy = button(`Copy ${commission ? 'objective' : 'request'}`);
    parts.push(copy, status);
    grid.before(...parts);

    function mode(): InvestigationMode {
        return modeList?.value === 'new' ? 'new' : 'continue';
    }

    function composed(): string {
        return composeText({
            question: question?.value,
            checked: boxes.filter(({ box }) => box.checked).map(({ entry }) => entry),
            mode: mode(),
            carryForward: carryForward?.value,
            main: main.value,
            source,
            followUp,
        });
    }

    function showMode(): void {
        const fresh = mode() === 'new';
        help.textContent = fresh ? NEW_MODE_HELP : CONTINUE_MODE_HELP;
        if (investigationEditor !== undefined) investigationEditor.element.hidden = !fresh;
        if (others !== undefined) others.hidden = !fresh || otherGroupCount === 0;
    }
    modeList?.addEventListener('change', () => {
        showMode();
    });
    showMode();

    copy.addEventListener('click', () => {
        if (question !== undefined && leftEmpty(question)) {
            question.focus();
            announce(status, 'Enter a question to explore.');
            return;
        }
        void copyToClipboard(composed()).then((copied) => {
            if (copied) {
                const where = commission
                    ? 'Paste it into a new commission in Lumetra Workbench.'
                    : 'Paste it into Talk to Quill.';
                announce(status, `Copied. ${where}`);
            } else {
                main.focus();
                main.select();
                announce(status, 'Text selected. Copy it to continue.');
            }
        });
    });

    if (!commission || !context.connected) return;
    if (source !== undefined && sourceAccount === undefined) {
        announce(status, NO_PROFILE_TEXT);
        return;
    }
    // Without a source a catalogue action gets its own plan editor; one without a plan starts closed and unapplied.
    const editor = source === undefined ? createPlanEditor(action.plan) : investigationEditor;
    if (editor !== undefined) main.after(editor.element);
    addDraftControls({
        anchor: editor?.element ?? main,
        status,
        invoke: context.invoke,
        signal: pageSignal(context),
        sourceAccount,
        main,
        question,
        composed,
        title: () => draftTitle(question?.value, action.label),
        planAndSource: (): PlanAndSource => {
            if (source === undefined || mode() === 'new') return { plan: editor?.value() ?? null, sourceId: null };
            return { plan: null, sourceId: source.id };
        },
    });
}
