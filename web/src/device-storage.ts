// Device storage that may be missing, refused or full: every read falls back to nothing and every write says
// whether it took, so each caller shows its own message. Each key carries the version of what it holds, so a
// later shape is written under a new key instead of being misread from an old one.

/** The key of a stored value: its name and the version of its shape. */
export function versionedKey(name: string, version: number): string {
    return `${name}/${String(version)}`;
}

/** A write that took, or the reason the store refused it. */
export type Written = { readonly ok: true } | { readonly ok: false; readonly failure: unknown };

export function readText(key: string): string | undefined {
    try {
        return window.localStorage.getItem(key) ?? undefined;
    } catch {
        return undefined;
    }
}

/** Parsed JSON of a stored value, or undefined when it is missing or unreadable. */
export function readJson(key: string): unknown {
    const text = readText(key);
    if (text === undefined) return undefined;
    try {
        return JSON.parse(text) as unknown;
    } catch {
        return undefined;
    }
}

export function store(key: string, value: string): Written {
    try {
        window.localStorage.setItem(key, value);
        return { ok: true };
    } catch (failure) {
        return { ok: false, failure };
    }
}

export function writeText(key: string, value: string): boolean {
    return store(key, value).ok;
}

export function writeJson(key: string, value: unknown): boolean {
    return writeText(key, JSON.stringify(value));
}

export function remove(key: string): boolean {
    try {
        window.localStorage.removeItem(key);
        return true;
    } catch {
        return false;
    }
}
