// Findings the user keeps with one exact result, on this device.
import type { Execution } from '../commands';
import { readJson, writeJson } from '../device-storage';
import { isRecord } from '../service-value';
import { FINDINGS_KEY_PREFIX } from './storage';
import { accountOf } from './types';

export const MAX_FINDINGS = 10;

export interface Finding {
    readonly id: string;
    readonly claim: string;
    readonly evidence: string;
    /** May be empty. */
    readonly limits: string;
}

/**
 * The storage key of a result's findings. Every part of the identity goes in, so findings never follow
 * a different turn or profile; a result without a research profile cannot keep findings.
 */
export function findingsKey(execution: Execution): string | undefined {
    const accountId = accountOf(execution);
    if (accountId === undefined) return undefined;
    return FINDINGS_KEY_PREFIX + JSON.stringify([accountId, execution.id, execution.sessionId, execution.turnId]);
}

function isFinding(value: unknown): value is Finding {
    return (
        isRecord(value) &&
        typeof value.id === 'string' &&
        typeof value.claim === 'string' &&
        typeof value.evidence === 'string' &&
        typeof value.limits === 'string'
    );
}

/** The kept findings; anything unreadable counts as none. */
export function readFindings(key: string): Finding[] {
    const stored = readJson(key);
    if (!Array.isArray(stored)) return [];
    return (stored as unknown[]).filter(isFinding).slice(0, MAX_FINDINGS);
}

export function writeFindings(key: string, findings: readonly Finding[]): boolean {
    return writeJson(key, findings);
}
