import { describe, expect, it } from 'vitest';
import { parsePage } from './test/page';

// The native side, the end-to-end tests and the views all address these elements by id and text.

const page = parsePage();

function byId(id: string): HTMLElement {
    const element = page.getElementById(id);
    if (element === null) throw new Error(`missing #${id}`);
    return element;
}

describe('packaged page', () => {
    it('has its document settings, and no inline script or style that the page policy would refuse', () => {
        expect(page.title).toBe('Lumetra Local Tools');
        expect(page.documentElement.lang).toBe('en');
        expect(page.querySelector('link[rel="icon"]')?.getAttribute('href')).toBe('data:,');
        expect(page.querySelectorAll('style, [style]')).toHaveLength(0);
        for (const script of page.querySelectorAll('script')) {
            expect(script.getAttribute('src')).not.toBeNull();
            expect(script.textContent).toBe('');
        }
        expect([...page.body.children].map((child) => child.tagName)).toEqual(['HEADER', 'DIALOG', 'MAIN']);
    });

    it('asks before Disconnect in a dialog of the page, Cancel first', () => {
        const dialog = byId('disconnect-dialog');
        expect([dialog.tagName, dialog.hasAttribute('open'), dialog.getAttribute('aria-labelledby')]).toEqual([
            'DIALOG',
            false,
            'disconnect-question',
        ]);
        expect([...dialog.querySelectorAll('h2, p, button')].map((child) => child.textContent)).toEqual([
            'Disconnect Lumetra?',
            'This ends the session on this device. You sign in again to reconnect.',
            'Cancel',
            'Disconnect',
        ]);
    });

    it('has the sidebar: brand, six view buttons with Lumetras pressed, the library link, then disconnect', () => {
        const bar = page.body.firstElementChild as HTMLElement;
        expect(bar.className).toBe('bar');
        expect([...bar.children].map((child) => child.tagName)).toEqual(['DIV', 'NAV', 'BUTTON']);

        const brand = bar.querySelector('.brand');
        expect(brand?.textContent).toBe('Lumetra');
        expect(brand?.firstElementChild?.outerHTML).toBe('<span class="orb" aria-hidden="true"></span>');

        const nav = bar.querySelector('nav');
        expect(nav?.getAttribute('aria-label')).toBe('Workspace');
        const entries = [...(nav?.children ?? [])].map((child) => [
            child.tagName,
            child.id,
            child.textContent,
            child.getAttribute('aria-pressed') ?? child.getAttribute('href'),
        ]);
        expect(entries).toEqual([
            ['BUTTON', 'research', 'Lumetras', 'true'],
            ['BUTTON', 'explore', 'Explore', 'false'],
            ['BUTTON', 'methods', 'Methods', 'false'],
            ['BUTTON', 'business', 'Business', 'false'],
            ['BUTTON', 'private-room', 'Private Room', 'false'],
            ['BUTTON', 'governor', 'Governor', 'false'],
            ['A', '', 'Library', 'docs.html?doc=synthesis'],
        ]);

        const disconnect = bar.lastElementChild as HTMLElement;
        expect([disconnect.id, disconnect.textContent, disconnect.hidden]).toEqual(['disconnect', 'Disconnect', true]);
    });

    it('has the main column in order, with labels, roles, hidden states and texts', () => {
        const main = page.body.lastElementChild as HTMLElement;
        const parts = [...main.children].map((child) => [
            child.tagName,
            child.id,
            child.getAttribute('aria-label') ?? child.getAttribute('role'),
            child.hasAttribute('hidden'),
        ]);
        expect(parts).toEqual([
            ['SECTION', 'signin', null, true],
            ['P', 'status', 'status', false],
            ['SECTION', 'collection', 'Lumetra collection', true],
            ['SECTION', 'method-catalogue', 'Method catalogue', true],
            ['DETAILS', 'build-changes', null, true],
            ['SECTION', 'matrix', 'Explore your work', false],
            ['SECTION', 'crew-rooms', 'Private Room', true],
            ['SECTION', 'governor-panel', 'Governor', true],
            ['SECTION', 'workspace', 'Current workspace', true],
        ]);
        expect(byId('status').textContent).toBe('Connecting to Lumetra\u2026');
        for (const id of ['collection', 'method-catalogue', 'matrix', 'crew-rooms', 'governor-panel']) {
            expect(byId(id).childElementCount).toBe(0);
        }
    });

    it('has the unlock prompt and the what\u2019s-new note', () => {
        const signin = [...byId('signin').children].map((child) => [child.tagName, child.className, child.textContent]);
        expect(signin).toEqual([
            ['SPAN', 'orb unlock-orb', ''],
            ['H1', '', 'Lumetra'],
            ['BUTTON', '', 'Unlock Lumetra'],
        ]);
        expect(byId('signin').querySelector('span')?.getAttribute('aria-hidden')).toBe('true');
        expect(byId('reconnect').parentElement?.id).toBe('signin');

        const note = byId('build-changes');
        expect(note.querySelector('summary')?.textContent).toBe('What\u2019s new');
        expect([...note.querySelectorAll('p')].map((p) => p.textContent)).toEqual([
            'Keep one personal obligation on this device, reopen a saved draft, or return to the exact reply behind your next move.',
        ]);
    });

    it('has the records list beside the selected record', () => {
        const workspace = byId('workspace');
        expect(workspace.className).toBe('workspace');
        const [aside, detail] = [...workspace.children];
        expect(aside?.tagName).toBe('ASIDE');
        expect(aside?.getAttribute('aria-labelledby')).toBe('list-heading');
        expect([...(aside?.children ?? [])].map((child) => child.tagName)).toEqual(['HEADER', 'DIV']);
        expect(aside?.lastElementChild?.id).toBe('records');
        expect([byId('list-heading').tagName, byId('list-heading').textContent]).toEqual(['P', 'Lumetras']);
        expect(byId('list-heading').parentElement?.tagName).toBe('HEADER');
        expect([byId('refresh').textContent, byId('refresh').parentElement]).toEqual([
            'Refresh',
            byId('list-heading').parentElement,
        ]);
        expect([detail?.tagName, detail?.id, detail?.getAttribute('aria-label')]).toEqual([
            'ARTICLE',
            'detail',
            'Selected record',
        ]);
        expect(workspace.childElementCount).toBe(2);
    });
});
