import { describe, expect, it } from 'vitest';
import { turnLabel } from './explore/home';
import { localDateTime } from './local-time';
import { readableName } from './service-value';

describe('labels a person reads', () => {
    it.each([
        ['turn-2', 'Turn 2'],
        ['turn-10', 'Turn 10'],
        ['Turn3', 'Turn 3'],
        ['turn-a1', null],
        ['5d1e7a2c-9b64-4f0e-8c37-2a91f0d6b4e3', null],
        ['', null],
    ])('a turn %j reads %j', (turnId, label) => {
        expect(turnLabel(turnId)).toBe(label);
    });

    it.each([
        ['field-notes', 'Field notes'],
        ['cold-chain', 'Cold chain'],
        ['operations', 'Operations'],
        ['ops_sandbox', 'Ops sandbox'],
        ['Northwind Research', 'Northwind Research'],
        ['Legacy archive (2023)', 'Legacy archive (2023)'],
    ])('a name given as %j reads %j', (value, name) => {
        expect(readableName(value)).toBe(name);
    });

    it('writes a moment in the user’s locale, not in one fixed format', () => {
        const moment = new Date(Date.UTC(2026, 11, 24, 18, 5));
        const expected = new Intl.DateTimeFormat(navigator.languages, { dateStyle: 'medium', timeStyle: 'short' });
        expect(localDateTime(moment)).toBe(expected.format(moment));
        Object.defineProperty(navigator, 'languages', { value: ['c', 'de-DE'], configurable: true });
        try {
            // A language no format knows (a desktop without a locale says "c") is passed over.
            expect(localDateTime(moment)).toMatch(/^24\.12\.2026, \d\d:05$/);
        } finally {
            Reflect.deleteProperty(navigator, 'languages');
        }
    });
});
