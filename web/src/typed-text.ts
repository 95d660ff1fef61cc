// Text the user typed and has not sent or saved yet, kept on the device so that a reload of the window does not
// throw it away. Storage that refuses only means the text lives as long as the page.
import { readJson, remove, writeJson } from './device-storage';
import { isRecord } from './service-value';

type TextField = HTMLInputElement | HTMLTextAreaElement;

/**
 * Gives `fields` back what was typed into them for the same `context` (the form and what it was opened on),
 * and keeps what is typed from now on. One form is kept under each key: typing in another context replaces it.
 */
export function keepTypedText(
    key: string,
    context: string,
    fields: Readonly<Record<string, TextField | undefined>>,
): void {
    const stored = readJson(key);
    if (isRecord(stored) && stored.context === context && isRecord(stored.values)) {
        for (const [name, field] of Object.entries(fields)) {
            const value = stored.values[name];
            if (field !== undefined && typeof value === 'string') field.value = value;
        }
    }
    const keep = (): void => {
        const values: Record<string, string> = {};
        for (const [name, field] of Object.entries(fields)) {
            if (field !== undefined) values[name] = field.value;
        }
        writeJson(key, { context, values });
    };
    for (const field of Object.values(fields)) field?.addEventListener('input', keep);
}

/** Unsent texts by name, kept on the device; `clear` forgets them there too. */
export class StoredTexts {
    readonly #key: string;
    readonly #texts = new Map<string, string>();

    constructor(key: string) {
        this.#key = key;
        const stored = readJson(key);
        if (!isRecord(stored)) return;
        for (const [name, text] of Object.entries(stored)) {
            if (typeof text === 'string') this.#texts.set(name, text);
        }
    }

    get(name: string): string | undefined {
        return this.#texts.get(name);
    }

    set(name: string, text: string): void {
        this.#texts.set(name, text);
        this.#write();
    }

    delete(name: string): void {
        this.#texts.delete(name);
        this.#write();
    }

    clear(): void {
        this.#texts.clear();
        remove(this.#key);
    }

    #write(): void {
        if (this.#texts.size === 0) remove(this.#key);
        else writeJson(this.#key, Object.fromEntries(this.#texts));
    }
}
