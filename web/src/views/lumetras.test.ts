import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CollectionFilter } from '../collection';
import { spaceExecution } from '../test/fixtures';
import { CARDS_ON_PRESS, CARDS_PER_FRAME, CollectionOverview } from './lumetras';

const MANY = Array.from({ length: 51 }, (_, index) =>
    spaceExecution(`e${String(index)}`, `s${String(index)}`, { title: `Space ${String(index)}`, categories: ['Food'] }),
);

function draw(filter: CollectionFilter = { search: '', category: '' }) {
    // Connected, as a radio button outside a document sends no change event when chosen.
    const container = document.body.appendChild(document.createElement('section'));
    const open = vi.fn();
    const executions = [
        spaceExecution('x1', 'x', { title: 'Solar', question: 'Which panels?', categories: ['Energy', 'Hardware'] }),
        spaceExecution('x2', 'x'),
        ...MANY,
    ];
    new CollectionOverview(container, { open }).update(executions, filter);
    const field = container.querySelector('input');
    const group = container.querySelector<HTMLElement>('[role=radiogroup]');
    if (field === null || group === null) throw new Error('no controls');
    const category = {
        get value() {
            return group.querySelector<HTMLInputElement>('input:checked')?.value;
        },
        choose(value: string) {
            const radio = group.querySelector<HTMLInputElement>(`input[value="${value}"]`);
            if (radio === null) throw new Error(`no category ${value}`);
            radio.click();
        },
    };
    return { container, open, filter, field, category };
}

function cardTitles(container: HTMLElement, selector: string): (string | null | undefined)[] {
    return [...container.querySelectorAll(selector)].map((card) => card.querySelector('strong')?.textContent);
}

describe('collection overview', () => {
    afterEach(() => {
        document.body.replaceChildren();
    });

    it.each([
        ['a search text', 'solar', '', '1 of 52 research spaces matches'],
        ['a category', '', 'Food', '51 of 52 research spaces match'],
        ['nothing', '', '', '52 research spaces \u00b7 53 executions'],
    ])('counts what %s leaves in its summary line', (_name, search, chosen, summary) => {
        const { container, field, category } = draw();
        field.value = search;
        field.dispatchEvent(new Event('input'));
        category.choose(chosen);

        expect(container.querySelector('.collection-summary')?.textContent).toBe(summary);
    });

    it('draws the summary, the controls, a featured card with its orbit and at most 48 further cards', () => {
        const { container, open } = draw();

        expect([...container.children].map((child) => child.tagName + '.' + child.className)).toEqual([
            'H1.',
            'P.collection-summary',
            'DIV.collection-controls',
            'DIV.collection-featured',
            'DIV.collection-cards',
        ]);
        expect(container.querySelector('.collection-summary')?.textContent).toBe(
            '52 research spaces \u00b7 53 executions',
        );
        expect([...container.querySelectorAll('label')].map((option) => option.textContent)).toEqual([
            'All categories',
            'Energy',
            'Food',
            'Hardware',
        ]);
        const featured = container.querySelector('.collection-featured .featured-card');
        expect(featured?.querySelector('.hero-orbit')?.innerHTML).toBe('<i></i><i></i><i></i><b></b>');
        expect(featured?.querySelector('.hero-orbit')?.getAttribute('aria-hidden')).toBe('true');
        expect(
            [...(featured?.querySelector('.research-card-copy')?.children ?? [])].map((child) => child.textContent),
        ).toEqual(['2 executions', 'Solar', 'Which panels?', 'Energy']);

        expect(container.querySelectorAll('.research-card')).toHaveLength(48);
        const showAll = container.querySelector('.collection-cards > button:last-child');
        expect(showAll?.textContent).toBe('Show all 51 matches');
        (showAll as HTMLButtonElement).click();
        expect(container.querySelectorAll('.research-card')).toHaveLength(51);

        (featured as HTMLButtonElement).click();
        expect(open).toHaveBeenCalledWith(expect.objectContaining({ id: 'x1' }));
    });

    it('shows all of many matches a frame at a time from the press on, with the keyboard on the first revealed card', () => {
        vi.useFakeTimers({ toFake: ['requestAnimationFrame'] });
        try {
            const count = 48 + CARDS_ON_PRESS + CARDS_PER_FRAME + 5;
            const spaces = Array.from({ length: count + 1 }, (_, index) =>
                spaceExecution(`v${String(index)}`, `v${String(index)}`, { title: `Vast ${String(index)}` }),
            );
            const container = document.createElement('section');
            document.body.append(container);
            new CollectionOverview(container, { open: vi.fn() }).update(spaces, { search: '', category: '' });
            const cards = (): number => container.querySelectorAll('.research-card').length;
            const showAll = (): HTMLButtonElement => {
                const button = container.querySelector('.collection-cards > button:last-child');
                if (!(button instanceof HTMLButtonElement) || button.className !== '') throw new Error('no Show all');
                return button;
            };

            showAll().focus();
            showAll().click();
            expect(cards()).toBe(48 + CARDS_ON_PRESS);
            expect(document.activeElement?.querySelector('strong')?.textContent).toBe('Vast 49');
            vi.advanceTimersToNextFrame();
            expect(cards()).toBe(48 + CARDS_ON_PRESS + CARDS_PER_FRAME);
            vi.advanceTimersToNextFrame();
            expect(cards()).toBe(count);
            expect(cardTitles(container, '.research-card').at(-1)).toBe(`Vast ${String(count)}`);

            // A keystroke while cards are still coming: the rest never arrive.
            const field = container.querySelector('input');
            if (field === null) throw new Error('no search field');
            field.value = 'vast';
            field.dispatchEvent(new Event('input'));
            showAll().click();
            field.value = 'vast 16';
            field.dispatchEvent(new Event('input'));
            expect(cards()).toBe(11);
            vi.advanceTimersToNextFrame();
            vi.advanceTimersToNextFrame();
            expect(cards()).toBe(11);
            container.remove();
        } finally {
            vi.useRealTimers();
        }
    });

    it('filters on input, keeps the filter for the next render and says when nothing matches', () => {
        const { container, filter, field, category } = draw();

        field.value = '  SPACE 7 ';
        field.dispatchEvent(new Event('input'));
        expect(cardTitles(container, '.collection-featured button')).toEqual([]);
        expect(cardTitles(container, '.research-card')).toEqual(['Space 7']);
        category.choose('Energy');
        expect(container.querySelector('.collection-cards')?.textContent).toBe('No matching Lumetras.');
        expect(filter).toEqual({ search: '  SPACE 7 ', category: 'Energy' });

        const again = draw(filter);
        expect([again.field.value, again.category.value]).toEqual(['  SPACE 7 ', 'Energy']);
        expect(again.container.querySelector('.collection-cards')?.textContent).toBe('No matching Lumetras.');
    });

    it('reads out what a chosen category leaves, and redraws the count in place otherwise', () => {
        const { container, field, category } = draw();
        const summary = container.querySelector('.collection-summary');
        const before = summary?.firstElementChild;

        field.value = 'space';
        field.dispatchEvent(new Event('input'));
        expect(summary?.firstElementChild).toBe(before);
        category.choose('Food');
        const said = summary?.firstElementChild;
        expect([said === before, said?.tagName, said?.textContent]).toEqual([
            false,
            'DIV',
            '51 of 52 research spaces match',
        ]);
        expect(category.value).toBe('Food');
    });

    it('drops a saved category that the snapshot no longer has', () => {
        const { filter, category, container } = draw({ search: '', category: 'Gone' });

        expect([category.value, filter.category]).toEqual(['', '']);
        expect(cardTitles(container, '.featured-card')).toEqual(['Solar']);
    });
});
