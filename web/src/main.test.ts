import { beforeEach, describe, expect, it, vi } from 'vitest';
import { VIEW_IDS } from './navigation';
import { loadPage } from './test/page';

function pressedViews(): string[] {
    return VIEW_IDS.filter((id) => document.getElementById(id)?.getAttribute('aria-pressed') === 'true');
}

async function openAt(address: string): Promise<void> {
    loadPage();
    window.history.replaceState(null, '', address);
    vi.resetModules();
    await import('./main');
}

describe('start-up', () => {
    beforeEach(() => {
        Reflect.deleteProperty(window, 'lumetraBridge');
    });

    it.each([
        ['/index.html?view=governor', 'governor'],
        ['/index.html?view=private-room', 'private-room'],
        ['/index.html?view=research', 'explore'],
    ])('%s replaces the static Lumetras selection with %s', async (address, view) => {
        await openAt(address);

        expect(pressedViews()).toEqual([view]);
    });
});
