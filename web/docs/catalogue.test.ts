import { describe, expect, it } from 'vitest';
import { buildCatalogue, byteLabel, compareStages, stageObjects, type SourceFile } from '../scripts/methods-build.mjs';

const encode = (text: string): Uint8Array => new TextEncoder().encode(text);

function method(slot: number, command: string, stages = '1\n2. 2, 3', extra = ''): string {
    return `---\nslot: ${String(slot)}\ncommand: /${command}\nname: ${command}\ndescription: One line.\n${extra}---\n\nProse\nacross lines.\n\n## Phases\n\n1. Start\n2. End\n\n## Sequence\n\n1. Read\n2. Write\n3. Check\n\n## Stages\n\n1. ${stages}\n`;
}

/** A full table of 64 methods: 63 from command files with a baseline, one added directly. */
function sources(overrides: Partial<Record<number, string>> = {}) {
    const commands: SourceFile[] = [];
    const previous: object[] = [];
    for (let slot = 0; slot < 63; slot += 1) {
        const name = `m${String(slot)}`;
        commands.push({ path: `commands/${name}.md`, bytes: encode(overrides[slot] ?? method(slot, name)) });
        previous.push({ command: `/${name}`, parallelSequence: stageObjects([['Read'], ['Write'], ['Check']]) });
    }
    const added = [{ path: 'added/extra.md', bytes: encode(method(63, 'extra', '1\n2. 2, 3', 'origin: Ours.\n')) }];
    const baseline = { path: 'Protocols/base.json', bytes: encode(JSON.stringify({ methods: previous })) };
    return { commands, added, baseline };
}

describe('byte labels', () => {
    it.each([
        [0, '000 ASCII NUL'],
        [9, '009 ASCII HT'],
        [27, '027 ASCII ESC'],
        [31, '031 ASCII US'],
        [32, '032 ASCII SPACE'],
        [33, '033 ASCII !'],
        [48, '048 ASCII 0'],
        [100, '100 ASCII d'],
        [126, '126 ASCII ~'],
        [127, '127 ASCII DEL'],
        [128, '128 non-ASCII byte (character unassigned)'],
        [255, '255 non-ASCII byte (character unassigned)'],
    ])('%d is %j', (code, label) => {
        expect(byteLabel(code)).toBe(label);
    });
});

describe('catalogue', () => {
    const catalogue = buildCatalogue(sources());

    it('has 256 slots in code order, 64 assigned first and 192 reserved', () => {
        expect([catalogue.capacity, catalogue.filled, catalogue.reserved]).toEqual([256, 64, 192]);
        expect(catalogue.slots.map((slot) => slot.code)).toEqual([...Array(256).keys()]);
        expect(catalogue.slots.map((slot) => slot.assigned)).toEqual([...Array(256).keys()].map((code) => code < 64));
        expect(catalogue.slots.map((slot) => slot.ascii)).toEqual([...Array(256).keys()].map(byteLabel));
        expect(catalogue.sourceCommit).toMatch(/^[0-9a-f]{40}$/);
        expect(catalogue.parallelMapping.baseline).toBe('Protocols/tessellane61-baseline.json');
    });

    it('reserves the unassigned slots with fixed texts and no method members', () => {
        expect(catalogue.slots[64]).toEqual({
            code: 64,
            ascii: '064 ASCII @',
            assigned: false,
            command: null,
            commandName: 'Reserved',
            compact: 'Reserved',
            prose: 'Unassigned. No workflow meaning has been allocated to this slot.',
            description: 'No method assigned.',
            sequence: [],
            parallelSequence: [],
        });
    });

    it('fills an assigned slot from its source and compares it with the baseline', () => {
        const slot = catalogue.slots[5];
        expect(slot).toMatchObject({
            command: '/m5',
            compact: 'Start → End',
            prose: 'Prose across lines.',
            sequence: ['Read', 'Write', 'Check'],
            phases: [
                { number: 1, title: 'Start' },
                { number: 2, title: 'End' },
            ],
            source: 'commands/m5.md',
            sourceURL: null,
            changedForLumetra: true,
            removedOperations: [],
        });
        expect(slot?.sourceSHA256).toMatch(/^[0-9a-f]{64}$/);
        expect(slot?.parallelSequence.map((stage) => [stage.mode, stage.dependsOn, stage.operationChanges])).toEqual([
            ['sequential', [], ['unchanged']],
            ['parallel', [1], ['regrouped', 'regrouped']],
        ]);
        expect(slot?.previousParallelSequence?.[0]).not.toHaveProperty('operationChanges');
        expect(catalogue.slots[63]).toMatchObject({ source: null, addedForLumetra: true, origin: 'Ours.' });
        expect(slot).not.toHaveProperty('addedForLumetra');
    });

    it('changes its source commit exactly when a source changes', () => {
        expect(buildCatalogue(sources()).sourceCommit).toBe(catalogue.sourceCommit);
        expect(buildCatalogue(sources({ 3: method(3, 'm3', '1, 2\n2. 3') })).sourceCommit).not.toBe(
            catalogue.sourceCommit,
        );
    });

    it.each([
        ['a slot taken twice', { 4: method(3, 'm4') }, /slot 3 is taken twice/],
        ['a stage naming a missing step', { 2: method(2, 'm2', '1\n2. 2, 4') }, /step 4/],
        ['a step left out of the stages', { 2: method(2, 'm2', '1\n2. 2') }, /every step exactly once/],
        ['a file named after another command', { 1: method(1, 'other') }, /file name/],
    ])('refuses %s', (_, overrides, message) => {
        expect(() => buildCatalogue(sources(overrides))).toThrow(message);
    });
});

describe('stage comparison', () => {
    const previous = stageObjects([['Read'], ['Write'], ['Check'], ['Sign off']]);

    it.each([
        [[['Read'], ['Write'], ['Check'], ['Sign off']], ['unchanged', 'unchanged', 'unchanged', 'unchanged'], false],
        [
            [['Read'], ['Check'], ['Write'], ['Sign off']],
            ['unchanged', 'resequenced', 'resequenced', 'unchanged'],
            true,
        ],
        [
            [['Read', 'Write'], ['Check'], ['Sign off'], ['Publish']],
            ['regrouped', 'regrouped', 'unchanged', 'unchanged', 'added'],
            true,
        ],
    ])('%j', (groups, changes, changed) => {
        const result = compareStages(groups, previous);

        expect(result.stages.flatMap((stage) => stage.operationChanges)).toEqual(changes);
        expect(result.changedForLumetra).toBe(changed);
        expect(result.controlFlowChanges.length > 0).toBe(changed);
    });

    it('lists operations the baseline had and the method dropped', () => {
        const result = compareStages([['Read'], ['Write', 'Check']], previous);

        expect(result.removedOperations).toEqual(['Sign off']);
        expect(result.controlFlowChanges).toContain('Drops “Sign off”.');
    });
});
