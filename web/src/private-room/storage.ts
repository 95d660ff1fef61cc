// Device storage that may be missing or full: reads fall back to nothing, writes report whether they stuck.

export function readStored(key: string): string | null {
    try {
        return localStorage.getItem(key);
    } catch {
        return null;
    }
}

export function writeStored(key: string, value: string): boolean {
    try {
        localStorage.setItem(key, value);
        return true;
    } catch {
        return false;
    }
}

export function removeStored(key: string): void {
    try {
        localStorage.removeItem(key);
    } catch {
        // Nothing to undo: a store we cannot reach holds nothing we could remove.
    }
}

/** Parsed JSON of a stored value, or undefined when it is missing or unreadable. */
export function readStoredJson(key: string): unknown {
    const text = readStored(key);
    if (text === null) return undefined;
    try {
        return JSON.parse(text) as unknown;
    } catch {
        return undefined;
    }
}
