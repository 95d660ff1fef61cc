// The server picker: a shortlist of current Vast offers for the Governor build.

import { announce, statusRegion } from '../announce';
import type { Invoke } from '../commands';
import { listOf } from '../service-value';
import { ResultLine, button, el, labelled, markInvalid, runBusy, type ViewStatus } from '../dom';
import { asObject, asText, priceText } from './model';

interface GpuChoice {
    readonly value: string;
    readonly label: string;
    readonly minDisk: string;
    readonly disk: string;
}

const GPUS: readonly GpuChoice[] = [
    { value: 'pro6000', label: 'RTX PRO 6000 Blackwell', minDisk: '100', disk: '150' },
    { value: 'rtx5090', label: 'RTX 5090 · 32 GB VRAM', minDisk: '50', disk: '50' },
];
const MAX_DISK = 500;
const QUALIFICATION_NOTE = 'The 32 GB Governor build is awaiting qualification.';

export function diskRefusal(min: string): string {
    return `Enter ${min}–${String(MAX_DISK)} GB of disk and an optional positive hourly limit.`;
}

/** The disk size and hourly limit to search with, or a refusal for fields out of range. */
export function readSearchFields(
    diskText: string,
    limitText: string,
    min: number,
): { diskGb: number; hourlyLimit: number | null } {
    const disk = diskText.trim();
    const diskGb = Number(disk);
    const limit = limitText.trim();
    const hourlyLimit = limit === '' ? null : Number(limit);
    const faults = searchFieldFaults(diskText, limitText, min);
    if (faults.disk || faults.limit) throw new Error(diskRefusal(String(min)));
    return { diskGb, hourlyLimit };
}

/** Which of the search fields is out of range. */
export function searchFieldFaults(diskText: string, limitText: string, min: number): { disk: boolean; limit: boolean } {
    const disk = diskText.trim();
    const diskGb = Number(disk);
    const limit = limitText.trim();
    const hourlyLimit = limit === '' ? null : Number(limit);
    return {
        disk: !(disk !== '' && Number.isInteger(diskGb) && diskGb >= min && diskGb <= MAX_DISK),
        limit: !(hourlyLimit === null || (Number.isFinite(hourlyLimit) && hourlyLimit > 0)),
    };
}

function numberField(attrs: Record<string, string>): HTMLInputElement {
    return el('input', { attrs: { type: 'number', autocomplete: 'off', ...attrs } });
}

export function buildPicker(invoke: Invoke, status: ViewStatus): HTMLElement {
    const gpu = el(
        'select',
        { attrs: { autocomplete: 'off' } },
        ...GPUS.map((choice) => el('option', { attrs: { value: choice.value }, text: choice.label })),
    );
    const note = el('p', { className: 'governor-note', text: QUALIFICATION_NOTE });
    note.hidden = true;
    const disk = numberField({ min: '100', max: String(MAX_DISK), placeholder: '150' });
    disk.value = '150';
    const limit = numberField({ min: '0', step: 'any', placeholder: 'Any price' });
    const pickerStatus = statusRegion('picker-status');
    const results = el('div', { className: 'matrix-grid vast-picks' });
    // Moves on every search and every edit, so an answer for other fields is never shown.
    let searches = 0;

    const invalidate = (): void => {
        searches++;
        results.replaceChildren();
        announce(pickerStatus, '');
    };
    gpu.addEventListener('change', () => {
        const choice = GPUS.find((entry) => entry.value === gpu.value) ?? GPUS[0];
        if (choice !== undefined) {
            disk.min = choice.minDisk;
            disk.value = choice.disk;
            disk.placeholder = choice.disk;
        }
        note.hidden = gpu.value !== 'rtx5090';
        invalidate();
    });
    disk.addEventListener('input', () => {
        invalidate();
    });
    limit.addEventListener('input', () => {
        invalidate();
    });

    const search = async (): Promise<void> => {
        const faults = searchFieldFaults(disk.value, limit.value, Number(disk.min));
        markInvalid(disk, findResult, faults.disk);
        markInvalid(limit, findResult, faults.limit);
        const { diskGb, hourlyLimit } = readSearchFields(disk.value, limit.value, Number(disk.min));
        const mine = ++searches;
        results.replaceChildren();
        announce(pickerStatus, 'Reading current Vast offers…');
        let answer: unknown;
        try {
            answer = await invoke('vast_shortlist', { gpu: gpu.value, diskGb, hourlyLimit });
        } catch (reason) {
            if (mine === searches) announce(pickerStatus, '');
            throw reason;
        }
        if (mine !== searches) return;
        const { matches, picks } = asObject(answer);
        announce(
            pickerStatus,
            typeof matches === 'number' && matches !== 0
                ? `${String(matches)} matching offers checked at ${new Date().toLocaleTimeString()}.`
                : 'No current offers meet these limits.',
        );
        results.replaceChildren(...listOf(picks).map((pick) => pickCard(pick, status)));
    };
    // A refused search is said under its button and tied to the field it is about.
    const findResult = new ResultLine();
    const find = button('Find Governor servers', () => void runBusy(find, findResult, search));

    return el(
        'section',
        { className: 'governor-picker', attrs: { 'aria-label': 'Pick a Governor server' } },
        el('h2', { text: 'Pick a Governor server' }),
        el('p', { text: 'Single GPU in the US · up to $10/TB each way · CUDA 13.2 or newer' }),
        labelled('Governor rental GPU', gpu, 'governor-field'),
        note,
        labelled('Container disk (GB)', disk, 'governor-field'),
        labelled('Hourly limit (USD, optional)', limit, 'governor-field'),
        find,
        findResult.element,
        pickerStatus,
        results,
    );
}

function money(value: unknown): string {
    return typeof value === 'number' ? value.toFixed(2) : asText(value);
}

function pickCard(pick: unknown, status: ViewStatus): HTMLElement {
    const { labels, offer } = asObject(pick);
    const { id, hourly, location, gpu, cpu, downloadPerTB, uploadPerTB, download } = asObject(offer);
    const offerId = asText(id);
    const idField = el('input', {
        attrs: { type: 'text', readonly: '', autocomplete: 'off', 'aria-label': 'Vast offer ID' },
    });
    idField.value = offerId;
    const copied = new ResultLine();
    const copy = button(
        'Copy offer ID',
        () =>
            void runBusy(copy, status, async () => {
                try {
                    await navigator.clipboard.writeText(offerId);
                    copied.set(`Copied Vast offer ${offerId}.`);
                } catch {
                    idField.focus();
                    idField.select();
                }
            }),
    );
    const card = el(
        'article',
        { className: 'vast-pick' },
        el('h3', { text: listOf(labels).map(asText).join(' · ') }),
        el('p', { className: 'vast-price', text: typeof hourly === 'number' ? priceText(hourly) : '' }),
        el('p', { text: `${asText(location)} · ${asText(gpu)}` }),
        el('p', { text: asText(cpu) }),
        el('p', { text: `$${money(downloadPerTB)}/TB in · $${money(uploadPerTB)}/TB out` }),
    );
    if (typeof download === 'number') {
        card.append(el('p', { text: `${String(Math.round(download))} MB/s download` }));
    }
    card.append(idField, el('div', { className: 'action-group' }, copy, copied.element));
    return card;
}
