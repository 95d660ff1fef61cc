// The records list beside a detail pane, as the Lumetras and Business views share it in the workspace panel.
import type { Bridge } from '../commands';
import { button, drawEntries } from '../dom';
import type { PageState } from '../state';

export const NO_RECORDS = 'No records in this view.';

/** The members of a list entry and a detail pane that the records list and the detail share with Business. */
export interface RecordsContext {
    state: PageState;
    /** A data refresh: the detail pane stays as drawn while its execution and status are unchanged. */
    keepDetail?: boolean;
    bridge: Bridge;
    heading: HTMLElement;
    records: HTMLElement;
    detail: HTMLElement;
    render: () => void;
    selectRecord: (id: string) => void;
    setStatus: (text: string) => void;
}

/** One entry of a records list; the current one is marked for assistive technology and the styles. */
export function entryButton(label: string, current: boolean, onPress: () => void): HTMLButtonElement {
    return button(label, onPress, { attrs: { 'aria-current': String(current) } });
}

export interface RecordsEntry {
    readonly label: string;
    readonly current: boolean;
    readonly press: () => void;
}

/** Titles the list and replaces its entries, keeping the keyboard on the current one if it was in the list. */
export function drawRecordsList(
    context: Pick<RecordsContext, 'heading' | 'records'>,
    heading: string,
    entries: readonly RecordsEntry[],
): void {
    context.heading.textContent = heading;
    drawEntries(
        context.records,
        entries.map((entry) => entryButton(entry.label, entry.current, entry.press)),
    );
}
