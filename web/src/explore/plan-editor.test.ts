import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createPlanEditor, moveEntry, type PlanEditor } from './plan-editor';
import { button, labelledControl } from '../test/dom';

describe('moveEntry', () => {
    it.each([
        [0, 2, ['b', 'c', 'a', 'd']],
        [3, 0, ['d', 'a', 'b', 'c']],
        [1, 1, ['a', 'b', 'c', 'd']],
        [1, 4, ['a', 'b', 'c', 'd']],
        [-1, 0, ['a', 'b', 'c', 'd']],
    ])('moves %i to %i', (from, to, expected) => {
        expect(moveEntry(['a', 'b', 'c', 'd'], from, to)).toEqual(expected);
    });
});

describe('the plan editor', () => {
    let editor: PlanEditor;
    const items = () => Array.from(editor.element.querySelectorAll('li'));
    const item = (index: number) => {
        const found = items()[index];
        if (found === undefined) throw new Error(`no stage ${String(index)}`);
        return found;
    };
    const stages = () => editor.value()?.stages;
    const box = (label: string) => labelledControl(editor.element, label, HTMLInputElement);

    beforeEach(() => {
        editor = createPlanEditor('parallel-evidence');
        document.body.replaceChildren(editor.element);
    });

    it('starts open and applied with all five stages and two lanes for a parallel-evidence plan', () => {
        expect(editor.element.open).toBe(true);
        expect(editor.value()).toEqual({
            stages: ['evidence', 'options', 'make', 'verify', 'return'],
            parallelEvidence: true,
        });
        expect(item(0).querySelector('.stage-handle')?.getAttribute('aria-label')).toBe(
            'Drag Gather evidence to reorder',
        );
    });

    it('starts closed and unapplied without a plan', () => {
        const closed = createPlanEditor(undefined);

        expect(closed.element.open).toBe(false);
        expect(closed.value()).toBeNull();
    });

    it('moves stages with "Earlier" and "Later", which are disabled at the ends', () => {
        expect(button(item(0), 'Earlier').disabled).toBe(true);
        expect(button(item(4), 'Later').disabled).toBe(true);

        button(item(0), 'Later').click();
        button(item(4), 'Earlier').click();

        expect(stages()).toEqual(['options', 'evidence', 'make', 'return', 'verify']);
        expect(items().map((entry) => entry.dataset.stageIndex)).toEqual(['0', '1', '2', '3', '4']);
    });

    it.each([
        ['Earlier', 1, 0, 'Later'],
        ['Later', 3, 4, 'Earlier'],
    ])('keeps the keyboard on the stage when "%s" moves it to an end', (pressed, from, to, focused) => {
        const moving = button(item(from), pressed);
        moving.focus();

        moving.click();

        expect(document.activeElement).toBe(button(item(to), focused));
    });

    it('keeps the drag handle out of the tab order, since the buttons do its work from the keyboard', () => {
        expect(items().map((entry) => entry.querySelector('.stage-handle')?.getAttribute('tabindex'))).toEqual(
            Array.from({ length: 5 }, () => '-1'),
        );
    });

    it('moves a stage dragged by its handle onto another stage of the list', () => {
        const handle = item(4).querySelector('.stage-handle');
        const target = item(1);
        document.elementFromPoint = vi.fn(() => target.querySelector('input'));

        handle?.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true }));
        handle?.dispatchEvent(new MouseEvent('pointerup', { bubbles: true, clientX: 10, clientY: 20 }));

        expect(stages()).toEqual(['evidence', 'return', 'options', 'make', 'verify']);
    });

    it('ignores a drag released outside the list', () => {
        const outside = document.createElement('li');
        document.body.append(outside);
        document.elementFromPoint = vi.fn(() => outside);
        const handle = item(0).querySelector('.stage-handle');

        handle?.dispatchEvent(new MouseEvent('pointerdown'));
        handle?.dispatchEvent(new MouseEvent('pointerup'));

        expect(stages()).toEqual(['evidence', 'options', 'make', 'verify', 'return']);
    });

    it('couples the evidence stage and the two evidence lanes', () => {
        box('Gather evidence').click();

        expect(box('Use two independent evidence lanes').checked).toBe(false);
        expect(editor.value()).toEqual({ stages: ['options', 'make', 'verify', 'return'], parallelEvidence: false });

        box('Use two independent evidence lanes').click();

        expect(box('Gather evidence').checked).toBe(true);
        expect(editor.value()?.stages[0]).toBe('evidence');
    });

    it('keeps selections across moves and refuses an applied plan without stages', () => {
        box('Compare options').click();
        button(item(1), 'Later').click();

        expect(stages()).toEqual(['evidence', 'make', 'verify', 'return']);

        for (const label of ['Gather evidence', 'Produce the deliverable', 'Verify the result', 'Return the result']) {
            box(label).click();
        }
        expect(() => editor.value()).toThrow(new Error('Choose at least one stage.'));

        box('Apply this plan to the draft').click();
        expect(editor.value()).toBeNull();
    });
});
