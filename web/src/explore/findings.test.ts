import { beforeEach, describe, expect, it } from 'vitest';
import { showFindingsForm } from './findings';
import { findingsKey, readFindings, type Finding } from './findings-store';
import { button, buttonLabels, field, labelledControl, press, typeInto } from '../test/dom';
import { execution } from '../test/fixtures';
import { exploreSource, failStorageWrites, heading, mountContainer } from './test-support';

describe('findingsKey', () => {
    it('names the exact result by profile, execution, research space and turn', () => {
        expect(findingsKey(execution())).toBe('lumetra-exploration-findings/1:["acct-1","exec-1","space-1","turn-1"]');
        expect(findingsKey(execution({ id: 'a"b' }))).toBe(
            'lumetra-exploration-findings/1:["acct-1","a\\"b","space-1","turn-1"]',
        );
    });

    it('gives no key to a result without a research profile', () => {
        expect(findingsKey(execution({ accountId: null }))).toBeUndefined();
    });
});

describe('the findings form', () => {
    const source = exploreSource({}, { text: 'Captured text', truncated: true });
    const key = findingsKey(source) ?? '';
    let container: HTMLElement;
    const status = () => field(container, '.matrix-status', HTMLElement).textContent;
    const area = (label: string) => labelledControl(container, label, HTMLTextAreaElement);
    const listed = () =>
        Array.from(container.querySelectorAll('.finding-list > li strong'), (node) => node.textContent);

    function fill(claim: string, evidence: string, limits = ''): void {
        typeInto(area('Finding'), claim);
        typeInto(area('Evidence or locator'), evidence);
        typeInto(area('Limits or uncertainty'), limits);
        field(container, '.finding-form', HTMLFormElement).requestSubmit();
    }

    function store(count: number): Finding[] {
        const findings = Array.from({ length: count }, (_, index) => ({
            id: `id-${String(index)}`,
            claim: `Claim ${String(index)}`,
            evidence: 'E',
            limits: '',
        }));
        localStorage.setItem(key, JSON.stringify(findings));
        return findings;
    }

    beforeEach(() => {
        localStorage.clear();
        container = mountContainer();
    });

    it('keeps a trimmed finding under the result’s key and lists it', () => {
        showFindingsForm(container, source, () => undefined);

        expect(heading(container)).toBe('Findings from this result');
        expect(container.querySelector('.exploration-source summary')?.textContent).toBe('Captured reply excerpt');
        fill('  Cells last 900 cycles ', ' Table 3 ', '  ');

        const [kept] = readFindings(key);
        expect(kept).toMatchObject({ claim: 'Cells last 900 cycles', evidence: 'Table 3', limits: '' });
        expect(kept?.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
        expect(listed()).toEqual(['Cells last 900 cycles']);
        expect(container.querySelector('.finding-list li')?.textContent).not.toContain('Limits:');
        expect(status()).toBe('Finding kept on this device.');
        expect(area('Finding').value).toBe('');
    });

    it('asks for both the finding and its evidence', () => {
        showFindingsForm(container, source, () => undefined);

        fill('A claim', '   ');

        expect(status()).toBe('Enter a finding and its evidence.');
        expect(localStorage.getItem(key)).toBeNull();
    });

    it('refuses an eleventh finding but lets one of ten be edited in place', () => {
        store(10);
        showFindingsForm(container, source, () => undefined);

        fill('Eleventh', 'E');
        expect(status()).toBe('This result can keep up to 10 findings on this device.');
        expect(readFindings(key)).toHaveLength(10);

        const third = container.querySelectorAll('.finding-list > li')[2];
        if (third === undefined) throw new Error('no third finding');
        press(third, 'Edit finding');
        expect(buttonLabels(container)).toContain('Save changes');
        expect(button(container, 'Cancel edit').hidden).toBe(false);
        fill('Claim 2, revised', 'E2', 'Only one site');

        const findings = readFindings(key);
        expect(findings).toHaveLength(10);
        expect(findings[2]).toEqual({ id: 'id-2', claim: 'Claim 2, revised', evidence: 'E2', limits: 'Only one site' });
        expect(button(container, 'Cancel edit').hidden).toBe(true);
    });

    it('removes a finding, resetting the form when it was being edited', () => {
        store(2);
        showFindingsForm(container, source, () => undefined);
        const first = container.querySelector('.finding-list > li');
        if (first === null) throw new Error('no finding');

        press(first, 'Edit finding');
        button(first, 'Remove finding').focus();
        press(first, 'Remove finding');

        expect(listed()).toEqual(['Claim 1']);
        // The pressed button is gone with its finding; the keyboard lands in the form.
        expect(document.activeElement).toBe(area('Finding'));
        expect(status()).toBe('Finding removed from this device.');
        expect(area('Finding').value).toBe('');
        expect(buttonLabels(container)).toContain('Keep on this device');
    });

    it('keeps the form filled when the device refuses to store', () => {
        showFindingsForm(container, source, () => undefined);
        failStorageWrites();

        fill('Claim', 'Evidence');

        expect(status()).toBe('Could not save changes on this device.');
        expect(area('Finding').value).toBe('Claim');
        expect(listed()).toEqual([]);
    });
});
