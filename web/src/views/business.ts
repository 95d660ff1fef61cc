// The Business view: the business reference in the records list, the selected page with the live
// status of the business tasks.
import { recordLabel } from '../collection';
import { el } from '../dom';
import type { BusinessBlock, BusinessRecord, BusinessTask, BusinessTaskReport } from '../state';
import { NO_RECORDS, drawRecordsList } from './records-list';
import type { Frame, View } from './registry';
import { localDateTime } from '../local-time';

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
    return `Observed ${localDateTime(new Date(observedAt * 1000))}`;
}

export function blockElement(block: BusinessBlock): HTMLElement {
    return el(BLOCK_ELEMENTS[block.kind] ?? 'p', { text: block.text });
}

/** A page's blocks without a leading heading that only says the title again, which the page's h1 already does. */
export function withoutRepeatedTitle(blocks: readonly BusinessBlock[], title: string): readonly BusinessBlock[] {
    const [first, ...rest] = blocks;
    return first !== undefined && first.kind in BLOCK_ELEMENTS && first.kind !== 'pre' && first.text === title
        ? rest
        : blocks;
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

export interface BusinessOptions {
    readonly frame: Frame;
}

/** The records list and detail pane of the Business view, drawn from the business reference the frame holds. */
export class BusinessView implements View {
    readonly #frame: Frame;

    /** `container` is the workspace panel; the records list and detail pane inside it are the frame's. */
    constructor(_container: HTMLElement, { frame }: BusinessOptions) {
        this.#frame = frame;
    }

    update(): void {
        const frame = this.#frame;
        const { state } = frame;
        if (!state.connected) return;
        const records: readonly BusinessRecord[] = state.businessReference ?? [];
        const selected = records.find((record) => record.id === state.selectedRecordId) ?? records[0];
        state.selectedRecordId = selected?.id ?? null;

        drawRecordsList(
            frame.records,
            BUSINESS_HEADING,
            records.map((record) => ({
                label: recordLabel(record),
                current: record === selected,
                press: () => {
                    frame.selectRecord(record.id);
                },
            })),
        );

        const { detail } = frame.records;
        if (selected === undefined) {
            const missing = state.businessReferenceFailed ? REFERENCE_UNAVAILABLE : LOADING_REFERENCE;
            const waiting = state.businessReference === null ? missing : NO_RECORDS;
            detail.replaceChildren(el('p', { text: waiting }));
            return;
        }
        const title = recordLabel(selected);
        detail.replaceChildren(
            el('h1', { text: title }),
            taskDisclosure(state.businessTasks),
            ...withoutRepeatedTitle(selected.blocks, title).map(blockElement),
        );
    }

    dispose(): void {
        // Its panes are the frame's; whatever shows next draws over them.
    }
}
