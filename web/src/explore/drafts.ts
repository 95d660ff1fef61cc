// Commission drafts as the page remembers them: the one whose save is unconfirmed, and the last confirmed one.
import { readJson } from '../device-storage';
import { isRecord } from '../service-value';
import { DRAFT_KEY, LAST_DRAFT_KEY } from './storage';

export interface DraftRecord {
    /** The request identity. */
    readonly id: string;
    readonly accountId: string;
    readonly title: string;
    /** Known once the service confirmed the save. */
    readonly version?: number;
}

function isVersion(value: unknown): value is number {
    return typeof value === 'number' && Number.isSafeInteger(value) && value > 0;
}

/** A stored or received draft, or undefined when it lacks its identity. */
export function toDraftRecord(value: unknown, title?: string): DraftRecord | undefined {
    if (!isRecord(value)) return undefined;
    const { id, accountId, version } = value;
    const named = title ?? value.title;
    if (typeof id !== 'string' || typeof accountId !== 'string' || typeof named !== 'string') return undefined;
    const draft: DraftRecord = { id, accountId, title: named };
    return isVersion(version) ? { ...draft, version } : draft;
}

/** A save whose outcome is unknown; while it exists no other draft may be saved. */
export function unconfirmedDraft(): DraftRecord | undefined {
    return toDraftRecord(readJson(DRAFT_KEY));
}

export function lastDraft(): DraftRecord | undefined {
    return toDraftRecord(readJson(LAST_DRAFT_KEY));
}
