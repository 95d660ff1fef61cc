import { describe, expect, it } from 'vitest';
import {
    VIEW_IDS,
    initialView,
    pressViewButton,
    rememberReturnView,
    requestedViewOf,
    takeReturnView,
} from './navigation';
import { loadPage } from './test/page';

describe('initial view', () => {
    it.each([
        ['', null, 'explore'],
        ['?view=private-room', 'private-room', 'private-room'],
        ['?view=governor', 'governor', 'governor'],
        ['?view=explore', 'explore', 'explore'],
        ['?view=research', 'research', 'explore'],
        ['?view=methods', 'methods', 'explore'],
        ['?view=business', 'business', 'explore'],
        ['?view=Governor', 'Governor', 'explore'],
        ['?view=governor%20', 'governor ', 'explore'],
        ['?view=', '', 'explore'],
        ['?view=governor&view=private-room', 'governor', 'governor'],
        ['?other=governor', null, 'explore'],
    ])('%j requests %j and opens %j', (search, requested, view) => {
        expect(requestedViewOf(search)).toBe(requested);
        expect(initialView(requested)).toBe(view);
    });
});

describe('the way back from the Library', () => {
    it('comes back once to the view the user left for it; a requested window view still wins', () => {
        rememberReturnView('business');
        const returning = takeReturnView();
        expect([initialView(null, returning), initialView('governor', returning)]).toEqual(['business', 'governor']);
        expect(takeReturnView()).toBeNull();
        expect(initialView(null, 'no-such-view')).toBe('explore');
    });
});

describe('pressViewButton', () => {
    it.each(VIEW_IDS)('presses only %s on the packaged page', (view) => {
        loadPage();

        pressViewButton(document, view);

        const pressed = VIEW_IDS.filter((id) => document.getElementById(id)?.getAttribute('aria-pressed') === 'true');
        expect(pressed).toEqual([view]);
        for (const id of VIEW_IDS) expect(document.getElementById(id)?.hasAttribute('aria-pressed')).toBe(true);
    });
});
