// Decorative motion holds still while the window is in the background: each step repaints in software, and
// nobody is watching it.

/** Set on the root element while another window has the focus. */
export const WINDOW_INACTIVE = 'window-inactive';

export function followWindowFocus(win: Window, doc: Document): void {
    const mark = (): void => {
        doc.documentElement.classList.toggle(WINDOW_INACTIVE, !doc.hasFocus());
    };
    win.addEventListener('focus', mark);
    win.addEventListener('blur', mark);
    mark();
}
