import { describe, expect, it } from 'vitest';
import type { BusinessBlock } from '../state';
import { withoutRepeatedTitle } from './business';

describe('business page blocks', () => {
    const body: BusinessBlock = { kind: 'p', text: 'Operating model' };
    it.each([
        ['a leading h1 saying the title', [{ kind: 'h1', text: 'Operating model' }, body], [body]],
        ['a leading h2 saying the title', [{ kind: 'h2', text: 'Operating model' }, body], [body]],
        ['a leading heading saying something else', [{ kind: 'h1', text: 'Roles' }, body], null],
        ['a paragraph saying the title', [body], null],
        ['the title repeated further down', [body, { kind: 'h2', text: 'Operating model' }], null],
    ])('drops %s only when it would repeat the page heading', (_name, blocks, kept) => {
        expect(withoutRepeatedTitle(blocks, 'Operating model')).toEqual(kept ?? blocks);
    });
});
