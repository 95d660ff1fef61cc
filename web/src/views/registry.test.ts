import { beforeEach, describe, expect, it, vi } from 'vitest';
import { loadPage, quietShellOptions } from '../test/page';
import { ViewCode } from './registry';

/** A page whose view code has not been fetched yet: fresh modules, so nothing is cached from other tests. */
async function freshPage() {
    vi.resetModules();
    const { Shell } = await import('../shell');
    const { VIEWS } = await import('./registry');
    loadPage();
    const shell = new Shell(quietShellOptions());
    return { shell, VIEWS };
}

function panel(id: string): HTMLElement {
    const found = document.getElementById(id);
    if (found === null) throw new Error(`missing #${id}`);
    return found;
}

describe('views fetched on demand', () => {
    beforeEach(() => {
        document.body.replaceChildren();
    });

    it('fetches only the first view at load, and draws a view opened early once its code arrives', async () => {
        const { VIEWS } = await freshPage();
        await VIEWS.explore.code?.load();
        const fetched = Object.entries(VIEWS).flatMap(([id, entry]) => (entry.code?.ready === false ? [] : [id]));
        // Lumetras comes with the page; nothing else is fetched before it is opened.
        expect(fetched).toEqual(['research', 'explore']);

        panel('methods').click();
        expect([panel('methods').getAttribute('aria-pressed'), panel('method-catalogue').hidden]).toEqual([
            'true',
            false,
        ]);
        expect(panel('method-catalogue').hasChildNodes()).toBe(false);

        // The frame's own wait for the code settles before this one, so the view is drawn by now.
        await VIEWS.methods.code?.load();
        expect(panel('method-catalogue').querySelector('h1')?.textContent).toBe('Methods');
    });

    it('leaves a view unopened when the user moved on before its code arrived', async () => {
        const { VIEWS } = await freshPage();
        await VIEWS.explore.code?.load();

        panel('methods').click();
        panel('explore').click();
        await VIEWS.methods.code?.load();

        expect([panel('method-catalogue').hidden, panel('method-catalogue').hasChildNodes()]).toEqual([true, false]);
        expect(panel('matrix').hidden).toBe(false);
    });
});

describe('ViewCode', () => {
    it('fetches once for every caller and tries again after a failed fetch', async () => {
        const fetch = vi
            .fn<() => Promise<string>>()
            .mockRejectedValueOnce(new Error('offline'))
            .mockResolvedValue('module');
        const code = new ViewCode(fetch);

        await expect(Promise.all([code.load(), code.load()])).rejects.toThrow('offline');
        expect([code.ready, fetch.mock.calls.length]).toEqual([false, 1]);
        expect(await Promise.all([code.load(), code.load()])).toEqual(['module', 'module']);
        expect([code.ready, code.get(), fetch.mock.calls.length]).toEqual([true, 'module', 2]);
    });
});
