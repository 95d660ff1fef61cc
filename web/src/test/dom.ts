// What the page tests find and do in the document, the way a user finds things: by the text they read.

/** Lets every pending promise chain and zero-delay timer run to its next real wait. */
export async function settle(): Promise<void> {
    for (let round = 0; round < 10; round += 1) {
        await new Promise((resolve) => {
            setTimeout(resolve, 0);
        });
    }
}

/** A card's bold label, or a plain button's text. */
export function buttonLabel(button: HTMLButtonElement): string {
    return button.querySelector('strong')?.textContent ?? button.textContent;
}

export function buttons(root: ParentNode): HTMLButtonElement[] {
    return Array.from(root.querySelectorAll('button'));
}

export function buttonLabels(root: ParentNode): string[] {
    return buttons(root).map(buttonLabel);
}

/** The button labelled `label`, or undefined when there is none. */
export function findButton(root: ParentNode, label: string): HTMLButtonElement | undefined {
    return buttons(root).find((candidate) => buttonLabel(candidate) === label);
}

export function button(root: ParentNode, label: string): HTMLButtonElement {
    const found = findButton(root, label);
    if (found === undefined) throw new Error(`No button ${label} among ${buttonLabels(root).join(' | ')}`);
    return found;
}

export function press(root: ParentNode, label: string): void {
    button(root, label).click();
}

export function field<T extends Element>(root: ParentNode, selector: string, type: abstract new () => T): T {
    const found = root.querySelector(selector);
    if (!(found instanceof type)) throw new Error(`No ${selector}`);
    return found;
}

export function typeInto(element: HTMLInputElement | HTMLTextAreaElement, value: string): void {
    element.value = value;
    element.dispatchEvent(new Event('input', { bubbles: true }));
}

/** The control inside the label whose own text is `text`. */
export function labelledControl<T extends Element>(root: ParentNode, text: string, type: abstract new () => T): T {
    const label = Array.from(root.querySelectorAll('label')).find(
        (candidate) => candidate.querySelector('span')?.textContent === text,
    );
    const control = label?.querySelector('input, textarea, select');
    if (!(control instanceof type)) throw new Error(`No field labelled ${text}`);
    return control;
}

export function choose(list: HTMLSelectElement, value: string): void {
    list.value = value;
    list.dispatchEvent(new Event('change', { bubbles: true }));
}
