// The Business view: the business reference in the records list, the selected page with the live
// status of the business tasks.
import { recordLabel } from '../collection';
import { drawEntries, el } from '../dom';
import type { BusinessBlock, BusinessRecord, BusinessTask, BusinessTaskReport } from '../state';
import { NO_RECORDS, type RecordsContext, entryButton } from './lumetras';

export const BUSINESS_HEADING = 'Business reference';
export const LOADING_REFERENCE = 'Loading the workspace business reference\u2026';
export const REFERENCE_UNAVAILABLE = 'The workspace business reference could not be read. Press Refresh to try again.';
export const TASKS_SUMMARY = 'Business tasks';
export const TASKS_UNAVAILABLE = 'Task status unavailable.';
export const STATUS_UNREPORTED = 'Status unreported';
export const UNAVAILABLE = 'Unavailable';

const SEPARATOR = ' \u00b7 ';

/** Block kinds drawn as their own element; "h1" steps down below the page's own heading. */
const BLOCK_ELEMENTS: Readonly<Record<string, 'h2' | 'h3' | 'h4' | 'pre'>> = {
    h1: 'h2',
    h2: 'h2',
    h3: 'h3',
    h4: 'h4',
    pre: 'pre',
};

function nonEmptyText(value: unknown): string {
    return typeof value === 'string' ? value : '';
}

/** A task that is not available says so, whatever state it last reported. */
export function taskStateText(task: BusinessTask): string {
    if (task.available !== true) return UNAVAILABLE;
    return nonEmptyText(task.state) || nonEmptyText(task.status) || STATUS_UNREPORTED;
}

export function taskLine(task: BusinessTask): string {
    const name = nonEmptyText(task.title) || nonEmptyText(task.text);
    return [nonEmptyText(task.id), name, taskStateText(task)].filter((part) => part !== '').join(SEPARATOR);
}

export function observedText(observedAt: number): string {
    return `Observed ${new Date(observedAt * 1000).toLocaleString()}`;
}

export function blockElement(block: BusinessBlock): HTMLElement {
    return el(BLOCK_ELEMENTS[block.kind] ?? 'p', { text: block.text });
}

function taskDisclosure(report: BusinessTaskReport | null): HTMLDetailsElement {
    const disclosure = el('details', { className: 'business-tasks' }, el('summary', { text: TASKS_SUMMARY }));
    const tasks = report?.tasks;
    if (!Array.isArray(tasks)) {
        disclosure.append(el('p', { text: TASKS_UNAVAILABLE }));
        return disclosure;
    }
    const observedAt = report?.observedAt;
    if (typeof observedAt === 'number') disclosure.append(el('small', { text: observedText(observedAt) }));
    for (const task of tasks as unknown[]) {
        if (typeof task === 'object' && task !== null) disclosure.append(el('p', { text: taskLine(task) }));
    }
    return disclosure;
}

/** Records list and detail pane of the Business view. */
export function drawBusinessRecords(context: RecordsContext): void {
    const { state } = context;
    const records: readonly BusinessRecord[] = state.businessReference ?? [];
    const selected = records.find((record) => record.id === state.selectedRecordId) ?? records[0];
    state.selectedRecordId = selected?.id ?? null;

    context.heading.textContent = BUSINESS_HEADING;
    drawEntries(
        context.records,
        records.map((record) =>
            entryButton(recordLabel(record), record === selected, () => {
                context.selectRecord(record.id);
            }),
        ),
    );

    if (selected === undefined) {
        const missing = state.businessReferenceFailed ? REFERENCE_UNAVAILABLE : LOADING_REFERENCE;
        const waiting = state.businessReference === null ? missing : NO_RECORDS;
        context.detail.replaceChildren(el('p', { text: waiting }));
        return;
    }
    context.detail.replaceChildren(
        el('h1', { text: recordLabel(selected) }),
        taskDisclosure(state.businessTasks),
        ...selected.blocks.map(blockElement),
    );
}
