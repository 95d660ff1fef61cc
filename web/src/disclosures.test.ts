import { describe, expect, it } from 'vitest';
import { exposeDisclosures } from './disclosures';

describe('disclosures', () => {
    it('exposes each summary, present or drawn later, as a button with its section’s state', async () => {
        document.body.innerHTML = '<details id="first"><summary>What’s new</summary><p>Text</p></details>';
        exposeDisclosures(document);
        const first = document.querySelector('#first summary');
        expect([first?.getAttribute('role'), first?.getAttribute('aria-expanded')]).toEqual(['button', 'false']);

        const later = document.createElement('details');
        later.innerHTML = '<summary>Arrange the work</summary><p>Stages</p>';
        document.body.append(later);
        await Promise.resolve();
        expect(later.firstElementChild?.getAttribute('aria-expanded')).toBe('false');

        const toggled = new Promise((resolve) => {
            later.addEventListener('toggle', resolve);
        });
        later.open = true;
        await toggled;
        expect(later.firstElementChild?.getAttribute('aria-expanded')).toBe('true');
    });
});
