import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadPage } from './test/page';

describe('boot', () => {
    let frames: FrameRequestCallback[];
    const paint = (): void => {
        for (const frame of frames.splice(0)) frame(0);
    };

    beforeEach(() => {
        loadPage();
        frames = [];
        vi.useFakeTimers();
        vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
        vi.resetModules();
    });

    afterEach(() => {
        vi.useRealTimers();
        vi.unstubAllGlobals();
    });

    it('starts the interface only once the page has been painted', async () => {
        let started = false;
        vi.doMock('./main', () => {
            started = true;
            return {};
        });
        await import('./boot');
        expect(frames).toHaveLength(1);
        expect(started).toBe(false);

        paint();
        expect(started).toBe(false); // the frame is drawn first
        expect(document.body.getAttribute('aria-busy')).toBe('true');
        vi.runAllTimers();
        await vi.dynamicImportSettled();
        expect(started).toBe(true);
        expect(document.body.hasAttribute('aria-busy')).toBe(false);
    });

    it('shows why the interface could not start', async () => {
        vi.doMock('./main', () => {
            throw new Error('no interface');
        });
        await import('./boot');
        paint();
        vi.runAllTimers();
        await vi.dynamicImportSettled();
        expect(document.getElementById('status')?.textContent).toMatch(/^Error/);
        expect(document.body.getAttribute('aria-busy')).toBe('true');
    });
});
