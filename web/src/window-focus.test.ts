import { describe, expect, it, vi } from 'vitest';
import { WINDOW_INACTIVE, followWindowFocus } from './window-focus';

describe('window focus', () => {
    it('marks the page inactive while another window has the focus, and active again when it returns', () => {
        const focused = vi.spyOn(document, 'hasFocus').mockReturnValue(true);
        followWindowFocus(window, document);
        const inactive = (): boolean => document.documentElement.classList.contains(WINDOW_INACTIVE);
        expect(inactive()).toBe(false);

        focused.mockReturnValue(false);
        window.dispatchEvent(new FocusEvent('blur'));
        expect(inactive()).toBe(true);

        focused.mockReturnValue(true);
        window.dispatchEvent(new FocusEvent('focus'));
        expect(inactive()).toBe(false);
    });
});
