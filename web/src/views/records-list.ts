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

const KEY_STEPS: Readonly<Record<string, (index: number, count: number) => number>> = {
    ArrowDown: (index, count) => Math.min(index + 1, count - 1),
    ArrowUp: (index) => Math.max(index - 1, 0),
    Home: () => 0,
    End: (_index, count) => count - 1,
};

/** Lists that move the keyboard between their entries with the arrow keys, Home and End. */
const steered = new WeakSet<HTMLElement>();

function steerWithKeys(list: HTMLElement): void {
    if (steered.has(list)) return;
    steered.add(list);
    list.addEventListener('keydown', (event) => {
        const step = KEY_STEPS[event.key];
        const entries = [...list.querySelectorAll('button')];
        const index = entries.findIndex((entry) => entry === list.ownerDocument.activeElement);
        if (step === undefined || index < 0) return;
        event.preventDefault();
        entries[step(index, entries.length)]?.focus();
    });
}

/**
 * Titles the list and replaces its entries, keeping the keyboard on the current one if it was in the list and
 * the list where the user had scrolled it.
 */
export function drawRecordsList(
    context: Pick<RecordsContext, 'heading' | 'records'>,
    heading: string,
    entries: readonly RecordsEntry[],
): void {
    context.heading.textContent = heading;
    const list = context.records;
    steerWithKeys(list);
    const scrolled = list.scrollTop;
    drawEntries(
        list,
        entries.map((entry) => entryButton(entry.label, entry.current, entry.press)),
    );
    list.scrollTop = scrolled;
}
