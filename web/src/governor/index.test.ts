import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { el } from '../dom';
import { Deferred, FakeBridge, failure, type Call, type Scripts } from '../test/fake-bridge';
import type { FailureKind } from '../bridge';
import { DEPLOYMENT_KEY, DEPLOY_UNCONFIRMED, FORGOT, RECONNECT_ORIGINAL, forgetQuestion } from './deploy';
import { buildGovernor } from './index';
import { button, settle } from '../test/dom';

const SCOPE = 'https://vellmar.test/';
const CATALOG = {
    account: 'team-a',
    profiles: [
        { id: 'rtx5090', title: 'RTX 5090', ready: false, findings: ['Awaiting', 'qualification.'], revision: 2 },
        { id: 'rtxpro6000', title: 'RTX PRO 6000', ready: true, findings: ['Qualified.'], revision: 5 },
    ],
};
const OFFERS = [
    { id: 101, gpuName: 'RTX PRO 6000 WS', gpuMemoryGiB: 96, diskGB: 200, hourlyUSD: 1.5 },
    { id: 102, gpuName: 'RTX PRO 6000 S', gpuMemoryGiB: 96, diskGB: 400, hourlyUSD: 2 },
];
const REQUEST = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

function mount(scripts: Scripts = {}): { panel: HTMLElement; calls: Call[] } {
    const panel = el('section', { id: 'governor-panel' });
    document.body.append(panel);
    const { invoke, calls } = new FakeBridge(
        { governor_connect: () => ({ scope: SCOPE, catalog: CATALOG }), ...scripts },
        'stay open',
    );
    buildGovernor(panel, { invoke });
    return { panel, calls };
}

function hasButton(panel: HTMLElement, text: string): boolean {
    return [...panel.querySelectorAll('button')].some((node) => node.textContent === text && !node.hidden);
}

function input(panel: HTMLElement, label: string): HTMLInputElement | HTMLSelectElement {
    const byAria = panel.querySelector<HTMLInputElement>(`[aria-label="${label}"]`);
    if (byAria !== null) return byAria;
    const wrapper = [...panel.querySelectorAll('label')].find((node) => node.firstChild?.textContent === label);
    const control = wrapper?.querySelector<HTMLInputElement>('input, select');
    if (control === undefined || control === null) throw new Error(`no field ${label}`);
    return control;
}

function edit(control: HTMLInputElement | HTMLSelectElement, value: string): void {
    control.value = value;
    control.dispatchEvent(new Event(control instanceof HTMLSelectElement ? 'change' : 'input'));
}

function status(panel: HTMLElement): string {
    return panel.querySelector('.governor-status')?.textContent ?? '';
}

/** The line under a control, which says how its action went. */
function resultUnder(panel: HTMLElement, label: string): string {
    const control = button(panel, label);
    let line = control.nextElementSibling;
    while (line !== null && !line.classList.contains('action-result')) line = line.nextElementSibling;
    return line?.textContent ?? '';
}

function pickerStatus(panel: HTMLElement): string {
    return panel.querySelector('.picker-status')?.textContent ?? '';
}

function operations(calls: Call[], action: string): Call[] {
    return calls.filter((call) => call.command === 'governor_operation' && call.args.action === action);
}

async function connect(panel: HTMLElement, account = 'team-a'): Promise<void> {
    edit(input(panel, 'Vellmar URL'), '  https://vellmar.test  ');
    edit(input(panel, 'Account'), ` ${account} `);
    edit(input(panel, 'Access token'), 'tok_0123456789abcdef0123456789abcdef');
    button(panel, 'Connect').click();
    await settle();
}

beforeEach(() => {
    localStorage.clear();
});

afterEach(() => {
    document.body.replaceChildren();
});

describe('server picker', () => {
    it.each<[string, string, string, string, unknown]>([
        ['pro6000', '100', '', 'accepted', { gpu: 'pro6000', diskGb: 100, hourlyLimit: null }],
        ['pro6000', '99', '', 'Error: Enter 100–500 GB of disk and an optional positive hourly limit.', null],
        ['pro6000', '501', '', 'Error: Enter 100–500 GB of disk and an optional positive hourly limit.', null],
        ['pro6000', '150.5', '', 'Error: Enter 100–500 GB of disk and an optional positive hourly limit.', null],
        ['pro6000', '', '', 'Error: Enter 100–500 GB of disk and an optional positive hourly limit.', null],
        ['rtx5090', '50', '2.5', 'accepted', { gpu: 'rtx5090', diskGb: 50, hourlyLimit: 2.5 }],
        ['rtx5090', '49', '', 'Error: Enter 50–500 GB of disk and an optional positive hourly limit.', null],
        ['rtx5090', '60', '0', 'Error: Enter 50–500 GB of disk and an optional positive hourly limit.', null],
        ['rtx5090', '60', '-1', 'Error: Enter 50–500 GB of disk and an optional positive hourly limit.', null],
    ])('%s with %s GB and limit "%s": %s', async (gpu, disk, limit, outcome, sent) => {
        const { panel, calls } = mount({ vast_shortlist: () => ({ matches: 0, picks: [] }) });
        edit(input(panel, 'Governor rental GPU'), gpu);
        edit(input(panel, 'Container disk (GB)'), disk);
        edit(input(panel, 'Hourly limit (USD, optional)'), limit);

        button(panel, 'Find Governor servers').click();
        await settle();

        const diskField = input(panel, 'Container disk (GB)');
        if (sent === null) {
            expect(resultUnder(panel, 'Find Governor servers')).toBe(outcome);
            expect(calls).toEqual([]);
            // The field at fault says so, tied to the message.
            const faulty = limit === '' ? diskField : input(panel, 'Hourly limit (USD, optional)');
            expect(faulty.getAttribute('aria-invalid')).toBe('true');
            expect(document.getElementById(faulty.getAttribute('aria-describedby') ?? '')?.textContent).toBe(outcome);
        } else {
            expect(calls).toEqual([{ command: 'vast_shortlist', args: sent }]);
            expect(pickerStatus(panel)).toBe('No current offers meet these limits.');
            expect(diskField.hasAttribute('aria-invalid')).toBe(false);
        }
    });

    it('switches the disk field and the note with the GPU', () => {
        const { panel } = mount();
        const gpu = input(panel, 'Governor rental GPU');
        const disk = input(panel, 'Container disk (GB)') as HTMLInputElement;
        const note = [...panel.querySelectorAll('p')].find((node) => node.textContent.includes('awaiting'));
        expect([disk.min, disk.max, disk.value, disk.placeholder, note?.hidden]).toEqual([
            '100',
            '500',
            '150',
            '150',
            true,
        ]);

        edit(gpu, 'rtx5090');
        expect([disk.min, disk.value, disk.placeholder, note?.hidden]).toEqual(['50', '50', '50', false]);
        edit(gpu, 'pro6000');
        expect([disk.min, disk.value, disk.placeholder, note?.hidden]).toEqual(['100', '150', '150', true]);
    });

    it.each([
        ['Container disk (GB)', '200'],
        ['Hourly limit (USD, optional)', '3'],
        ['Governor rental GPU', 'rtx5090'],
    ])('drops an answer that arrives after "%s" changed', async (label, value) => {
        const answer = new Deferred<unknown>();
        const { panel } = mount({ vast_shortlist: () => answer.promise });
        button(panel, 'Find Governor servers').click();
        expect(pickerStatus(panel)).toBe('Reading current Vast offers…');

        edit(input(panel, label), value);
        expect(pickerStatus(panel)).toBe('');
        answer.resolve({ matches: 3, picks: [{ labels: ['Lowest hourly'], offer: { id: 1 } }] });
        await settle();

        expect(pickerStatus(panel)).toBe('');
        expect(panel.querySelectorAll('.vast-pick')).toHaveLength(0);
        expect(button(panel, 'Find Governor servers').disabled).toBe(false);
    });

    it('draws each pick as a card and copies its offer id', async () => {
        const writeText = vi.fn(() => Promise.resolve());
        vi.stubGlobal('navigator', { clipboard: { writeText } });
        const { panel } = mount({
            vast_shortlist: () => ({
                matches: 7,
                picks: [
                    {
                        labels: ['Lowest hourly', 'Fastest download'],
                        offer: {
                            id: 98765,
                            hourly: 0.5,
                            location: 'Texas, US',
                            gpu: 'RTX PRO 6000 WS',
                            cpu: 'AMD EPYC 9654 96-Core Processor',
                            downloadPerTB: 3,
                            uploadPerTB: 1.5,
                            download: 812.6,
                        },
                    },
                    { labels: ['Lowest hourly with EPYC 9000'], offer: { id: 5, hourly: 1, download: null } },
                ],
            }),
        });
        button(panel, 'Find Governor servers').click();
        await settle();

        expect(pickerStatus(panel)).toMatch(/^7 matching offers checked at .+\.$/);
        const [first, second] = [...panel.querySelectorAll('.vast-pick')];
        expect([...(first?.children ?? [])].map((node) => node.textContent)).toEqual([
            'Lowest hourly · Fastest download',
            '$0.5000/hr',
            'Texas, US · RTX PRO 6000 WS',
            'AMD EPYC 9654 96-Core Processor',
            '$3.00/TB in · $1.50/TB out',
            '813 MB/s download',
            '',
            'Copy offer ID',
        ]);
        expect(first?.querySelector<HTMLInputElement>('[aria-label="Vast offer ID"]')?.value).toBe('98765');
        expect(second?.textContent).not.toContain('MB/s download');

        button(panel, 'Copy offer ID').click();
        await settle();
        expect(writeText).toHaveBeenCalledWith('98765');
        expect(resultUnder(panel, 'Copy offer ID')).toBe('Copied Vast offer 98765.');
        vi.unstubAllGlobals();
    });

    it('selects the offer id when the clipboard refuses', async () => {
        vi.stubGlobal('navigator', { clipboard: { writeText: () => Promise.reject(new Error('denied')) } });
        const { panel } = mount({
            vast_shortlist: () => ({ matches: 1, picks: [{ labels: ['x'], offer: { id: 3 } }] }),
        });
        button(panel, 'Find Governor servers').click();
        await settle();

        button(panel, 'Copy offer ID').click();
        await settle();

        expect(document.activeElement?.getAttribute('aria-label')).toBe('Vast offer ID');
        expect(status(panel)).toBe('');
        vi.unstubAllGlobals();
    });

    it('shows a failed search under its button and clears the picker status', async () => {
        const { panel } = mount({ vast_shortlist: () => failure('Could not reach the Vast marketplace.') });
        button(panel, 'Find Governor servers').click();
        await settle();

        expect(resultUnder(panel, 'Find Governor servers')).toBe('Could not reach the Vast marketplace.');
        expect(status(panel)).toBe('');
        expect(pickerStatus(panel)).toBe('');
        expect(button(panel, 'Find Governor servers').disabled).toBe(false);
    });
});

describe('endpoints', () => {
    it('rewrites each card with its verdict', async () => {
        const { panel } = mount({
            governor_routes: () => ({
                concept: { modelVerified: false, httpStatus: 401, elapsedMs: 8 },
                original: { modelVerified: true, httpStatus: 200, elapsedMs: 42 },
            }),
        });
        const cards = (): string[] => [...panel.querySelectorAll('.endpoint-card')].map((card) => card.textContent);
        expect(cards()).toEqual(['OriginalCheck endpoint status', 'ConceptCheck endpoint status']);

        button(panel, 'Check both endpoints').click();
        await settle();

        expect(cards()).toEqual(['OriginalGovernor model verified · 42 ms', 'ConceptAuthentication required · 8 ms']);
    });
});

describe('connecting and deploying', () => {
    it('sends the trimmed fields, then empties the token and closes the form', async () => {
        const { panel, calls } = mount();
        await connect(panel);

        expect(calls[0]).toEqual({
            command: 'governor_connect',
            args: {
                endpoint: 'https://vellmar.test',
                account: 'team-a',
                token: 'tok_0123456789abcdef0123456789abcdef',
            },
        });
        expect(input(panel, 'Access token').value).toBe('');
        expect(input(panel, 'Account').value).toBe(' team-a ');
        expect(panel.querySelector('details')?.open).toBe(false);
        expect(status(panel)).toBe('Connected to team-a');
        const profile = input(panel, 'GPU profile');
        expect(profile.value).toBe('rtxpro6000');
        expect(panel.querySelector('.profile-findings')?.textContent).toBe('Qualified.');
        expect(hasButton(panel, 'Find Vast offers')).toBe(true);

        edit(profile, 'rtx5090');
        expect(panel.querySelector('.profile-findings')?.textContent).toBe('Awaiting qualification.');
        expect(hasButton(panel, 'Find Vast offers')).toBe(false);
    });

    it('keeps the token when the connection is refused', async () => {
        const { panel } = mount({
            governor_connect: () => failure('Enter the exact Vellmar account and scoped access token.'),
        });
        await connect(panel);

        expect(input(panel, 'Access token').value).toBe('tok_0123456789abcdef0123456789abcdef');
        expect(resultUnder(panel, 'Connect')).toBe('Enter the exact Vellmar account and scoped access token.');
        expect(status(panel)).toBe('');
        expect(panel.querySelector('details')?.open).toBe(true);
    });

    it('drops offers for a profile that is no longer selected', async () => {
        const answer = new Deferred<unknown>();
        const { panel } = mount({ governor_operation: () => answer.promise });
        await connect(panel);
        button(panel, 'Find Vast offers').click();
        edit(input(panel, 'GPU profile'), 'rtx5090');
        answer.resolve({ account: 'team-a', offers: OFFERS });
        await settle();

        expect(panel.querySelector('[aria-label="Vast offer"]')).toBeNull();
    });

    it('says so when no offer matches', async () => {
        const { panel, calls } = mount({ governor_operation: () => ({ account: 'team-a', offers: [] }) });
        await connect(panel);
        button(panel, 'Find Vast offers').click();
        await settle();

        expect(operations(calls, 'offers')[0]?.args).toEqual({
            action: 'offers',
            profile: 'rtxpro6000',
            scope: SCOPE,
            expectedAccount: 'team-a',
        });
        expect(panel.querySelector('.governor-offers')?.textContent).toBe('No available offers match this profile.');
    });

    it('reviews a plan and stores the request before sending it', async () => {
        const seen: { stored: string | null } = { stored: null };
        const { panel, calls } = mount({
            governor_operation: (args) => {
                if (args.action === 'offers') return { account: 'team-a', offers: OFFERS };
                seen.stored = localStorage.getItem(DEPLOYMENT_KEY);
                return {
                    account: 'team-a',
                    request_id: args.requestId,
                    run_id: 'run-1',
                    state: 'provisioning',
                    steps: [],
                };
            },
        });
        await connect(panel);
        button(panel, 'Find Vast offers').click();
        await settle();
        expect(
            [...(panel.querySelector('[aria-label="Vast offer"]')?.querySelectorAll('option') ?? [])].map(
                (o) => o.textContent,
            ),
        ).toEqual([
            'RTX PRO 6000 WS · 96 GiB · 200 GB disk · $1.5000/hr',
            'RTX PRO 6000 S · 96 GiB · 400 GB disk · $2.0000/hr',
        ]);

        edit(input(panel, 'Maximum USD per hour'), '1.49');
        button(panel, 'Review deployment').click();
        await settle();
        expect(status(panel)).toBe('Error: Set a positive hourly limit that covers the selected offer.');

        edit(input(panel, 'Maximum USD per hour'), '1.5');
        button(panel, 'Review deployment').click();
        await settle();
        expect(panel.querySelector('.deployment-review')?.textContent).toContain(
            'RTX PRO 6000 WS · offer 101 · quoted $1.5000/hr · limit $1.5000/hr',
        );
        edit(input(panel, 'Vast offer'), '1');
        expect(hasButton(panel, 'Confirm rent and deploy')).toBe(false);
        edit(input(panel, 'Maximum USD per hour'), '3');
        button(panel, 'Review deployment').click();
        await settle();

        button(panel, 'Confirm rent and deploy').click();
        await settle();

        const deploy = operations(calls, 'deploy');
        expect(deploy).toHaveLength(1);
        const stored = JSON.parse(seen.stored ?? 'null') as Record<string, unknown>;
        expect(stored).toEqual({
            id: deploy[0]?.args.requestId,
            scope: SCOPE,
            account: 'team-a',
            plan: deploy[0]?.args.plan,
        });
        expect(stored.id).toMatch(REQUEST);
        expect(deploy[0]?.args.plan).toMatchObject({
            offerID: 102,
            quotedHourlyUSD: 2,
            maxHourlyUSD: 3,
            profileRevision: 5,
        });
        expect(panel.querySelector('[aria-label="GPU profile"]')).toBeNull();
        expect(panel.querySelector('.governor-progress')?.textContent).toContain(`Request ${String(stored.id)}`);
        expect(panel.querySelector('.run-state')?.textContent).toBe('Run run-1 · provisioning');
    });

    it('keeps the request when the deployment answer is lost, and sends nothing it could not store', async () => {
        const { panel, calls } = mount({
            governor_operation: (args) =>
                args.action === 'offers'
                    ? { account: 'team-a', offers: OFFERS }
                    : Promise.reject(new Error('Could not reach the authenticated Vellmar service.')),
        });
        await connect(panel);
        button(panel, 'Find Vast offers').click();
        await settle();
        edit(input(panel, 'Maximum USD per hour'), '2');
        button(panel, 'Review deployment').click();
        await settle();
        const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementationOnce(() => {
            throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
        });

        button(panel, 'Confirm rent and deploy').click();
        await settle();
        expect(status(panel)).toContain('quota');
        expect(operations(calls, 'deploy')).toEqual([]);
        expect(localStorage.getItem(DEPLOYMENT_KEY)).toBeNull();
        setItem.mockRestore();

        button(panel, 'Confirm rent and deploy').click();
        await settle();
        expect(status(panel)).toBe(`${DEPLOY_UNCONFIRMED}Error: Could not reach the authenticated Vellmar service.`);
        expect(localStorage.getItem(DEPLOYMENT_KEY)).not.toBeNull();
        expect(hasButton(panel, 'Check deployment')).toBe(true);
    });
});

describe('a stored deployment', () => {
    const id = '0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0';

    beforeEach(() => {
        localStorage.setItem(
            DEPLOYMENT_KEY,
            JSON.stringify({ id, scope: SCOPE, account: 'team-a', plan: { offerID: 1 } }),
        );
    });

    it('asks to reconnect until the same account and scope are connected', async () => {
        let account = 'team-b';
        const { panel } = mount({ governor_connect: () => ({ scope: SCOPE, catalog: { ...CATALOG, account } }) });
        const progress = (): string => panel.querySelector('.governor-progress')?.textContent ?? '';
        expect(progress()).toBe(`Deployment progress` + `Request ${id}` + RECONNECT_ORIGINAL);

        await connect(panel, 'team-b');
        expect(progress()).toContain(RECONNECT_ORIGINAL);
        expect(panel.querySelector('[aria-label="GPU profile"]')).toBeNull();

        account = 'team-a';
        await connect(panel);
        expect(progress()).not.toContain(RECONNECT_ORIGINAL);
        expect(hasButton(panel, 'Check deployment')).toBe(true);
        expect(panel.querySelector('[aria-label="GPU profile"]')).toBeNull();
    });

    it('shows the run with its steps, then makes room for another deployment once finished', async () => {
        const { panel, calls } = mount({
            governor_operation: () => ({
                account: 'team-a',
                request_id: id,
                run_id: 'run-9',
                state: 'succeeded',
                steps: [
                    { title: 'Rent', state: 'done', receipt: { summary: 'Rented offer 1', detail: 'ignored' } },
                    {
                        title: 'Load model',
                        state: 'done',
                        receipt: { detail: 'Weights ready', metrics: { seconds: 81, note: 'x' } },
                    },
                    { title: 'Smoke test', state: 'done' },
                ],
            }),
        });
        await connect(panel);

        button(panel, 'Check deployment').click();
        await settle();

        expect(operations(calls, 'check')[0]?.args).toEqual({
            action: 'check',
            requestId: id,
            scope: SCOPE,
            expectedAccount: 'team-a',
        });
        expect(panel.querySelector('.run-state')?.textContent).toBe('Run run-9 · succeeded');
        expect([...panel.querySelectorAll('.run-steps li')].map((item) => item.textContent)).toEqual([
            'Rent · doneRented offer 1',
            'Load model · doneWeights readyseconds 81',
            'Smoke test · done',
        ]);

        button(panel, 'Prepare another deployment').click();

        expect(localStorage.getItem(DEPLOYMENT_KEY)).toBeNull();
        expect(panel.querySelector<HTMLElement>('.governor-progress')?.hidden).toBe(true);
        expect(panel.querySelector('[aria-label="GPU profile"]')).not.toBeNull();
    });

    it('a request of another Vellmar account can be forgotten after a confirmation', async () => {
        const { panel, calls } = mount({
            governor_connect: () => ({ scope: SCOPE, catalog: { ...CATALOG, account: 'team-b' } }),
        });
        expect(hasButton(panel, 'Forget this deployment request')).toBe(false);
        await connect(panel, 'team-b');

        button(panel, 'Forget this deployment request').click();
        expect(panel.querySelector('.governor-forget p')?.textContent).toBe(forgetQuestion(id));
        expect(document.activeElement).toBe(button(panel, 'Keep it'));
        button(panel, 'Keep it').click();
        expect(localStorage.getItem(DEPLOYMENT_KEY)).not.toBeNull();

        button(panel, 'Forget this deployment request').click();
        button(panel, 'Forget it').click();

        expect(localStorage.getItem(DEPLOYMENT_KEY)).toBeNull();
        expect(status(panel)).toBe(FORGOT);
        expect(panel.querySelector<HTMLElement>('.governor-progress')?.hidden).toBe(true);
        expect(document.activeElement).toBe(panel.querySelector('[aria-label="GPU profile"]'));
        expect(operations(calls, 'check')).toEqual([]);
    });

    const noRecord = 'Vellmar has no record for this request (HTTP 404).';
    it.each<[string, FailureKind, boolean]>([
        [noRecord, 'noRecord', true],
        // The kind decides, not the words.
        [noRecord, 'failed', false],
        ['Could not reach the authenticated Vellmar service.', 'network', false],
    ])('a check answering %j (%s) offers to forget the request: %s', async (message, kind, offered) => {
        const { panel } = mount({ governor_operation: () => failure(message, kind) });
        await connect(panel);

        button(panel, 'Check deployment').click();
        await settle();

        expect(status(panel)).toBe(message);
        expect(hasButton(panel, 'Forget this deployment request')).toBe(offered);
        if (!offered) return;
        button(panel, 'Forget this deployment request').click();
        button(panel, 'Forget it').click();
        expect(localStorage.getItem(DEPLOYMENT_KEY)).toBeNull();
        expect(hasButton(panel, 'Find Vast offers')).toBe(true);
    });

    it('offers no new deployment while a run is still going', async () => {
        const { panel } = mount({
            governor_operation: () => ({ account: 'team-a', request_id: id, run_id: 'r', state: 'running', steps: [] }),
        });
        await connect(panel);
        button(panel, 'Check deployment').click();
        await settle();

        expect(hasButton(panel, 'Prepare another deployment')).toBe(false);
    });
});
