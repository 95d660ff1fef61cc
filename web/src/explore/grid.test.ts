import { describe, expect, it } from 'vitest';
import { EXPLORATION_GRID, parseExplorationGrid, resultActionList } from './grid';
import { GRID_DATA } from './grid-data';

type Raw = Record<string, unknown>;
interface RawSection extends Raw {
    actions?: Raw[];
}
interface RawGrid extends Raw {
    sections: RawSection[];
    resultActions: Raw[];
    portfolioActions: unknown[];
}

function find<T extends Raw>(list: T[] | undefined, id: string): T {
    const found = list?.find((entry) => entry.id === id);
    if (found === undefined) throw new Error(`no ${id}`);
    return found;
}

const section = (grid: RawGrid, id: string) => find(grid.sections, id);
const action = (grid: RawGrid, sectionId: string, id: string) => find(section(grid, sectionId).actions, id);
const result = (grid: RawGrid, id: string) => find(grid.resultActions, id);

function broken(change: (grid: RawGrid) => void): unknown {
    const grid = structuredClone(GRID_DATA) as RawGrid;
    change(grid);
    return grid;
}

describe('the built-in exploration catalogue', () => {
    it('passes every rule and keeps its order', () => {
        expect(EXPLORATION_GRID.sections.map((entry) => entry.id)).toEqual([
            'research-question',
            'image-commission',
            'commercial-work',
            'project-connections',
            'return-to-finding',
            'next-move',
        ]);
        expect(EXPLORATION_GRID.portfolioActions.map((entry) => entry.id)).toEqual([
            'sell-one',
            'combine-projects',
            'overlooked-use',
        ]);
        expect(EXPLORATION_GRID.resultActions.filter((entry) => entry.pinned)).toHaveLength(3);
    });
});

describe('parseExplorationGrid refuses a catalogue that breaks a rule', () => {
    const cases: [string, (grid: RawGrid) => void, string][] = [
        ['an unknown member', (grid) => (grid.version = 2), 'invalid fields in catalog'],
        ['another schema', (grid) => (grid.schema = 'lumetra.exploration-grid/2'), 'unsupported schema'],
        ['no sections', (grid) => (grid.sections = []), 'missing sections'],
        [
            'an upper-case id',
            (grid) => (section(grid, 'next-move').id = 'Next-move'),
            'invalid or duplicate ID Next-move',
        ],
        [
            'an id starting with a digit',
            (grid) => (result(grid, 'verify-finding').id = '2nd'),
            'invalid or duplicate ID 2nd',
        ],
        [
            'an empty id group',
            (grid) => (section(grid, 'next-move').id = 'next--move'),
            'invalid or duplicate ID next--move',
        ],
        ['a non-string id', (grid) => (section(grid, 'next-move').id = 7), 'invalid or duplicate ID 7'],
        [
            'an action id repeated as a result action id',
            (grid) => (result(grid, 'verify-finding').id = 'sell-one'),
            'invalid or duplicate ID sell-one',
        ],
        ['an unknown section member', (grid) => (section(grid, 'next-move').icon = 'x'), 'invalid fields in section'],
        [
            'a blank section detail',
            (grid) => (section(grid, 'next-move').detail = '  '),
            'missing section text on next-move',
        ],
        [
            'a title repeated in another case',
            (grid) => (section(grid, 'next-move').title = ' explore A QUESTION '),
            'duplicate title  explore A QUESTION ',
        ],
        [
            'a portfolio flag that is not a boolean',
            (grid) => (section(grid, 'commercial-work').portfolio = 'yes'),
            'invalid portfolio on commercial-work',
        ],
        [
            'a findings section with actions',
            (grid) => (section(grid, 'return-to-finding').actions = []),
            'invalid section return-to-finding',
        ],
        [
            'an image section with a portfolio flag',
            (grid) => (section(grid, 'image-commission').portfolio = false),
            'invalid section image-commission',
        ],
        ['an unknown kind', (grid) => (section(grid, 'next-move').kind = 'video'), 'invalid section next-move'],
        ['an empty action list', (grid) => (section(grid, 'next-move').actions = []), 'missing actions in next-move'],
        [
            'a section action with a result member',
            (grid) => (action(grid, 'next-move', 'blocking-decision').pinned = true),
            'invalid fields in next-move',
        ],
        [
            'a label of 57 characters',
            (grid) => (action(grid, 'commercial-work', 'sell-one').label = 'x'.repeat(57)),
            'invalid text on sell-one',
        ],
        [
            'an objective of 1,201 UTF-8 bytes',
            (grid) => (action(grid, 'commercial-work', 'sell-one').objective = 'é'.repeat(600) + 'x'),
            'invalid text on sell-one',
        ],
        [
            'a blank objective',
            (grid) => (result(grid, 'verify-finding').objective = '\n'),
            'invalid text on verify-finding',
        ],
        [
            'a label repeated in its list',
            (grid) => (action(grid, 'commercial-work', 'prepare-demo').label = ' find ONE thing I can sell'),
            'duplicate label in commercial-work',
        ],
        [
            'an unknown plan',
            (grid) => (action(grid, 'research-question', 'compare-approaches').plan = 'serial'),
            'unknown plan on compare-approaches',
        ],
        [
            'no result actions',
            (grid) => Reflect.deleteProperty(grid, 'resultActions'),
            'missing actions in result actions',
        ],
        [
            'a result action with a section member',
            (grid) => (result(grid, 'verify-finding').plan = 'parallel-evidence'),
            'invalid fields in result actions',
        ],
        [
            'a result label repeated',
            (grid) => (result(grid, 'verify-finding').label = 'Record a finding'),
            'duplicate label in result actions',
        ],
        [
            'a pin that is not a boolean',
            (grid) => (result(grid, 'verify-finding').pinned = 'no'),
            'invalid pin on verify-finding',
        ],
        ['a missing pin', (grid) => delete result(grid, 'verify-finding').pinned, 'invalid pin on verify-finding'],
        [
            'an unknown composer',
            (grid) => (result(grid, 'extract-findings').compose = 'summarise'),
            'unknown result composer on extract-findings',
        ],
        [
            'a new plan without a follow-up',
            (grid) => (result(grid, 'extract-findings').newPlan = 'parallel-evidence'),
            'invalid new investigation plan on extract-findings',
        ],
        [
            'a new plan that is not known',
            (grid) => (result(grid, 'next-commission').newPlan = 'serial'),
            'invalid new investigation plan on next-commission',
        ],
        [
            'a portfolio reference to an action outside portfolio sections',
            (grid) => grid.portfolioActions.push('next-useful-move'),
            'invalid portfolio references',
        ],
        [
            'a repeated portfolio reference',
            (grid) => grid.portfolioActions.push('sell-one'),
            'invalid portfolio references',
        ],
        ['no portfolio references', (grid) => (grid.portfolioActions = []), 'invalid portfolio references'],
        [
            'missing portfolio references',
            (grid) => Reflect.deleteProperty(grid, 'portfolioActions'),
            'invalid portfolio references',
        ],
    ];

    it.each(cases)('%s', (_, change, reason) => {
        expect(() => parseExplorationGrid(broken(change))).toThrow(new Error(`Exploration grid: ${reason}`));
    });

    it('refuses a catalogue that is not an object', () => {
        expect(() => parseExplorationGrid([])).toThrow(new Error('Exploration grid: invalid fields in catalog'));
    });

    it.each([
        [
            'a label of exactly 56 characters',
            (grid: RawGrid) => (result(grid, 'verify-finding').label = 'v'.repeat(56)),
        ],
        [
            'an objective of exactly 1,200 bytes',
            (grid: RawGrid) => (result(grid, 'verify-finding').objective = 'é'.repeat(600)),
        ],
        [
            'no portfolio references when no section is a portfolio',
            (grid: RawGrid) => {
                section(grid, 'commercial-work').portfolio = false;
                delete section(grid, 'project-connections').portfolio;
                grid.portfolioActions = [];
            },
        ],
    ])('accepts %s', (_, change) => {
        expect(() => parseExplorationGrid(broken(change))).not.toThrow();
    });
});

describe('resultActionList', () => {
    const all = EXPLORATION_GRID.resultActions;
    const labels = (list: { label: string }[]) => list.map((entry) => entry.label);

    it('lists every result action when the reply proposed no choices', () => {
        expect(labels(resultActionList(all, [], true))).toEqual([
            'Extract the findings',
            'Record a finding',
            'Design the next commission',
            'Verify the key finding',
            'Turn this into a deliverable',
            'Explore a different direction',
        ]);
    });

    it('puts the reply’s choices after the pinned actions, without repeating a pinned label', () => {
        const choices = [
            { label: ' extract THE findings ', objective: 'Again.' },
            { label: 'Call the supplier', objective: 'Ask for the delivery date.' },
        ];

        const list = resultActionList(all, choices, true);

        expect(labels(list)).toEqual([
            'Extract the findings',
            'Record a finding',
            'Design the next commission',
            'Call the supplier',
        ]);
        expect(list[3]).toEqual({ label: 'Call the supplier', objective: 'Ask for the delivery date.' });
    });

    it('drops "Record a finding" for a result without a research profile', () => {
        expect(labels(resultActionList(all, [], false))).not.toContain('Record a finding');
        expect(labels(resultActionList(all, [{ label: 'Other', objective: 'O.' }], false))).toEqual([
            'Extract the findings',
            'Design the next commission',
            'Other',
        ]);
    });
});
