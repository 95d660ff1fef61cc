// The pages of the image commission inside Explore: the form, the review of the exact request, and the run with
// its images. They draw into one section; the run model asks the service.
import { announce } from '../../announce';
import { failureText } from '../../bridge';
import type { Invoke } from '../../commands';
import { ResultLine, button, el, labelled } from '../../dom';
import { DisposableList, whileLive } from '../../lifetime';
import { BACK_LABEL, card, focusWithin, leavePage, pageHeading, statusLine } from '../page';
import {
    type Artifact,
    DEFAULT_VALUES,
    FIRST_RUN_CHECK_MS,
    IMAGE_TEXTS,
    ImageRun,
    type ImageValues,
    type Reference,
    type Review,
    type RunState,
    type Schedule,
    storedRun,
    timerSchedule,
} from './run';

const MAX_PROMPT = 4000;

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

function choiceList(options: readonly { value: string; text: string }[], selected: string): HTMLSelectElement {
    const list = el(
        'select',
        {},
        ...options.map((option) => el('option', { attrs: { value: option.value }, text: option.text })),
    );
    list.value = selected;
    return list;
}

export interface ImageCommissionOptions {
    readonly connected: boolean;
    readonly invoke: Invoke;
    /** Returns to the Explore home page. */
    readonly back: () => void;
    /** How the checks of a running run wait. */
    readonly schedule?: Schedule;
    /** A run to show at once instead of the form. */
    readonly run?: string;
}

/** The image commission, drawn into the Explore container until it is disposed (another page, view or a lock). */
export class ImageCommissionPage {
    readonly #store = new DisposableList();
    /** What the section shows now; answers for what it showed before are dropped. */
    readonly #drawing = new DisposableList();
    readonly #run: ImageRun;
    readonly #invoke: Invoke;
    readonly #section = el('section', { className: 'image-commission' });
    readonly #status = statusLine();
    #enabled = false;
    /** Images opened in this view, by run and artifact, so a redraw of the run page keeps them open. */
    readonly #opened = new Map<string, string>();
    #shownRun = '';

    constructor(container: HTMLElement, options: ImageCommissionOptions) {
        const { signal } = this.#store;
        this.#store.add(() => {
            this.#drawing.dispose();
        });
        this.#invoke = options.invoke;
        this.#run = new ImageRun({ invoke: options.invoke, schedule: options.schedule ?? timerSchedule, signal });
        const heading = pageHeading('h1', 'Image Commission');
        const hadFocus = focusWithin(container);
        leavePage(container);
        container.replaceChildren(card(BACK_LABEL, undefined, options.back), heading, this.#section, this.#status);
        if (hadFocus) heading.focus();
        if (!options.connected) {
            announce(this.#status, IMAGE_TEXTS.disconnected);
            return;
        }
        announce(this.#status, IMAGE_TEXTS.checking);
        this.#run.available().then(
            (enabled) => {
                if (enabled === undefined) {
                    announce(this.#status, IMAGE_TEXTS.unavailable);
                    return;
                }
                this.#enabled = enabled;
                this.#showForm(null, DEFAULT_VALUES);
                if (options.run !== undefined) this.#checkRun(options.run);
            },
            () => {
                announce(this.#status, IMAGE_TEXTS.unavailable);
            },
        );
    }

    /** The page is gone: answers still on their way are dropped and a waiting check is cancelled. */
    dispose(): void {
        this.#store.dispose();
    }

    /**
     * Replaces the section's content. When the keyboard was in it, it goes to the control of the same name on
     * the new content, else to `target`.
     */
    #redraw(target: HTMLElement | undefined, ...children: HTMLElement[]): void {
        const section = this.#section;
        const active = document.activeElement;
        // A pressed button that was disabled while its answer came may have dropped the keyboard to the body.
        const had = focusWithin(section) || active === null || active === document.body;
        const name = active instanceof HTMLButtonElement ? active.textContent : undefined;
        this.#drawing.dispose();
        section.replaceChildren(...children);
        if (!had) return;
        const same = Array.from(section.querySelectorAll('button')).find(
            (candidate) => name !== undefined && candidate.textContent === name && !candidate.disabled,
        );
        (same ?? target)?.focus();
    }

    #showForm(reference: Reference | null, values: ImageValues): void {
        const status = this.#status;
        announce(status, this.#enabled ? '' : IMAGE_TEXTS.awaitingProvider);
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
                    this.#showForm(null, current());
                }),
            );
        }
        const review = button('Review image commission');
        const updateReview = () => {
            review.disabled = !this.#enabled || prompt.value.trim() === '';
        };
        prompt.addEventListener('input', () => {
            updateReview();
        });
        updateReview();
        review.addEventListener('click', () => {
            review.disabled = true;
            announce(status, IMAGE_TEXTS.preparing);
            whileLive(this.#store.signal, this.#run.review(reference, file?.files?.[0], current())).then(
                (reviewed) => {
                    this.#showReview(reviewed);
                },
                (reason: unknown) => {
                    announce(status, failureText(reason), 'failure');
                    updateReview();
                },
            );
        });
        this.#run.stopChecking();
        this.#shownRun = '';
        this.#redraw(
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
            this.#section.append(
                button('Open last image commission', () => {
                    this.#checkRun(last);
                }),
            );
        }
    }

    #showReview(review: Review): void {
        const status = this.#status;
        announce(status, '');
        const send = button('Send image commission');
        send.disabled = review.estimate === null;
        send.addEventListener('click', () => {
            send.disabled = true;
            if (!this.#run.keep(review)) {
                announce(status, IMAGE_TEXTS.runNotStored);
                send.disabled = false;
                return;
            }
            const sending = pageHeading('h2', 'Image commission');
            this.#redraw(sending, sending);
            announce(status, IMAGE_TEXTS.submitting);
            void this.#run.send(review).then((state) => {
                this.#showRun(state);
            });
        });
        const reviewHeading = pageHeading('h2', 'Review image commission');
        this.#redraw(
            reviewHeading,
            reviewHeading,
            el('p', { text: reviewLine(review.model, review.values) }),
            el('p', { className: 'image-prompt', text: review.values.prompt.trim() }),
        );
        if (review.reference !== null) this.#section.append(el('p', { text: `Reference: ${review.reference.label}` }));
        this.#section.append(
            el('p', { text: estimateLine(review.estimate) }),
            button('Change settings', () => {
                this.#showForm(review.reference, review.values);
            }),
            send,
        );
    }

    #checkRun(requestId: string): void {
        this.#run.stopChecking();
        announce(this.#status, IMAGE_TEXTS.checkingRun);
        this.#run.check(requestId).then(
            (state) => {
                this.#showRun(state);
            },
            (reason: unknown) => {
                announce(this.#status, failureText(reason), 'failure');
            },
        );
    }

    /** Checks a running run again after `delay`, backing off, for as long as the page shows. */
    #checkAgain(requestId: string, delay: number): void {
        this.#run.checkAgain(
            requestId,
            delay,
            (state, next) => {
                this.#showRun(state, next);
            },
            (reason, next) => {
                announce(this.#status, failureText(reason), 'failure');
                this.#checkAgain(requestId, next);
            },
        );
    }

    #openedImage(requestId: string, artifact: Artifact, source: string): HTMLElement[] {
        const name = `${requestId}-${artifact.id}.png`;
        let saving = false;
        const result = new ResultLine();
        const save = (event: Event): void => {
            // The application saves the file; the window itself never downloads.
            event.preventDefault();
            if (saving) return;
            saving = true;
            result.set('');
            const saved = this.#run.save(name, source);
            saved.then(
                (savedName) => {
                    result.saved(savedName, this.#invoke);
                },
                (reason: unknown) => {
                    result.set(failureText(reason));
                },
            );
            void saved
                .catch(() => undefined)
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
            result.element,
            result.actions,
        ];
    }

    #artifactBlock(requestId: string, artifact: Artifact): HTMLElement {
        const openedKey = JSON.stringify([requestId, artifact.id]);
        const open = button(`Open ${artifact.label}`);
        const block = el(
            'div',
            { className: 'image-result' },
            open,
            button('Edit this image', () => {
                const body = { runId: requestId, artifactId: artifact.id };
                this.#showForm({ label: artifact.label, body }, DEFAULT_VALUES);
            }),
        );
        const known = this.#opened.get(openedKey);
        if (known !== undefined) open.replaceWith(...this.#openedImage(requestId, artifact, known));
        open.addEventListener('click', () => {
            open.disabled = true;
            // Dropped once the section was drawn again: the block it was asked for is gone.
            whileLive(this.#drawing.signal, this.#run.image(requestId, artifact.id)).then(
                (source) => {
                    this.#opened.set(openedKey, source);
                    open.replaceWith(...this.#openedImage(requestId, artifact, source));
                },
                (reason: unknown) => {
                    announce(this.#status, failureText(reason), 'failure');
                    open.disabled = false;
                },
            );
        });
        return block;
    }

    /** Shows a run state; `delay` is the wait before the next check of a running run. */
    #showRun({ requestId, state, artifacts }: RunState, delay = FIRST_RUN_CHECK_MS): void {
        announce(this.#status, RUN_STATE_TEXTS.get(state) ?? IMAGE_TEXTS.stateUnavailable);
        if (state === 'running') this.#checkAgain(requestId, delay);
        else this.#run.stopChecking();
        // A check that changed nothing leaves the page (and the keyboard) alone.
        const drawn = JSON.stringify([requestId, state, artifacts]);
        if (drawn === this.#shownRun && this.#section.querySelector('.image-run-identity') !== null) return;
        this.#shownRun = drawn;
        const runHeading = pageHeading('h2', 'Image commission');
        this.#redraw(
            runHeading,
            runHeading,
            // The run's identity names its files and is kept for them; a person reads nothing in it.
            el('p', { className: 'image-run-identity', attrs: { 'data-request-id': requestId, hidden: '' } }),
            ...artifacts.map((artifact) => this.#artifactBlock(requestId, artifact)),
            button('Check this run', () => {
                this.#checkRun(requestId);
            }),
            button('New image commission', () => {
                this.#showForm(null, DEFAULT_VALUES);
            }),
        );
    }
}

/** Draws the image commission into the Explore container; the caller disposes it when the page goes. */
export function showImageCommission(
    container: HTMLElement,
    connected: boolean,
    invoke: Invoke,
    back: () => void,
    schedule: Schedule = timerSchedule,
    run?: string,
): ImageCommissionPage {
    return new ImageCommissionPage(container, { connected, invoke, back, schedule, run });
}
