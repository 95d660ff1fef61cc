import { beforeEach, describe, expect, it, vi } from 'vitest';
import { Deferred, failure, FakeBridge, type Scripts } from '../test/fake-bridge';
import { showComposer } from './composer';
import { findingsKey } from './findings-store';
import { EXPLORATION_GRID } from './grid';
import { DRAFT_KEY, LAST_DRAFT_KEY } from './storage';
import { button, buttonLabels, choose, field, labelledControl, press, settle, typeInto } from '../test/dom';
import { execution } from '../test/fixtures';
import {
    exploreContext,
    exploreSource,
    failStorageWrites,
    heading,
    mountContainer,
    setClipboard,
} from './test-support';
import type { Action, ExploreContext } from './types';

const PROFILES = [
    { id: 'acct-1', name: 'Research' },
    { id: 'acct-2', name: 'Operations' },
];

function resultAction(id: string): Action {
    const found = EXPLORATION_GRID.resultActions.find((entry) => entry.id === id);
    if (found === undefined) throw new Error(id);
    return found;
}

const DRAFT_ID = '0b7c6f1e-2d4a-4c8b-9e3f-5a6b7c8d9e0f';
const sellOne: Action = { label: 'Find one thing I can sell', objective: 'Sell one thing.' };

let container: HTMLElement;

beforeEach(() => {
    localStorage.clear();
    container = mountContainer();
});

const mainText = () => field(container, 'textarea.composer-text', HTMLTextAreaElement);
const status = () => field(container, '.matrix-status', HTMLParagraphElement);
const profileList = () => field(container, 'select[aria-label="Research profile"]', HTMLSelectElement);

async function open(action: Action, commission: boolean, context: ExploreContext) {
    showComposer(container, context, action, commission, vi.fn());
    await settle();
}

function bridge(scripts: Scripts = {}) {
    return new FakeBridge({ matrix_profiles: () => PROFILES, ...scripts }, 'refuse');
}

describe('a request for Quill', () => {
    it('copies the composed text and hands the main text to Quill’s room', async () => {
        const writeText = vi.fn(() => Promise.resolve());
        setClipboard(writeText);
        const context = exploreContext({ exploreSource: exploreSource() });
        await open(resultAction('verify-finding'), false, context);

        expect(heading(container)).toBe('Request for Quill');
        expect(mainText().getAttribute('aria-label')).toBe('Request for Quill');
        typeInto(mainText(), 'Edited request');
        press(container, 'Copy request');
        await settle();
        press(container, 'Open Quill’s room');

        expect(writeText).toHaveBeenCalledWith('Edited request');
        expect(status().textContent).toBe('Copied. Paste it into Talk to Quill.');
        expect(context.openRoom).toHaveBeenCalledWith('Edited request');
    });

    it('selects the text for manual copying when the clipboard refuses', async () => {
        setClipboard(() => Promise.reject(new Error('denied')));
        await open(sellOne, false, exploreContext());

        press(container, 'Copy request');
        await settle();

        expect(document.activeElement).toBe(mainText());
        expect(status().textContent).toBe('Text selected. Copy it to continue.');
    });

    it('asks for the question before copying when there is a question field, and only then marks it invalid', async () => {
        await open({ label: 'Compare', objective: 'O.', plan: 'parallel-evidence' }, true, exploreContext());
        const question = labelledControl(container, 'What are you trying to find out?', HTMLInputElement);
        const state = () => [question.matches(':invalid'), question.getAttribute('aria-invalid')];
        expect([...state(), question.getAttribute('aria-required')]).toEqual([false, null, 'true']);

        press(container, 'Copy objective');

        expect(status().textContent).toBe('Enter a question to explore.');
        expect(document.activeElement).toBe(question);
        expect(state()).toEqual([false, 'true']);
        question.value = 'Why?';
        question.dispatchEvent(new Event('input'));
        expect(state()).toEqual([false, null]);
    });
});

describe('a follow-up from a result', () => {
    const source = exploreSource();
    const sibling = execution({ id: 'exec-2', sessionId: 'space-2', turnId: 'turn-7', title: '' });
    const otherProfile = execution({ id: 'exec-3', accountId: 'acct-2' });
    const own = { id: 'f1', claim: 'Own claim', evidence: 'Own evidence', limits: '' };
    const foreign = { id: 'f2', claim: 'Sibling claim', evidence: 'Sibling evidence', limits: 'Small' };

    function storeFindings(): void {
        localStorage.setItem(findingsKey(source) ?? '', JSON.stringify([own]));
        localStorage.setItem(findingsKey(sibling) ?? '', JSON.stringify([foreign]));
        localStorage.setItem(findingsKey(otherProfile) ?? '', JSON.stringify([foreign]));
    }

    async function openFollowUp(
        fake = bridge({ save_matrix_draft: () => ({ id: 'x', accountId: 'acct-1', version: 1 }) }),
    ) {
        storeFindings();
        const context = exploreContext({
            exploreSource: source,
            executions: [source, sibling, otherProfile],
            invoke: fake.invoke,
        });
        await open(resultAction('next-commission'), true, context);
        typeInto(labelledControl(container, 'What will you investigate next?', HTMLInputElement), 'Does it scale?');
        return fake;
    }

    const check = (label: string) => {
        labelledControl(container, label, HTMLInputElement).click();
    };

    it('offers only findings of the same profile’s other results, and only in a new investigation', async () => {
        await openFollowUp();
        const others = field(container, 'details:not(.exploration-source):not(.plan-editor)', HTMLDetailsElement);
        const mode = labelledControl(container, 'How should this run?', HTMLSelectElement);

        expect(others.hidden).toBe(true);
        expect(field(container, '.plan-editor', HTMLElement).hidden).toBe(true);
        expect(field(container, '.investigation-mode-help', HTMLElement).textContent).toBe(
            'Keep the research profile and execution configuration from this turn.',
        );
        choose(mode, 'new');

        expect(others.hidden).toBe(false);
        expect(field(container, '.plan-editor', HTMLElement).hidden).toBe(false);
        expect(Array.from(others.querySelectorAll('legend'), (legend) => legend.textContent)).toEqual([
            'Lumetra · turn-7',
        ]);
    });

    it('continuing saves the turn as the source, without other results’ findings checked before switching', async () => {
        const fake = await openFollowUp();
        const mode = labelledControl(container, 'How should this run?', HTMLSelectElement);
        choose(mode, 'new');
        check('Own claim · Evidence: Own evidence');
        check('Sibling claim · Evidence: Sibling evidence · Limits: Small');
        choose(mode, 'continue');

        press(container, 'Save commission draft');
        await settle();

        const save = fake.calls.find((call) => call.command === 'save_matrix_draft');
        expect(save?.args).toMatchObject({
            plan: null,
            sourceId: 'exec-1',
            title: 'Does it scale?',
            accountId: 'acct-1',
        });
        expect(save?.args.body).toContain('Own claim');
        expect(save?.args.body).not.toContain('Sibling claim');
        expect(String(save?.args.body).endsWith('Ask for missing evidence before drawing conclusions.')).toBe(true);
    });

    it('a new investigation saves its plan, no source, and the findings of other results', async () => {
        const fake = await openFollowUp();
        choose(labelledControl(container, 'How should this run?', HTMLSelectElement), 'new');
        check('Sibling claim · Evidence: Sibling evidence · Limits: Small');

        press(container, 'Save commission draft');
        await settle();

        const save = fake.calls.find((call) => call.command === 'save_matrix_draft');
        expect(save?.args).toMatchObject({
            sourceId: null,
            plan: { stages: ['evidence', 'options', 'make', 'verify', 'return'], parallelEvidence: true },
        });
        expect(save?.args.body).toContain('Sibling claim');
    });

    it('lists only the result’s own profile, chosen and fixed', async () => {
        await openFollowUp();

        expect(Array.from(profileList().options, (option) => option.value)).toEqual(['', 'acct-1']);
        expect(profileList().value).toBe('acct-1');
        expect(profileList().disabled).toBe(true);
    });
});

describe('saving a commission draft', () => {
    async function openCatalogueCommission(scripts: Scripts) {
        const fake = bridge(scripts);
        await open(sellOne, true, exploreContext({ invoke: fake.invoke }));
        choose(profileList(), 'acct-2');
        return fake;
    }

    it('stores the draft identity before the save is answered, and the last draft once confirmed', async () => {
        const answer = new Deferred<unknown>();
        const fake = await openCatalogueCommission({ save_matrix_draft: () => answer.promise });

        press(container, 'Save commission draft');
        await settle();

        const args = fake.calls.find((call) => call.command === 'save_matrix_draft')?.args ?? {};
        const pending: unknown = JSON.parse(localStorage.getItem(DRAFT_KEY) ?? 'null');
        expect(pending).toEqual({ id: args.requestId, accountId: 'acct-2', title: 'Find one thing I can sell' });
        expect(args.requestId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
        expect(args).toMatchObject({ plan: null, sourceId: null });
        expect(button(container, 'Save commission draft').disabled).toBe(true);

        answer.resolve({ id: args.requestId, accountId: 'acct-2', version: 3 });
        await settle();

        expect(localStorage.getItem(DRAFT_KEY)).toBeNull();
        expect(JSON.parse(localStorage.getItem(LAST_DRAFT_KEY) ?? 'null')).toEqual({
            id: args.requestId,
            accountId: 'acct-2',
            version: 3,
            title: 'Find one thing I can sell',
        });
        expect(status().textContent).toBe('Saved in Lumetra Workbench. Nothing has been sent.');
        expect(buttonLabels(container)).toContain('Open draft in Workbench');
        expect(button(container, 'Save commission draft').disabled).toBe(true);
    });

    it('settles the stored identity even when the composer was left before the answer came', async () => {
        const answer = new Deferred<unknown>();
        const fake = await openCatalogueCommission({ save_matrix_draft: () => answer.promise });
        press(container, 'Save commission draft');
        await settle();
        const requestId = fake.calls.at(-1)?.args.requestId;

        container.replaceChildren();
        answer.resolve({ id: requestId, accountId: 'acct-2', version: 1 });
        await settle();

        expect(localStorage.getItem(DRAFT_KEY)).toBeNull();
        expect(localStorage.getItem(LAST_DRAFT_KEY)).toContain(String(requestId));
        expect(container.childElementCount).toBe(0);
    });

    it('after a lost answer blocks further saves until the original draft is found', async () => {
        const fake = await openCatalogueCommission({
            save_matrix_draft: () => failure('Draft delivery is unconfirmed. Check the original request.'),
            open_reviewed_draft: () => null,
        });
        press(container, 'Save commission draft');
        await settle();

        expect(status().textContent).toBe('Save is unconfirmed. Open this exact request before trying again.');
        const pending = localStorage.getItem(DRAFT_KEY);
        expect(pending).not.toBeNull();

        await open(sellOne, true, exploreContext({ invoke: fake.invoke }));
        expect(container.querySelector('select[aria-label="Research profile"]')).toBeNull();
        expect(buttonLabels(container)).not.toContain('Save commission draft');
        press(container, 'Find the original draft');
        await settle();

        expect(fake.calls.find((call) => call.command === 'open_reviewed_draft')).toEqual({
            command: 'open_reviewed_draft',
            args: { requestId: (JSON.parse(pending ?? '{}') as { id: string }).id, accountId: 'acct-2', version: null },
        });
        expect(localStorage.getItem(DRAFT_KEY)).toBeNull();
        expect(localStorage.getItem(LAST_DRAFT_KEY)).toBe(pending);
        // Found: the same composer says so and may save again, without being opened anew.
        expect(status().textContent).toBe('Saved in Lumetra Workbench. Nothing has been sent.');
        expect(buttonLabels(container)).toContain('Save commission draft');
    });

    it.each([
        ['The original draft is not available on this profile.', 'Discard this unconfirmed save', false],
        ['The draft identity is incomplete.', 'Discard this unconfirmed save', false],
        ['This request is already past draft review. Open its result from Lumetras.', 'Keep it as my last draft', true],
    ])('when the service answers %j, the user can end the wait: %s', async (message, label, kept) => {
        const pending = JSON.stringify({ id: DRAFT_ID, accountId: 'acct-2', title: 'Earlier draft' });
        localStorage.setItem(DRAFT_KEY, pending);
        const fake = bridge({
            open_reviewed_draft: () => failure(message),
            save_matrix_draft: (args) => ({ id: args.requestId, accountId: 'acct-2', version: 1 }),
        });
        await open(sellOne, true, exploreContext({ invoke: fake.invoke }));
        press(container, 'Find the original draft');
        await settle();
        expect(status().textContent).toBe(message);

        press(container, label);
        await settle();

        expect(status().textContent).toBe(
            kept
                ? 'Kept as your last draft. You can save a new draft.'
                : 'Discarded the unconfirmed save. You can save a new draft.',
        );
        expect(localStorage.getItem(DRAFT_KEY)).toBeNull();
        expect(localStorage.getItem(LAST_DRAFT_KEY)).toBe(kept ? pending : null);
        expect(buttonLabels(container)).not.toContain('Find the original draft');
        choose(profileList(), 'acct-2');
        press(container, 'Save commission draft');
        await settle();
        expect(fake.calls.filter((call) => call.command === 'save_matrix_draft')).toHaveLength(1);
    });

    it('offers no way around a draft that may still be found', async () => {
        localStorage.setItem(DRAFT_KEY, JSON.stringify({ id: DRAFT_ID, accountId: 'acct-2', title: 'Earlier' }));
        const fake = bridge({ open_reviewed_draft: () => failure('Could not read the original draft.') });
        await open(sellOne, true, exploreContext({ invoke: fake.invoke }));
        press(container, 'Find the original draft');
        await settle();

        expect(status().textContent).toBe('Could not read the original draft.');
        expect(buttonLabels(container)).not.toContain('Discard this unconfirmed save');
        expect(buttonLabels(container)).not.toContain('Keep it as my last draft');
        expect(localStorage.getItem(DRAFT_KEY)).not.toBeNull();
    });

    it.each([
        [
            'a result whose profile is not among them',
            PROFILES,
            'acct-9',
            'This result’s research profile is not among your research profiles. Copy the objective to continue manually.',
        ],
        [
            'no profile at all',
            [],
            undefined,
            'No research profile is available. Copy the objective to continue manually.',
        ],
    ])('says why there is no Save for %s', async (_name, profiles, accountId, shown) => {
        const fake = new FakeBridge({ matrix_profiles: () => profiles }, 'refuse');
        const context =
            accountId === undefined
                ? exploreContext({ invoke: fake.invoke })
                : exploreContext({ invoke: fake.invoke, exploreSource: exploreSource({ accountId }) });
        await open(accountId === undefined ? sellOne : resultAction('extract-findings'), true, context);

        expect(status().textContent).toBe(shown);
        expect(buttonLabels(container)).not.toContain('Save commission draft');
    });

    it.each([
        [50_000, true],
        [50_001, false],
    ])('a body of %i code points is sent: %s', async (length, sent) => {
        const fake = await openCatalogueCommission({ save_matrix_draft: () => ({ id: 'x', accountId: 'acct-2' }) });
        // Characters outside the basic plane count once each.
        typeInto(mainText(), '😀'.repeat(length));

        press(container, 'Save commission draft');
        await settle();

        expect(fake.calls.some((call) => call.command === 'save_matrix_draft')).toBe(sent);
        if (!sent) {
            expect(status().textContent).toBe('Shorten the objective or select fewer findings to fit this draft.');
            expect(localStorage.getItem(DRAFT_KEY)).toBeNull();
        }
    });

    it('sends nothing when the identity cannot be stored', async () => {
        const fake = await openCatalogueCommission({});
        failStorageWrites();

        press(container, 'Save commission draft');
        await settle();

        expect(status().textContent).toBe('Could not retain the draft identity. Nothing was sent.');
        expect(fake.calls.map((call) => call.command)).toEqual(['matrix_profiles']);
        expect(button(container, 'Save commission draft').disabled).toBe(false);
    });

    it('refuses an applied plan without stages', async () => {
        const fake = await openCatalogueCommission({});
        container.querySelectorAll<HTMLInputElement>('.stage-list input[type=checkbox]').forEach((box) => {
            box.click();
        });
        labelledControl(container, 'Apply this plan to the draft', HTMLInputElement).click();

        press(container, 'Save commission draft');
        await settle();

        expect(status().textContent).toBe('Error: Choose at least one stage.');
        expect(fake.calls.map((call) => call.command)).toEqual(['matrix_profiles']);
    });

    it('keeps the save disabled while the profile or the main text is missing', async () => {
        const fake = bridge();
        await open(sellOne, true, exploreContext({ invoke: fake.invoke }));
        const save = button(container, 'Save commission draft');

        expect(save.disabled).toBe(true);
        choose(profileList(), 'acct-1');
        expect(save.disabled).toBe(false);
        typeInto(mainText(), '   ');
        expect(save.disabled).toBe(true);
    });

    it('offers no saving for a result without a research profile', async () => {
        const fake = bridge();
        const source = exploreSource({ accountId: null });
        await open(
            resultAction('extract-findings'),
            true,
            exploreContext({ exploreSource: source, invoke: fake.invoke }),
        );

        expect(status().textContent).toBe(
            'This result has no research profile. Copy the objective to continue manually.',
        );
        expect(fake.calls).toEqual([]);
        expect(mainText().value).toContain('session space-1, turn turn-1. Ask for missing evidence');
    });
});
