// Request identities the page creates before it calls, so a lost answer can be looked up later and a repeated
// send is known to the service as the same one.

const UUID_PATTERN = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

/**
 * A random lowercase version-4 UUID in 8-4-4-4-12 form. Built from getRandomValues because randomUUID is offered
 * only to secure contexts, which the packaged page's own scheme need not be.
 */
export function newRequestId(): string {
    const bytes = crypto.getRandomValues(new Uint8Array(16));
    bytes[6] = ((bytes[6] ?? 0) & 0x0f) | 0x40;
    bytes[8] = ((bytes[8] ?? 0) & 0x3f) | 0x80;
    const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
    return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function isRequestId(value: unknown): value is string {
    return typeof value === 'string' && UUID_PATTERN.test(value);
}
