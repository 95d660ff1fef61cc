// Takes apart the next-choice block that a captured reply may end with.
import type { CapturedReply } from './commands';
import { isRecord } from './service-value';

export const NEXT_CHOICES_INFO = 'lumetra-next-actions';
/** LF, the fence with its info string, LF: 25 characters. */
export const NEXT_CHOICES_MARKER = '\n```' + NEXT_CHOICES_INFO + '\n';
export const NEXT_CHOICES_CLOSING = '\n```';
export const NEXT_CHOICES_SCHEMA = 'lumetra.next-actions/1';
export const MIN_NEXT_CHOICES = 1;
export const MAX_NEXT_CHOICES = 4;
/** UTF-16 code units. */
export const MAX_PAYLOAD_LENGTH = 8192;
/** UTF-16 code units. */
export const MAX_LABEL_LENGTH = 56;
/** UTF-8 bytes. */
export const MAX_OBJECTIVE_BYTES = 1200;

export interface NextChoice {
    label: string;
    objective: string;
}

export interface ParsedReply {
    text: string;
    choices: NextChoice[];
    truncated: boolean;
}

const encoder = new TextEncoder();

function isBlank(value: string): boolean {
    return value.trim() === '';
}

/** The choices of a parsed payload, or null when any rule of the block is broken. */
function validChoices(payload: unknown): NextChoice[] | null {
    if (!isRecord(payload) || payload.schema !== NEXT_CHOICES_SCHEMA) return null;
    const { choices } = payload;
    if (!Array.isArray(choices) || choices.length < MIN_NEXT_CHOICES || choices.length > MAX_NEXT_CHOICES) return null;
    const result: NextChoice[] = [];
    const seen = new Set<string>();
    for (const choice of choices as unknown[]) {
        if (!isRecord(choice)) return null;
        const { label, objective } = choice;
        if (typeof label !== 'string' || isBlank(label) || label.length > MAX_LABEL_LENGTH) return null;
        if (typeof objective !== 'string' || isBlank(objective)) return null;
        if (encoder.encode(objective).length > MAX_OBJECTIVE_BYTES) return null;
        const key = label.toLowerCase();
        if (seen.has(key)) return null;
        seen.add(key);
        result.push({ label, objective });
    }
    return result;
}

/**
 * Splits a captured reply into the text to show and its proposed next choices. Anything short of a
 * well-formed block leaves the reply exactly as received, with no choices.
 */
export function parseNextChoices(reply: CapturedReply | null | undefined): ParsedReply {
    // The reply crosses the bridge, so its shape is checked rather than trusted.
    const received: unknown = reply?.text;
    const truncated = reply?.truncated === true;
    if (typeof received !== 'string') return { text: '', choices: [], truncated };
    const asReceived: ParsedReply = { text: received, choices: [], truncated };
    // A cut reply may have lost part of its block, so it never yields choices.
    if (truncated) return asReceived;

    const normalised = received.replace(/\r\n/g, '\n').trim();
    const markerAt = normalised.lastIndexOf(NEXT_CHOICES_MARKER);
    if (markerAt <= 0 || !normalised.endsWith(NEXT_CHOICES_CLOSING)) return asReceived;
    const payloadStart = markerAt + NEXT_CHOICES_MARKER.length;
    const payloadEnd = normalised.length - NEXT_CHOICES_CLOSING.length;
    // The marker's own last LF cannot double as the closing fence's LF.
    if (payloadEnd < payloadStart) return asReceived;

    const body = normalised.slice(0, markerAt).trim();
    const payload = normalised.slice(payloadStart, payloadEnd);
    if (body === '' || payload.length > MAX_PAYLOAD_LENGTH) return asReceived;

    let parsed: unknown;
    try {
        parsed = JSON.parse(payload);
    } catch {
        return asReceived;
    }
    const choices = validChoices(parsed);
    return choices === null ? asReceived : { text: body, choices, truncated };
}
