import { describe, expect, it, vi } from 'vitest';
import { el } from './dom';
import { DisposableList, whileLive } from './lifetime';
import { settle } from './test/dom';

describe('DisposableList', () => {
    it('removes the listeners it added', () => {
        const list = new DisposableList();
        const target = el('div');
        const onClick = vi.fn();
        list.listen(target, 'click', onClick);

        target.click();
        list.dispose();
        target.click();

        expect(onClick).toHaveBeenCalledTimes(1);
    });

    it('runs every item newest first even when one throws, then reports the failure once', () => {
        const list = new DisposableList();
        const order: string[] = [];
        list.add(() => order.push('first'));
        list.add(() => {
            throw new Error('broken');
        });
        list.add(() => order.push('last'));

        expect(() => {
            list.dispose();
        }).toThrow(AggregateError);
        expect(order).toEqual(['last', 'first']);

        list.dispose();
        expect(order).toEqual(['last', 'first']);
    });

    it('aborts its signal and cancels its timers when disposed, and gives a fresh signal to the reused list', () => {
        vi.useFakeTimers();
        try {
            const list = new DisposableList();
            const task = vi.fn();
            const { signal } = list;
            list.timeout(task, 10);
            list.dispose();
            vi.advanceTimersByTime(20);
            expect([signal.aborted, task.mock.calls.length, list.signal.aborted]).toEqual([true, 0, false]);
        } finally {
            vi.useRealTimers();
        }
    });
});

describe('whileLive', () => {
    it.each([
        ['an answer', () => Promise.resolve('answer'), 'answer'],
        ['a failure', () => Promise.reject(new Error('refused')), 'Error: refused'],
    ])('passes on %s while the signal holds, and nothing once it aborted', async (_, answer, seen) => {
        const promise = answer();
        const kept = new AbortController();
        const gone = new AbortController();
        const outcomes: string[] = [];
        const note = (value: unknown) => outcomes.push(String(value));
        void whileLive(kept.signal, promise).then(note, note);
        void whileLive(gone.signal, promise).then(note, note);
        gone.abort();
        await settle();
        expect(outcomes).toEqual([seen]);
    });
});
