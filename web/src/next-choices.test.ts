import { describe, expect, it } from 'vitest';
import { MAX_PAYLOAD_LENGTH, NEXT_CHOICES_MARKER, NEXT_CHOICES_SCHEMA, parseNextChoices } from './next-choices';

interface Choice {
    label: unknown;
    objective: unknown;
}

const TWO: Choice[] = [
    { label: 'Compare vendors', objective: 'Compare the three vendors on price.' },
    { label: ' Go deeper ', objective: ' Trace the supply chain. ' },
];

function payload(choices: unknown, schema: unknown = NEXT_CHOICES_SCHEMA): string {
    return JSON.stringify({ schema, choices });
}

function block(json: string): string {
    return `${NEXT_CHOICES_MARKER}${json}\n\`\`\``;
}

function reply(text: string, truncated = false) {
    return { text, truncated };
}

describe('parseNextChoices with a well-formed block', () => {
    it('returns the trimmed text before the block and the choices, untrimmed and in order', () => {
        const text = `  Findings.\n\nMore.  ${block(payload(TWO))}\n \n`;

        expect(parseNextChoices(reply(text))).toEqual({ text: 'Findings.\n\nMore.', choices: TWO, truncated: false });
    });

    it('gives the same result for CR LF line endings', () => {
        const lf = `Findings.\nMore.${block(JSON.stringify({ schema: NEXT_CHOICES_SCHEMA, choices: TWO }, null, 2))}`;

        expect(parseNextChoices(reply(lf.replace(/\n/g, '\r\n')))).toEqual(parseNextChoices(reply(lf)));
        expect(parseNextChoices(reply(lf)).choices).toEqual(TWO);
    });

    it('uses the last marker, so an earlier block stays in the text', () => {
        const earlier = `Intro.${block(payload([{ label: 'Old', objective: 'Old one.' }]))}`;

        expect(parseNextChoices(reply(`${earlier}\nThen.${block(payload(TWO))}`))).toEqual({
            text: earlier + '\nThen.',
            choices: TWO,
            truncated: false,
        });
    });

    it.each([
        ['four choices', [1, 2, 3, 4].map((n) => ({ label: `Choice ${String(n)}`, objective: 'Go.' }))],
        ['a 56-unit label of astral characters', [{ label: '𝔸'.repeat(28), objective: 'Go.' }]],
        ['an objective of exactly 1,200 bytes', [{ label: 'Bytes', objective: 'é'.repeat(600) }]],
        ['extra members in a choice', [{ label: 'Go', objective: 'Go.', note: 1 }]],
    ])('accepts %s', (_case, choices) => {
        expect(parseNextChoices(reply(`Text.${block(payload(choices))}`)).choices).toEqual(
            choices.map(({ label, objective }) => ({ label, objective })),
        );
    });

    it(`accepts a payload of exactly ${String(MAX_PAYLOAD_LENGTH)} characters`, () => {
        const json = payload(TWO);
        const padded = json.slice(0, -1) + ' '.repeat(MAX_PAYLOAD_LENGTH - json.length) + '}';

        expect(padded).toHaveLength(MAX_PAYLOAD_LENGTH);
        expect(parseNextChoices(reply(`Text.${block(padded)}`)).choices).toEqual(TWO);
    });
});

describe('parseNextChoices leaves the reply as received', () => {
    const one = (label: unknown, objective: unknown = 'Go.') => payload([{ label, objective }]);
    const oversized = (() => {
        const json = payload(TWO);
        return json.slice(0, -1) + ' '.repeat(MAX_PAYLOAD_LENGTH + 1 - json.length) + '}';
    })();

    it.each([
        [
            'five choices',
            `Text.${block(payload([1, 2, 3, 4, 5].map((n) => ({ label: `C${String(n)}`, objective: 'Go.' }))))}`,
        ],
        ['no choices', `Text.${block(payload([]))}`],
        ['choices that are not an array', `Text.${block(payload({ label: 'A', objective: 'B' }))}`],
        [
            'labels equal in lower case',
            `Text.${block(
                payload([
                    { label: 'Next Step', objective: 'A.' },
                    { label: 'next step', objective: 'B.' },
                ]),
            )}`,
        ],
        ['a payload of 8,193 characters', `Text.${block(oversized)}`],
        ['a 57-unit label of 29 characters', `Text.${block(one('𝔸'.repeat(28) + 'a'))}`],
        ['a 57-character label', `Text.${block(one('a'.repeat(57)))}`],
        ['an objective of 1,201 bytes', `Text.${block(one('Bytes', 'é'.repeat(600) + 'a'))}`],
        ['an objective of 1,200 characters but more bytes', `Text.${block(one('Bytes', '€'.repeat(1200)))}`],
        ['a blank label', `Text.${block(one(' \t'))}`],
        ['a blank objective', `Text.${block(one('Go', '\n '))}`],
        ['a label that is not a string', `Text.${block(one(7))}`],
        ['a choice that is not an object', `Text.${block(payload(['Go']))}`],
        ['the wrong schema', `Text.${block(payload(TWO, 'lumetra.next-actions/2'))}`],
        ['a payload that is not JSON', `Text.${block('{schema: 1}')}`],
        ['a payload that is an array', `Text.${block(JSON.stringify([NEXT_CHOICES_SCHEMA]))}`],
        ['an empty payload', `Text.${NEXT_CHOICES_MARKER}\`\`\``],
        ['no closing fence', `Text.${NEXT_CHOICES_MARKER}${payload(TWO)}`],
        ['text after the closing fence', `Text.${block(payload(TWO))}\nP.S.`],
        ['a different info string', `Text.\n\`\`\`json\n${payload(TWO)}\n\`\`\``],
        ['nothing but the block', block(payload(TWO))],
        ['only blank text before the block', ` \n\t${block(payload(TWO))}`],
    ])('for %s', (_case, text) => {
        expect(parseNextChoices(reply(text))).toEqual({ text, choices: [], truncated: false });
    });

    it('returns the received text, CRs included, when the block is malformed', () => {
        const text = `Text.${block(payload([]))}\n`.replace(/\n/g, '\r\n');

        expect(parseNextChoices(reply(text)).text).toBe(text);
    });

    it('yields no choices for a truncated reply even when its block is valid', () => {
        const text = `Text.${block(payload(TWO))}`;

        expect(parseNextChoices(reply(text, true))).toEqual({ text, choices: [], truncated: true });
    });

    it.each([
        ['an absent reply', undefined],
        ['a reply whose text is not a string', { text: 42, truncated: false }],
    ])('returns empty text for %s', (_case, value) => {
        expect(parseNextChoices(value as Parameters<typeof parseNextChoices>[0])).toEqual({
            text: '',
            choices: [],
            truncated: false,
        });
    });
});
