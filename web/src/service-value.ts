// The checks of data the service or the device hands back: nothing from outside the page is trusted to have the
// shape its type says, so each member is checked where it is read.

/** A JSON object (not an array, not null), whose members are still to be checked. */
export function isRecord(value: unknown): value is Record<string, unknown> {
    return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The value if it is a string, otherwise empty. */
export function textOf(value: unknown): string {
    return typeof value === 'string' ? value : '';
}

/**
 * A name for a value the service gives only as a slug ("field-notes", "cold-chain"): its words, the first
 * capitalised ("Field notes"). A value that is no slug stays as it is.
 */
export function readableName(value: string): string {
    if (!/^[a-z0-9]+(?:[-_][a-z0-9]+)*$/.test(value)) return value;
    const words = value.replace(/[-_]/g, ' ');
    return words.charAt(0).toUpperCase() + words.slice(1);
}

/** The value if it is an array, otherwise empty. */
export function listOf(value: unknown): readonly unknown[] {
    return Array.isArray(value) ? value : [];
}
