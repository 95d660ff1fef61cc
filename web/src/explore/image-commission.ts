// The image commission: describe, review the exact request with the service, send it by its review
// digest, then follow the run and open its images.
import { failureText } from '../bridge';
import type { ArgsOf, ImageOperation, Invoke } from '../commands';
import { button, el, labelled, savedLine } from '../dom';
import { isRequestId, newRequestId } from '../request-id';
import { BACK_LABEL, card, focusWithin, pageHeading, statusLine } from './page';
import { readText, writeText } from '../device-storage';
import { isRecord } from '../service-value';
import { LAST_IMAGE_RUN_KEY } from './storage';

export const IMAGE_COMMAND = 'image_commission';
export const IMAGE_SCHEMA = 'lumetra.image-commission/1';
export const MAX_REFERENCE_BYTES = 5_242_880;
const MAX_PROMPT = 4000;
const REFERENCE_TYPES = ['image/png', 'image/jpeg'];
const PNG_TYPE = 'image/png';
const BASE64_PATTERN = /^[A-Za-z0-9+/]*={0,2}$/;
const PNG_SOURCE_PREFIX = `data:${PNG_TYPE};base64,`;
/** Saves an opened image into the Downloads folder under its name, never replacing a file. */
export const SAVE_IMAGE_COMMAND = 'save_image';

/** A running run is checked again by itself: first after 3 s, then twice as long each time, at most 30 s. */
export const FIRST_RUN_CHECK_MS = 3000;
export const LONGEST_RUN_CHECK_MS = 30_000;

/** Runs `task` after `ms` milliseconds; the returned function cancels it. */
export type Schedule = (task: () => void, ms: number) => () => void;

const timerSchedule: Schedule = (task, ms) => {
    const timer = setTimeout(task, ms);
    return () => {
        clearTimeout(timer);
    };
};

export const IMAGE_TEXTS = {
    disconnected: 'Connect Lumetra to prepare an image commission.',
    checking: 'Checking image commission availability…',
    unavailable: 'Image commissions are unavailable on this Lumetra connection.',
    awaitingProvider: 'Image generation is awaiting provider setup.',
    preparing: 'Preparing exact review…',
    badAttachment: 'Attach a PNG or JPEG of at most 5 MB.',
    unreadable: 'The attached image could not be read.',
    notVerified: 'The image review could not be verified.',
    runNotStored: 'Could not retain the run identity. Nothing was sent.',
    submitting: 'Submitting the reviewed request…',
    checkingRun: 'Checking exact run…',
    noBytes: 'Image bytes unavailable.',
    stateUnavailable: 'The image commission state is unavailable.',
} as const;

const RUN_STATE_TEXTS = new Map([
    ['completed', 'Images are ready for your review.'],
    ['partial', 'Some images are available.'],
    ['running', 'OpenAI is generating the images.'],
    ['reviewed', 'This request is reviewed and has no recorded submission.'],
    ['unconfirmed', 'Submission is unconfirmed. Check this same run before preparing another.'],
    ['failed', 'No images were captured for this run.'],
]);

const SIZES = [
    { value: '1024x1024', text: 'Square' },
    { value: '1536x1024', text: 'Landscape' },
    { value: '1024x1536', text: 'Portrait' },
];
const QUALITIES = [
    { value: 'low', text: 'Low' },
    { value: 'medium', text: 'Medium' },
    { value: 'high', text: 'High' },
];
const COUNTS = [1, 2, 3].map((count) => ({ value: String(count), text: String(count) }));

interface ImageValues {
    /** As typed; trimmed when sent. */
    prompt: string;
    size: string;
    quality: string;
    count: number;
}

const DEFAULT_VALUES: ImageValues = { prompt: '', size: '1024x1024', quality: 'medium', count: 1 };

type ReferenceBody = { runId: string; artifactId: string } | { mimeType: string; base64: string };

/** An image the request starts from: an attached file or an image of an earlier run. */
interface Reference {
    label: string;
    body: ReferenceBody;
}

interface Artifact {
    id: string;
    label: string;
}

/** The review line: model, size, quality and the number of images. */
export function reviewLine(model: string, values: ImageValues): string {
    const images = values.count === 1 ? 'image' : 'images';
    return `${model} · ${values.size} · ${values.quality} quality · ${String(values.count)} ${images}`;
}

export function estimateLine(estimate: number | null): string {
    const cost =
        estimate === null ? 'Output cost estimate unavailable' : `Estimated image output: $${String(estimate)} USD`;
    return `${cost}. Prompt and reference-image charges may apply.`;
}

/** Null when the file may be attached; the message otherwise. */
export function attachmentProblem(file: Pick<File, 'type' | 'size'>): string | null {
    return REFERENCE_TYPES.includes(file.type) && file.size <= MAX_REFERENCE_BYTES ? null : IMAGE_TEXTS.badAttachment;
}

function readBase64(file: File): Promise<string> {
    return new Promise((resolve, reject) => {
        const reader = new FileReader();
        reader.addEventListener('load', () => {
            const url = reader.result;
            const comma = typeof url === 'string' ? url.indexOf(',') : -1;
            if (typeof url === 'string' && comma >= 0) resolve(url.slice(comma + 1));
            else reject(new Error(IMAGE_TEXTS.unreadable));
        });
        reader.addEventListener('error', () => {
            reject(new Error(IMAGE_TEXTS.unreadable));
        });
        reader.readAsDataURL(file);
    });
}

function choiceList(options: readonly { value: string; text: string }[], selected: string): HTMLSelectElement {
    const list = el(
        'select',
        {},
        ...options.map((option) => el('option', { attrs: { value: option.value }, text: option.text })),
    );
    list.value = selected;
    return list;
}

function toArtifacts(value: unknown): Artifact[] {
    if (!Array.isArray(value)) return [];
    return (value as unknown[]).flatMap((entry) =>
        isRecord(entry) && typeof entry.id === 'string' && typeof entry.label === 'string'
            ? [{ id: entry.id, label: entry.label }]
            : [],
    );
}

function storedRun(): string | undefined {
    const stored = readText(LAST_IMAGE_RUN_KEY);
    return isRequestId(stored) ? stored : undefined;
}

/**
 * Draws the view into the Explore container; `back` returns to the Explore home page. A running run is checked
 * again through `schedule` while the view is shown.
 */
export function showImageCommission(
    container: HTMLElement,
    connected: boolean,
    invoke: Invoke,
    back: () => void,
    schedule: Schedule = timerSchedule,
): void {
    const section = el('section', { className: 'image-commission' });
    const status = statusLine();
    const heading = pageHeading('h1', 'Image Commission');
    const hadFocus = focusWithin(container);
    container.replaceChildren(card(BACK_LABEL, undefined, back), heading, section, status);
    if (hadFocus) heading.focus();
    if (!connected) {
        status.textContent = IMAGE_TEXTS.disconnected;
        return;
    }
    status.textContent = IMAGE_TEXTS.checking;
    let enabled = false;
    const live = () => section.isConnected;
    /** Shown: still in the page and the Explore container not hidden (another view, or a locked page). */
    const shown = () => live() && !container.hidden;
    const call = (operation: ImageOperation, args: Omit<ArgsOf<'image_commission'>, 'operation'> = {}) =>
        invoke(IMAGE_COMMAND, { operation, ...args });
    /** Images opened in this view, by run and artifact, so a redraw of the run page keeps them open. */
    const opened = new Map<string, string>();
    let cancelCheck: (() => void) | undefined;
    let shownRun = '';

    function stopChecking(): void {
        cancelCheck?.();
        cancelCheck = undefined;
    }

    // Leaving the view (another page, another view, a lock) releases the pending check at once.
    const leaving = new MutationObserver(() => {
        if (shown()) return;
        stopChecking();
        if (!live()) leaving.disconnect();
    });
    leaving.observe(container, { childList: true, attributes: true, attributeFilter: ['hidden'] });

    /**
     * Replaces the section's content. When the keyboard was in it, it goes to the control of the same name on
     * the new content, else to `target`.
     */
    function redraw(target: HTMLElement | undefined, ...children: HTMLElement[]): void {
        const active = document.activeElement;
        // A pressed button that was disabled while its answer came may have dropped the keyboard to the body.
        const had = focusWithin(section) || active === null || active === document.body;
        const name = active instanceof HTMLButtonElement ? active.textContent : undefined;
        section.replaceChildren(...children);
        if (!had) return;
        const same = Array.from(section.querySelectorAll('button')).find(
            (button) => name !== undefined && button.textContent === name && !button.disabled,
        );
        (same ?? target)?.focus();
    }

    function showForm(reference: Reference | null, values: ImageValues): void {
        status.textContent = enabled ? '' : IMAGE_TEXTS.awaitingProvider;
        const prompt = el('textarea', { attrs: { rows: '5', maxlength: String(MAX_PROMPT) } });
        prompt.value = values.prompt;
        const size = choiceList(SIZES, values.size);
        const quality = choiceList(QUALITIES, values.quality);
        const count = choiceList(COUNTS, String(values.count));
        const current = (): ImageValues => ({
            prompt: prompt.value,
            size: size.value,
            quality: quality.value,
            count: Number(count.value),
        });
        let file: HTMLInputElement | undefined;
        const referencePart: HTMLElement[] = [];
        if (reference === null) {
            file = el('input', { attrs: { type: 'file', accept: 'image/png,image/jpeg' } });
            referencePart.push(labelled('Reference image (optional)', file, 'matrix-field'));
        } else {
            referencePart.push(
                el('p', { text: `Editing ${reference.label}` }),
                button('Remove reference', () => {
                    showForm(null, current());
                }),
            );
        }
        const review = button('Review image commission');
        const updateReview = () => {
            review.disabled = !enabled || prompt.value.trim() === '';
        };
        prompt.addEventListener('input', () => {
            updateReview();
        });
        updateReview();
        review.addEventListener('click', () => {
            review.disabled = true;
            void prepareReview(reference, file?.files?.[0], current()).catch((reason: unknown) => {
                if (!live()) return;
                status.textContent = failureText(reason);
                updateReview();
            });
        });
        stopChecking();
        shownRun = '';
        redraw(
            prompt,
            labelled(reference === null ? 'Describe the image' : 'What should change?', prompt, 'matrix-field'),
            ...referencePart,
            el(
                'div',
                { className: 'image-settings' },
                labelled('Shape', size, 'matrix-field'),
                labelled('Quality', quality, 'matrix-field'),
                labelled('Images', count, 'matrix-field'),
            ),
            review,
        );
        const last = storedRun();
        if (last !== undefined) {
            section.append(
                button('Open last image commission', () => {
                    checkRun(last);
                }),
            );
        }
    }

    async function prepareReview(edited: Reference | null, chosen: File | undefined, values: ImageValues) {
        let reference = edited;
        const requestId = newRequestId();
        status.textContent = IMAGE_TEXTS.preparing;
        if (reference === null && chosen !== undefined) {
            const problem = attachmentProblem(chosen);
            if (problem !== null) throw new Error(problem);
            const base64 = await readBase64(chosen);
            reference = { label: chosen.name, body: { mimeType: chosen.type, base64 } };
        }
        if (!live()) return;
        const body: Record<string, unknown> = {
            prompt: values.prompt.trim(),
            size: values.size,
            quality: values.quality,
            count: values.count,
        };
        if (reference !== null) body.reference = reference.body;
        const answer = await call('review', { requestId, body });
        if (!live()) return;
        if (!isRecord(answer) || answer.requestId !== requestId || answer.state !== 'reviewed') {
            throw new Error(IMAGE_TEXTS.notVerified);
        }
        showReview(answer, requestId, reference, values);
    }

    function showReview(
        answer: Record<string, unknown>,
        requestId: string,
        reference: Reference | null,
        values: ImageValues,
    ): void {
        status.textContent = '';
        const { model, estimatedOutputUsd, digest } = answer;
        const estimate =
            typeof estimatedOutputUsd === 'number' && Number.isFinite(estimatedOutputUsd) ? estimatedOutputUsd : null;
        const send = button('Send image commission');
        send.disabled = estimate === null;
        send.addEventListener('click', () => {
            send.disabled = true;
            // Stored before sending, so a lost answer is looked up by this identity rather than sent again.
            if (!writeText(LAST_IMAGE_RUN_KEY, requestId)) {
                status.textContent = IMAGE_TEXTS.runNotStored;
                send.disabled = false;
                return;
            }
            const sending = pageHeading('h2', 'Image commission');
            redraw(sending, sending);
            status.textContent = IMAGE_TEXTS.submitting;
            call('send', { requestId, body: { digest } })
                .then((state) => {
                    if (live()) showRun(state, requestId);
                })
                .catch(() => {
                    if (live()) showRun({ state: 'unconfirmed' }, requestId);
                });
        });
        const reviewHeading = pageHeading('h2', 'Review image commission');
        redraw(
            reviewHeading,
            reviewHeading,
            el('p', { text: reviewLine(typeof model === 'string' ? model : '', values) }),
            el('p', { className: 'image-prompt', text: values.prompt.trim() }),
        );
        if (reference !== null) section.append(el('p', { text: `Reference: ${reference.label}` }));
        section.append(
            el('p', { text: estimateLine(estimate) }),
            button('Change settings', () => {
                showForm(reference, values);
            }),
            send,
        );
    }

    function checkRun(requestId: string): void {
        stopChecking();
        status.textContent = IMAGE_TEXTS.checkingRun;
        call('status', { requestId })
            .then((state) => {
                if (live()) showRun(state, requestId);
            })
            .catch((reason: unknown) => {
                if (live()) status.textContent = failureText(reason);
            });
    }

    /** Checks a running run again after `delay`, backing off, for as long as the view is shown. */
    function checkAgain(requestId: string, delay: number): void {
        stopChecking();
        if (!shown()) return;
        const next = Math.min(delay * 2, LONGEST_RUN_CHECK_MS);
        cancelCheck = schedule(() => {
            cancelCheck = undefined;
            if (!shown()) return;
            // Only ever "status" for the same identity: a run is never sent a second time.
            call('status', { requestId })
                .then((state) => {
                    if (live()) showRun(state, requestId, next);
                })
                .catch((reason: unknown) => {
                    if (!live()) return;
                    status.textContent = failureText(reason);
                    checkAgain(requestId, next);
                });
        }, delay);
    }

    function openedImage(requestId: string, artifact: Artifact, source: string): HTMLElement[] {
        const name = `${requestId}-${artifact.id}.png`;
        let saving = false;
        const save = (event: Event): void => {
            // The application saves the file; the window itself never downloads.
            event.preventDefault();
            if (saving) return;
            saving = true;
            invoke(SAVE_IMAGE_COMMAND, { name, base64: source.slice(PNG_SOURCE_PREFIX.length) })
                .then((saved) => {
                    if (live()) status.textContent = savedLine(typeof saved === 'string' ? saved : name);
                })
                .catch((reason: unknown) => {
                    if (live()) status.textContent = failureText(reason);
                })
                .finally(() => {
                    saving = false;
                });
        };
        return [
            el('img', { attrs: { alt: artifact.label, src: source } }),
            el('a', {
                attrs: { href: source, download: name },
                text: 'Download PNG',
                on: {
                    click: save,
                    // A middle click would ask for a new window, which the local window refuses.
                    auxclick: (event) => {
                        if (event.button === 1) save(event);
                    },
                },
            }),
        ];
    }

    function artifactBlock(requestId: string, artifact: Artifact): HTMLElement {
        const openedKey = JSON.stringify([requestId, artifact.id]);
        const open = button(`Open ${artifact.label}`);
        const block = el(
            'div',
            { className: 'image-result' },
            open,
            button('Edit this image', () => {
                const body = { runId: requestId, artifactId: artifact.id };
                showForm({ label: artifact.label, body }, DEFAULT_VALUES);
            }),
        );
        const known = opened.get(openedKey);
        if (known !== undefined) open.replaceWith(...openedImage(requestId, artifact, known));
        open.addEventListener('click', () => {
            open.disabled = true;
            call('artifact', { requestId, artifactId: artifact.id })
                .then((image) => {
                    if (!block.isConnected) return;
                    const base64 = isRecord(image) && image.mimeType === PNG_TYPE ? image.base64 : undefined;
                    if (typeof base64 !== 'string' || !BASE64_PATTERN.test(base64)) {
                        throw new Error(IMAGE_TEXTS.noBytes);
                    }
                    const source = PNG_SOURCE_PREFIX + base64;
                    opened.set(openedKey, source);
                    open.replaceWith(...openedImage(requestId, artifact, source));
                })
                .catch((reason: unknown) => {
                    if (!block.isConnected) return;
                    status.textContent = failureText(reason);
                    open.disabled = false;
                });
        });
        return block;
    }

    /** Shows a run state; `delay` is the wait before the next check of a running run. */
    function showRun(result: unknown, requestId: string, delay = FIRST_RUN_CHECK_MS): void {
        const state = isRecord(result) && typeof result.state === 'string' ? result.state : '';
        status.textContent = RUN_STATE_TEXTS.get(state) ?? IMAGE_TEXTS.stateUnavailable;
        const artifacts = isRecord(result) ? toArtifacts(result.artifacts) : [];
        if (state === 'running') checkAgain(requestId, delay);
        else stopChecking();
        // A check that changed nothing leaves the page (and the keyboard) alone.
        const drawn = JSON.stringify([requestId, state, artifacts]);
        if (drawn === shownRun && section.querySelector('.image-run-identity') !== null) return;
        shownRun = drawn;
        const runHeading = pageHeading('h2', 'Image commission');
        redraw(
            runHeading,
            runHeading,
            el('p', { className: 'image-run-identity', text: requestId }),
            ...artifacts.map((artifact) => artifactBlock(requestId, artifact)),
            button('Check this run', () => {
                checkRun(requestId);
            }),
            button('New image commission', () => {
                showForm(null, DEFAULT_VALUES);
            }),
        );
    }

    call('options')
        .then((options) => {
            if (!live()) return;
            if (!isRecord(options) || options.schema !== IMAGE_SCHEMA) {
                status.textContent = IMAGE_TEXTS.unavailable;
                return;
            }
            enabled = options.enabled === true;
            showForm(null, DEFAULT_VALUES);
        })
        .catch(() => {
            if (live()) status.textContent = IMAGE_TEXTS.unavailable;
        });
}
