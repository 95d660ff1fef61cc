// Every action button of the Governor view behaves alike: disabled while it runs, failures on the status line.

import { failureText } from '../bridge';
import { el } from '../dom';

export interface ViewStatus {
    set(text: string): void;
}

export async function runAction(button: HTMLButtonElement, status: ViewStatus, action: () => unknown): Promise<void> {
    button.disabled = true;
    status.set('');
    try {
        await action();
    } catch (reason) {
        status.set(failureText(reason));
    } finally {
        button.disabled = false;
    }
}

/** A labelled form field; the label wraps it, so no ids are needed. */
export function field(text: string, control: HTMLElement): HTMLLabelElement {
    return el('label', { className: 'governor-field' }, el('span', { text }), control);
}
