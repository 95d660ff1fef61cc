import { describe, expect, it } from 'vitest';

import {
    LIMIT_REFUSED,
    buildPlan,
    metricsLine,
    offerLine,
    planLines,
    priceText,
    readConnection,
    readStoredDeployment,
    routeLine,
    type Offer,
    type Profile,
} from './model';

const OFFER: Offer = { id: 4242, gpuName: 'RTX PRO 6000 WS', gpuMemoryGiB: 96, diskGB: 200, hourlyUSD: 1.25 };

function profile(id: string): Profile {
    return { id, title: id, ready: true, findings: [], revision: 'rev-7' };
}

describe('texts', () => {
    it.each([
        [0.5, '$0.5000/hr'],
        [1.23456, '$1.2346/hr'],
        [12, '$12.0000/hr'],
    ])('price %s reads %s', (hourly, text) => {
        expect(priceText(hourly)).toBe(text);
    });

    it.each([
        [{ modelVerified: true, httpStatus: 200, elapsedMs: 31 }, 'Governor model verified · 31 ms'],
        [{ modelVerified: false, httpStatus: 401, elapsedMs: 12 }, 'Authentication required · 12 ms'],
        [{ modelVerified: false, httpStatus: 200, elapsedMs: 40 }, 'HTTP 200 · 40 ms'],
        [{ modelVerified: false, httpStatus: 503, elapsedMs: 9 }, 'HTTP 503 · 9 ms'],
        [{ modelVerified: false, httpStatus: null, elapsedMs: 5000 }, 'Connection unavailable · 5000 ms'],
    ])('endpoint %j reads %s', (probe, line) => {
        expect(routeLine(probe)).toBe(line);
    });

    it('lists an offer with memory, disk and price', () => {
        expect(offerLine(OFFER)).toBe('RTX PRO 6000 WS · 96 GiB · 200 GB disk · $1.2500/hr');
    });

    it('shows only finite numeric metrics', () => {
        expect(metricsLine({ tokensPerSecond: 41.5, gpus: 1, note: 'x', missing: null })).toBe(
            'tokensPerSecond 41.5 · gpus 1',
        );
        expect(metricsLine(undefined)).toBe('');
    });
});

describe('deployment plan', () => {
    it.each([
        ['rtxpro6000', 0.5, '50% GPU memory'],
        ['rtx5090', 0.9, '90% GPU memory'],
    ])('for %s shares %s of the card', (id, share, line) => {
        const plan = buildPlan(profile(id), OFFER, 2);

        expect(plan).toEqual({
            schemaVersion: 1,
            profileID: id,
            profileRevision: 'rev-7',
            offerID: 4242,
            quotedHourlyUSD: 1.25,
            maxHourlyUSD: 2,
            contextTokens: 131072,
            gpuMemoryUtilization: share,
            thinking: false,
            toolMode: 'manifest-suture',
        });
        expect(planLines(plan, OFFER.gpuName)).toEqual([
            'RTX PRO 6000 WS · offer 4242 · quoted $1.2500/hr · limit $2.0000/hr',
            `Gemma NVFP4 and assistant · 128K context · ${line}`,
        ]);
    });

    it.each([
        ['equal to the quote', 1.25, true],
        ['one cent below the quote', 1.24, false],
        ['zero', 0, false],
        ['missing', Number.NaN, false],
        ['infinite', Number.POSITIVE_INFINITY, false],
    ])('accepts a limit %s: %s', (_name, limit, accepted) => {
        const attempt = (): unknown => buildPlan(profile('rtxpro6000'), OFFER, limit);
        if (accepted) expect(attempt).not.toThrow();
        else expect(attempt).toThrow(LIMIT_REFUSED);
    });
});

describe('reading answers', () => {
    it('offers only the two supported profiles, in catalogue order', () => {
        const connection = readConnection({
            scope: 'https://vellmar.test/',
            catalog: {
                account: 'acct',
                profiles: [
                    { id: 'rtx5090', title: '5090', ready: false, findings: ['awaiting'], revision: 3 },
                    { id: 'h100', title: 'H100', ready: true },
                    { id: 'rtxpro6000', title: 'PRO 6000', ready: true, findings: ['ok', 7], revision: 9 },
                ],
            },
        });

        expect(connection?.profiles.map((entry) => [entry.id, entry.ready, entry.findings])).toEqual([
            ['rtx5090', false, ['awaiting']],
            ['rtxpro6000', true, ['ok']],
        ]);
    });

    it.each([
        ['not JSON', '{'],
        ['without a plan', '{"id":"a","scope":"s","account":"x"}'],
        ['with a numeric account', '{"id":"a","scope":"s","account":1,"plan":{}}'],
    ])('treats a stored deployment %s as none', (_name, text) => {
        expect(readStoredDeployment(text)).toBeUndefined();
    });
});
