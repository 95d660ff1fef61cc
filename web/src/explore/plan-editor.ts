// The stage-plan editor: which stages a new commission runs, in what order, and with how many evidence lanes.
import type { MatrixPlan } from '../commands';
import { button, el, labelled } from '../dom';
import { PARALLEL_EVIDENCE, type PlanKind } from './types';

export const STAGES = [
    { id: 'evidence', label: 'Gather evidence' },
    { id: 'options', label: 'Compare options' },
    { id: 'make', label: 'Produce the deliverable' },
    { id: 'verify', label: 'Verify the result' },
    { id: 'return', label: 'Return the result' },
] as const;

const EVIDENCE_STAGE = 'evidence';
export const NO_STAGE_MESSAGE = 'Choose at least one stage.';

export interface PlanEditor {
    readonly element: HTMLDetailsElement;
    /** Null when the plan is not applied; throws when it is applied without a stage. */
    value(): MatrixPlan | null;
}

/** Takes the entry at `from` out and inserts it at `to`; a move to the same place or outside does nothing. */
export function moveEntry<T>(list: readonly T[], from: number, to: number): T[] {
    const inside = (index: number) => Number.isInteger(index) && index >= 0 && index < list.length;
    if (from === to || !inside(from) || !inside(to)) return [...list];
    const moved = [...list];
    const [entry] = moved.splice(from, 1);
    if (entry !== undefined) moved.splice(to, 0, entry);
    return moved;
}

interface StageEntry {
    readonly id: string;
    readonly label: string;
    selected: boolean;
}

export function createPlanEditor(plan: PlanKind | undefined): PlanEditor {
    const parallel = plan === PARALLEL_EVIDENCE;
    let order: StageEntry[] = STAGES.map((stage) => ({ ...stage, selected: true }));
    // Its items are flex rows without markers, which WebKit would expose as a plain group, not a list.
    const list = el('ol', { className: 'stage-list', attrs: { role: 'list' } });
    const lanes = el('input', { attrs: { type: 'checkbox' } });
    const apply = el('input', { attrs: { type: 'checkbox' } });
    lanes.checked = parallel;
    apply.checked = parallel;
    const element = el(
        'details',
        { className: 'plan-editor' },
        el('summary', { text: 'Arrange the work' }),
        list,
        labelled('Use two independent evidence lanes', lanes, 'matrix-field'),
        labelled('Apply this plan to the draft', apply, 'matrix-field'),
    );
    element.open = parallel;

    // Two evidence lanes only make sense while evidence is gathered at all.
    lanes.addEventListener('change', () => {
        const evidence = order.find((stage) => stage.id === EVIDENCE_STAGE);
        if (lanes.checked && evidence !== undefined && !evidence.selected) {
            evidence.selected = true;
            draw();
        }
    });

    let dragFrom: number | undefined;

    function move(from: number, to: number, focus?: 'Earlier' | 'Later'): void {
        const next = moveEntry(order, from, to);
        if (next.every((stage, index) => stage === order[index])) return;
        order = next;
        draw();
        if (focus === undefined) return;
        const buttons = Array.from(list.children[to]?.querySelectorAll('button') ?? []);
        const usable = (text: string) => buttons.find((button) => button.textContent === text && !button.disabled);
        // At an end the pressed direction is disabled; the keyboard stays on the stage with the other one.
        (usable(focus) ?? usable(focus === 'Earlier' ? 'Later' : 'Earlier'))?.focus();
    }

    function targetIndex(event: PointerEvent): number | undefined {
        // jsdom and some engines lack elementFromPoint; then there is no target.
        const hit =
            typeof document.elementFromPoint === 'function'
                ? document.elementFromPoint(event.clientX, event.clientY)
                : null;
        const item = hit?.closest('li');
        if (item?.parentElement !== list) return undefined;
        return Number(item.dataset.stageIndex);
    }

    function stageItem(stage: StageEntry, index: number): HTMLLIElement {
        const box = el('input', { attrs: { type: 'checkbox' } });
        box.checked = stage.selected;
        box.addEventListener('change', () => {
            stage.selected = box.checked;
            if (stage.id === EVIDENCE_STAGE && !box.checked) lanes.checked = false;
        });
        const handle = button('↕', undefined, {
            className: 'stage-handle',
            // A pointer-only control: "Earlier" and "Later" do the same from the keyboard, so it is no tab stop.
            attrs: { tabindex: '-1', 'aria-label': `Drag ${stage.label} to reorder` },
        });
        handle.addEventListener('pointerdown', (event) => {
            dragFrom = index;
            try {
                handle.setPointerCapture(event.pointerId);
            } catch {
                // Without capture the release still arrives when it happens over the handle.
            }
        });
        handle.addEventListener('pointerup', (event) => {
            const from = dragFrom;
            dragFrom = undefined;
            const to = targetIndex(event);
            if (from !== undefined && to !== undefined) move(from, to);
        });
        handle.addEventListener('pointercancel', () => {
            dragFrom = undefined;
        });
        // Five stages show five of each: the name says which stage moves.
        const earlier = button('Earlier', undefined, {
            attrs: { 'aria-label': `Move stage ${String(index + 1)} earlier` },
        });
        const later = button('Later', undefined, { attrs: { 'aria-label': `Move stage ${String(index + 1)} later` } });
        earlier.disabled = index === 0;
        later.disabled = index === order.length - 1;
        earlier.addEventListener('click', () => {
            move(index, index - 1, 'Earlier');
        });
        later.addEventListener('click', () => {
            move(index, index + 1, 'Later');
        });
        return el(
            'li',
            { attrs: { 'data-stage-index': String(index) } },
            labelled(stage.label, box, 'matrix-field'),
            handle,
            earlier,
            later,
        );
    }

    function draw(): void {
        list.replaceChildren(...order.map(stageItem));
    }
    draw();

    return {
        element,
        value(): MatrixPlan | null {
            if (!apply.checked) return null;
            const stages = order.filter((stage) => stage.selected).map((stage) => stage.id);
            if (stages.length === 0) throw new Error(NO_STAGE_MESSAGE);
            return { stages, parallelEvidence: lanes.checked };
        },
    };
}
