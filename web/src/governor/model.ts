// What the Governor view reads from its commands, and the texts and plan it builds from them.

import { isRecord, listOf } from '../service-value';

export type Json = Readonly<Record<string, unknown>>;

export function asObject(value: unknown): Json {
    return isRecord(value) ? value : {};
}

export function asText(value: unknown): string {
    if (typeof value === 'string') return value;
    if (typeof value === 'number' || typeof value === 'boolean') return String(value);
    return '';
}

export function priceText(hourly: number): string {
    return `$${hourly.toFixed(4)}/hr`;
}

/** One model endpoint's probe, as the line under its card reads. */
export function routeLine(probe: unknown): string {
    const { modelVerified, httpStatus, elapsedMs } = asObject(probe);
    let verdict: string;
    if (modelVerified === true) verdict = 'Governor model verified';
    else if (httpStatus === 401) verdict = 'Authentication required';
    else if (typeof httpStatus === 'number') verdict = `HTTP ${String(httpStatus)}`;
    else verdict = 'Connection unavailable';
    return `${verdict} · ${asText(elapsedMs)} ms`;
}

export interface Profile {
    readonly id: string;
    readonly title: string;
    readonly ready: boolean;
    readonly findings: readonly string[];
    readonly revision: unknown;
}

export interface Connection {
    readonly scope: string;
    readonly account: string;
    readonly profiles: readonly Profile[];
}

/** The Governor profiles this device deploys, in catalogue order. */
export const OFFERED_PROFILES: readonly string[] = ['rtxpro6000', 'rtx5090'];
export const PREFERRED_PROFILE = 'rtxpro6000';

/** The connection `governor_connect` answered with, keeping only the profiles offered here. */
export function readConnection(value: unknown): Connection | undefined {
    const { scope, catalog } = asObject(value);
    const { account, profiles } = asObject(catalog);
    if (typeof scope !== 'string' || typeof account !== 'string') return undefined;
    const offered: Profile[] = [];
    for (const entry of listOf(profiles)) {
        const { id, title, ready, findings, revision } = asObject(entry);
        if (typeof id !== 'string' || !OFFERED_PROFILES.includes(id)) continue;
        offered.push({
            id,
            title: typeof title === 'string' ? title : id,
            ready: ready === true,
            findings: listOf(findings).filter((finding) => typeof finding === 'string'),
            revision,
        });
    }
    return { scope, account, profiles: offered };
}

export interface Offer {
    readonly id: number;
    readonly gpuName: string;
    readonly gpuMemoryGiB: unknown;
    readonly diskGB: unknown;
    readonly hourlyUSD: number;
}

export function readOffers(value: unknown): Offer[] {
    const offers: Offer[] = [];
    for (const entry of listOf(asObject(value).offers)) {
        const { id, gpuName, gpuMemoryGiB, diskGB, hourlyUSD } = asObject(entry);
        if (typeof id !== 'number' || typeof hourlyUSD !== 'number' || !Number.isFinite(hourlyUSD)) continue;
        offers.push({ id, gpuName: asText(gpuName), gpuMemoryGiB, diskGB, hourlyUSD });
    }
    return offers;
}

export function offerLine(offer: Offer): string {
    return (
        `${offer.gpuName} · ${asText(offer.gpuMemoryGiB)} GiB · ${asText(offer.diskGB)} GB disk · ` +
        priceText(offer.hourlyUSD)
    );
}

export interface DeploymentPlan {
    readonly schemaVersion: 1;
    readonly profileID: string;
    readonly profileRevision: unknown;
    readonly offerID: number;
    readonly quotedHourlyUSD: number;
    readonly maxHourlyUSD: number;
    readonly contextTokens: number;
    readonly gpuMemoryUtilization: number;
    readonly thinking: false;
    readonly toolMode: 'manifest-suture';
}

export const CONTEXT_TOKENS = 131_072;
export const LIMIT_REFUSED = 'Set a positive hourly limit that covers the selected offer.';

/** The plan for renting this offer under this limit; refuses a limit that does not cover the quote. */
export function buildPlan(profile: Profile, offer: Offer, limit: number): DeploymentPlan {
    if (!Number.isFinite(limit) || limit <= 0 || limit < offer.hourlyUSD) throw new Error(LIMIT_REFUSED);
    return {
        schemaVersion: 1,
        profileID: profile.id,
        profileRevision: profile.revision,
        offerID: offer.id,
        quotedHourlyUSD: offer.hourlyUSD,
        maxHourlyUSD: limit,
        contextTokens: CONTEXT_TOKENS,
        // The PRO 6000 build shares its card with the assistant model.
        gpuMemoryUtilization: profile.id === 'rtxpro6000' ? 0.5 : 0.9,
        thinking: false,
        toolMode: 'manifest-suture',
    };
}

export function planLines(plan: DeploymentPlan, gpuName: string): [string, string] {
    return [
        `${gpuName} · offer ${String(plan.offerID)} · quoted ${priceText(plan.quotedHourlyUSD)} · limit ` +
            priceText(plan.maxHourlyUSD),
        `Gemma NVFP4 and assistant · 128K context · ${String(Math.round(plan.gpuMemoryUtilization * 100))}% GPU memory`,
    ];
}

export interface StoredDeployment {
    readonly id: string;
    readonly scope: string;
    readonly account: string;
    readonly plan: unknown;
}

export function readStoredDeployment(text: string | null): StoredDeployment | undefined {
    if (text === null) return undefined;
    try {
        const { id, scope, account, plan } = asObject(JSON.parse(text));
        if (typeof id !== 'string' || typeof scope !== 'string' || typeof account !== 'string') return undefined;
        if (typeof plan !== 'object' || plan === null) return undefined;
        return { id, scope, account, plan };
    } catch {
        return undefined;
    }
}

export const FINISHED_STATES: readonly string[] = ['succeeded', 'failed'];

/** A step's metrics with finite numeric values, as one line; empty when there are none. */
export function metricsLine(metrics: unknown): string {
    return Object.entries(asObject(metrics))
        .filter((entry): entry is [string, number] => typeof entry[1] === 'number' && Number.isFinite(entry[1]))
        .map(([name, value]) => `${name} ${String(value)}`)
        .join(' · ');
}
