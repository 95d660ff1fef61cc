import { describe, expect, it } from 'vitest';
import { parseNextChoices } from '../next-choices';
import { composeText, draftTitle, initialMainText, type CheckedFinding } from './compose';
import { execution } from '../test/fixtures';
import { exploreSource } from './test-support';

const REFERENCE =
    '\n\nSource reference: execution exec-1, session space-1, turn turn-1, profile acct-1. ' +
    'Ask for missing evidence before drawing conclusions.';
const CLOSING =
    '\n\nUse only deliberately supplied sources. Leave external actions and spending with me.\n\n' +
    'End with one to four next choices in this fenced JSON shape. Use short labels and specific follow-up objectives.\n' +
    '```lumetra-next-actions\n' +
    '{"schema":"lumetra.next-actions/1","choices":[{"label":"Verify the key finding",' +
    '"objective":"State the claim and the evidence needed to verify it."}]}\n' +
    '```';

const plain = { label: 'Verify the key finding', objective: 'Find the claim.' };
const followUp = { label: 'Design the next commission', objective: 'Plan it.', compose: 'follow-up' as const };

describe('initialMainText', () => {
    it.each([
        ['a request from a result', plain, exploreSource(), false, 'Find the claim.' + REFERENCE],
        [
            'a request from a result without a profile',
            plain,
            exploreSource({ accountId: null }),
            false,
            'Find the claim.\n\nSource reference: execution exec-1, session space-1, turn turn-1. ' +
                'Ask for missing evidence before drawing conclusions.',
        ],
        ['a commission from a result', plain, exploreSource(), true, 'Find the claim.' + REFERENCE + CLOSING],
        ['a commission without a result', plain, undefined, true, 'Find the claim.' + CLOSING],
        ['a request without a result', plain, undefined, false, 'Find the claim.'],
        ['a follow-up, which cites its result later', followUp, exploreSource(), true, 'Plan it.' + CLOSING],
    ])('%s', (_, action, source, commission, expected) => {
        expect(initialMainText(action, source, commission)).toBe(expected);
    });

    it('asks for a next-choice block that the reply parser accepts', () => {
        const reply = 'Findings.' + CLOSING.slice(CLOSING.indexOf('\n```'));

        expect(parseNextChoices({ text: reply, truncated: false }).choices).toEqual([
            { label: 'Verify the key finding', objective: 'State the claim and the evidence needed to verify it.' },
        ]);
    });
});

describe('composeText', () => {
    const source = exploreSource();
    const other = execution({ id: 'exec-2', sessionId: 'space-2', turnId: 'turn-9' });
    const own: CheckedFinding = {
        finding: { id: 'f1', claim: 'Cells last 900 cycles', evidence: 'Table 3', limits: 'One lab' },
        execution: source,
    };
    const foreign: CheckedFinding = {
        finding: { id: 'f2', claim: 'Prices fell', evidence: 'Index', limits: '' },
        execution: other,
    };
    const base = {
        question: '  Why?  ',
        checked: [own, foreign],
        carryForward: ' keep cost limits ',
        main: 'Plan it.',
    };
    const ownPart =
        'Finding selected by the requester: Cells last 900 cycles\nEvidence: Table 3\nLimits: One lab\n' +
        'Source: execution exec-1, session space-1, turn turn-1.';
    const foreignPart =
        'Finding selected by the requester: Prices fell\nEvidence: Index\n' +
        'Source: execution exec-2, session space-2, turn turn-9.';
    const carry = 'Findings and uncertainties selected by the requester:\nkeep cost limits';

    it('continuing a turn carries only that result’s findings and cites the result at the very end', () => {
        const text = composeText({ ...base, mode: 'continue', source, followUp: true });

        expect(text).toBe(['Question: Why?', ownPart, carry, 'Plan it.'].join('\n\n') + REFERENCE);
    });

    it('a new investigation carries the checked findings of other results too', () => {
        const text = composeText({ ...base, mode: 'new', source, followUp: true });

        expect(text).toBe(['Question: Why?', ownPart, foreignPart, carry, 'Plan it.'].join('\n\n') + REFERENCE);
    });

    it('leaves out blank carry-forward text and, without a question field, the question', () => {
        const text = composeText({ checked: [], mode: 'continue', carryForward: '  ', main: 'M', followUp: false });

        expect(text).toBe('M');
    });
});

describe('draftTitle', () => {
    it('cuts the trimmed question at 160 code points, counting a character outside the basic plane once', () => {
        const question = '  ' + '😀' + 'q'.repeat(199) + ' ';

        const title = draftTitle(question, 'Label');

        expect(Array.from(title)).toHaveLength(160);
        expect(title).toBe('😀' + 'q'.repeat(159));
    });

    it('uses the action’s label when there is no question field', () => {
        expect(draftTitle(undefined, 'Find one thing I can sell')).toBe('Find one thing I can sell');
    });
});
