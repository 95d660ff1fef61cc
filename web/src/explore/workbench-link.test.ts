import { beforeEach, describe, expect, it, vi } from 'vitest';
import { failure, FakeBridge } from '../test/fake-bridge';
import type { DraftRecord } from './drafts';
import { DRAFT_KEY, LAST_DRAFT_KEY } from './storage';
import { button, field, press, settle } from '../test/dom';
import { mountContainer, setClipboard } from './test-support';
import { showWorkbenchLink, workbenchAddress } from './workbench-link';

const ID = '0b7c6f1e-2d4a-4c8b-9e3f-5a6b7c8d9e0f';
const saved: DraftRecord = { id: ID, accountId: 'acct-1', title: 'Draft', version: 3 };
const unconfirmed: DraftRecord = { id: ID, accountId: 'acct-1', title: 'Draft' };

let container: HTMLElement;
let status: HTMLParagraphElement;

beforeEach(() => {
    localStorage.clear();
    container = mountContainer();
    status = document.createElement('p');
    container.append(status);
});

describe('workbenchAddress', () => {
    it('names the draft, its profile and, when known, its version as form parameters', () => {
        expect(workbenchAddress(saved, 'https://lumetra.test')).toBe(
            `https://lumetra.test/commissions?requestId=${ID}&accountId=acct-1&version=3`,
        );
        expect(workbenchAddress({ ...unconfirmed, accountId: 'a b&c' }, 'https://lumetra.test')).toBe(
            `https://lumetra.test/commissions?requestId=${ID}&accountId=a+b%26c`,
        );
    });
});

describe('the Workbench link display', () => {
    it.each([
        ['reopened', saved, true, true, 'Open the recorded revision in Workbench.', 'Open draft in Workbench'],
        ['saved', saved, true, false, 'Saved in Lumetra Workbench. Nothing has been sent.', 'Open draft in Workbench'],
        [
            'unconfirmed',
            unconfirmed,
            false,
            false,
            'Save is unconfirmed. Open this exact request before trying again.',
            'Find the original draft',
        ],
    ])('%s', (_, draft, isSaved, reopened, text, openLabel) => {
        showWorkbenchLink(draft, isSaved, status, reopened, new FakeBridge({}, 'refuse').invoke);

        expect(status.textContent).toBe(text);
        expect(button(container, openLabel)).toBeDefined();
        const address = field(container, 'input[aria-label="Saved request address"]', HTMLInputElement);
        expect(address.readOnly).toBe(true);
        expect(address.value).toBe(workbenchAddress(draft));
    });

    it('opens a saved draft at its version and leaves storage alone', async () => {
        const fake = new FakeBridge({ open_reviewed_draft: () => null }, 'refuse');
        localStorage.setItem(LAST_DRAFT_KEY, 'kept');
        showWorkbenchLink(saved, true, status, false, fake.invoke);

        press(container, 'Open draft in Workbench');
        expect(button(container, 'Open draft in Workbench').disabled).toBe(true);
        await settle();

        expect(fake.calls).toEqual([
            { command: 'open_reviewed_draft', args: { requestId: ID, accountId: 'acct-1', version: 3 } },
        ]);
        expect(localStorage.getItem(LAST_DRAFT_KEY)).toBe('kept');
        expect(button(container, 'Open draft in Workbench').disabled).toBe(false);
    });

    it('keeps an unconfirmed draft pending and shows the message when it cannot be found', async () => {
        const fake = new FakeBridge(
            {
                open_reviewed_draft: () => failure('The original draft is not available on this profile.'),
            },
            'refuse',
        );
        localStorage.setItem(DRAFT_KEY, JSON.stringify(unconfirmed));
        showWorkbenchLink(unconfirmed, false, status, false, fake.invoke);

        press(container, 'Find the original draft');
        await settle();

        expect(fake.calls[0]?.args).toEqual({ requestId: ID, accountId: 'acct-1', version: null });
        expect(status.textContent).toBe('The original draft is not available on this profile.');
        expect(localStorage.getItem(DRAFT_KEY)).not.toBeNull();
        expect(localStorage.getItem(LAST_DRAFT_KEY)).toBeNull();
        expect(button(container, 'Find the original draft').disabled).toBe(false);
    });

    it('copies the address, or selects it when the clipboard refuses', async () => {
        const writeText = vi.fn(() => Promise.resolve());
        setClipboard(writeText);
        showWorkbenchLink(saved, true, status, false, new FakeBridge({}, 'refuse').invoke);

        press(container, 'Copy Workbench address');
        await settle();

        expect(writeText).toHaveBeenCalledWith(workbenchAddress(saved));
        expect(status.textContent).toBe('Copied the exact Workbench address.');

        setClipboard(() => failure('denied'));
        press(container, 'Copy Workbench address');
        await settle();

        expect(document.activeElement).toBe(
            field(container, 'input[aria-label="Saved request address"]', HTMLInputElement),
        );
    });

    it('replaces the controls it showed before rather than adding more', () => {
        showWorkbenchLink(unconfirmed, false, status, false, new FakeBridge({}, 'refuse').invoke);
        showWorkbenchLink(saved, true, status, false, new FakeBridge({}, 'refuse').invoke);

        expect(container.querySelectorAll('.workbench-link')).toHaveLength(1);
    });
});
