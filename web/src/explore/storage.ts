// Device storage as Explore uses it: a value that cannot be read or parsed counts as absent, and a
// write reports whether it took, so each caller can show its own message.

export const PERSONAL_STEP_KEY = 'lumetra-matrix-personal-action/1';
export const NEXT_MOVE_KEY = 'lumetra-matrix-next-move/1';
export const DRAFT_KEY = 'lumetra-matrix-draft/1';
export const LAST_DRAFT_KEY = 'lumetra-matrix-last-draft/1';
export const LAST_IMAGE_RUN_KEY = 'lumetra-last-image-run/1';
export const FINDINGS_KEY_PREFIX = 'lumetra-exploration-findings/1:';

export function readText(key: string): string | undefined {
    try {
        return window.localStorage.getItem(key) ?? undefined;
    } catch {
        return undefined;
    }
}

export function readJson(key: string): unknown {
    const text = readText(key);
    if (text === undefined) return undefined;
    try {
        return JSON.parse(text) as unknown;
    } catch {
        return undefined;
    }
}

export function writeText(key: string, value: string): boolean {
    try {
        window.localStorage.setItem(key, value);
        return true;
    } catch {
        return false;
    }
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

export function isRecord(value: unknown): value is Record<string, unknown> {
    return typeof value === 'object' && value !== null && !Array.isArray(value);
}
