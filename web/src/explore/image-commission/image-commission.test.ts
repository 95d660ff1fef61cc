import { beforeEach, describe, expect, it, vi } from 'vitest';
import { failure, FakeBridge, type Script } from '../../test/fake-bridge';
import { MAX_REFERENCE_BYTES, reviewLine, SAVE_IMAGE_COMMAND, showImageCommission } from '.';
import { LAST_IMAGE_RUN_KEY } from '../storage';
import {
    button,
    buttonLabels,
    choose,
    field,
    findButton,
    labelledControl,
    press,
    settle,
    typeInto,
} from '../../test/dom';
import { failStorageWrites, mountContainer } from '../test-support';

const OPTIONS = { schema: 'lumetra.image-commission/1', enabled: true };
const RUN_ID = '9d2f3c4b-5a6e-4f70-8a1b-2c3d4e5f6a7b';

let container: HTMLElement;
const statusText = () => field(container, '.matrix-status', HTMLElement).textContent;
/** The line under Download PNG. */
const savedText = () => field(container, '.image-result .action-result', HTMLElement).textContent;
const section = () => field(container, 'section.image-commission', HTMLElement);
const commands = (fake: FakeBridge) => fake.calls.map((call) => String(call.args.operation));
const lastArgs = (fake: FakeBridge) => fake.calls.at(-1)?.args;

function reviewed(args: Record<string, unknown>, extra: Record<string, unknown> = {}) {
    return {
        requestId: args.requestId,
        state: 'reviewed',
        model: 'gpt-image-1',
        estimatedOutputUsd: 0.12,
        digest: 'dg-1',
        ...extra,
    };
}

/** One operation's answer of image_commission. */
type ImageStep = Script<'image_commission'>;

/** Routes image_commission by operation. */
function imageBridge(operations: Record<string, ImageStep>): FakeBridge {
    return new FakeBridge(
        {
            image_commission: (args) => {
                const handler = operations[args.operation];
                return handler === undefined ? failure('Invalid image commission operation.') : handler(args);
            },
        },
        'refuse',
    );
}

async function openView(fake: FakeBridge, connected = true): Promise<void> {
    showImageCommission(container, connected, fake.invoke, vi.fn());
    await settle();
}

function attach(file: File): void {
    const input = labelledControl(container, 'Reference image (optional)', HTMLInputElement);
    Object.defineProperty(input, 'files', { value: [file], configurable: true });
}

async function describeImage(prompt = '  A lighthouse at dusk  '): Promise<void> {
    typeInto(labelledControl(container, 'Describe the image', HTMLTextAreaElement), prompt);
    press(container, 'Review image commission');
    await settle();
}

beforeEach(() => {
    localStorage.clear();
    container = mountContainer();
});

describe('opening the image commission', () => {
    it('asks nothing while Lumetra is not connected', async () => {
        const fake = imageBridge({});
        await openView(fake, false);

        expect(statusText()).toBe('Connect Lumetra to prepare an image commission.');
        expect(fake.calls).toEqual([]);
    });

    it.each([
        ['of another schema', () => ({ ...OPTIONS, schema: 'lumetra.image-commission/2' })],
        ['that fail', () => failure('Could not reach image commissions.')],
    ])('reports options %s as unavailable', async (_, options) => {
        await openView(imageBridge({ options }));

        expect(statusText()).toBe('Image commissions are unavailable on this Lumetra connection.');
        expect(section().childElementCount).toBe(0);
    });

    it('keeps review disabled while no provider is set up', async () => {
        await openView(imageBridge({ options: () => ({ ...OPTIONS, enabled: false }) }));
        typeInto(labelledControl(container, 'Describe the image', HTMLTextAreaElement), 'A cat');

        expect(statusText()).toBe('Image generation is awaiting provider setup.');
        expect(button(container, 'Review image commission').disabled).toBe(true);
    });
});

describe('reviewing and sending', () => {
    it('reviews the exact request, stores the identity before sending and opens the images', async () => {
        let storedAtSend: string | null = null;
        const fake = imageBridge({
            options: () => OPTIONS,
            review: (args) => reviewed(args),
            send: () => {
                storedAtSend = localStorage.getItem(LAST_IMAGE_RUN_KEY);
                return { state: 'completed', artifacts: [{ id: '1', label: 'Image 1' }] };
            },
            artifact: () => ({ mimeType: 'image/png', base64: 'iVBORw0KGgo=' }),
        });
        await openView(fake);
        choose(labelledControl(container, 'Shape', HTMLSelectElement), '1536x1024');
        choose(labelledControl(container, 'Quality', HTMLSelectElement), 'high');
        choose(labelledControl(container, 'Images', HTMLSelectElement), '2');
        await describeImage();

        const review = fake.calls[1]?.args;
        expect(review).toMatchObject({
            operation: 'review',
            body: { prompt: 'A lighthouse at dusk', size: '1536x1024', quality: 'high', count: 2 },
        });
        expect(review?.body).not.toHaveProperty('reference');
        expect(section().textContent).toContain('gpt-image-1 · 1536x1024 · high quality · 2 images');
        expect(section().textContent).toContain(
            'Estimated image output: $0.12 USD. Prompt and reference-image charges may apply.',
        );

        press(container, 'Send image commission');
        await settle();

        expect(lastArgs(fake)).toEqual({ operation: 'send', requestId: review?.requestId, body: { digest: 'dg-1' } });
        expect(storedAtSend).toBe(review?.requestId);
        expect(statusText()).toBe('Images are ready for your review.');
        // The run's identity names its files; it is not shown as a label.
        const identity = field(container, '.image-run-identity', HTMLElement);
        expect([identity.hidden, identity.dataset.requestId]).toEqual([true, review?.requestId]);
        expect(section().textContent).not.toContain(String(review?.requestId));

        press(container, 'Open Image 1');
        await settle();

        expect(lastArgs(fake)).toEqual({ operation: 'artifact', requestId: review?.requestId, artifactId: '1' });
        const image = field(container, '.image-result img', HTMLImageElement);
        expect(image.alt).toBe('Image 1');
        expect(image.getAttribute('src')).toBe('data:image/png;base64,iVBORw0KGgo=');
        const link = field(container, '.image-result a', HTMLAnchorElement);
        expect(link.textContent).toBe('Download PNG');
        expect(link.download).toBe(`${String(review?.requestId)}-1.png`);
    });

    describe('Download PNG', () => {
        /** Reviews, sends and opens one image; `save` answers the native save. */
        async function openedImage(save: Script<'save_image'>) {
            const operations: Record<string, ImageStep> = {
                options: () => OPTIONS,
                review: (args) => reviewed(args),
                send: () => ({ state: 'completed', artifacts: [{ id: '2', label: 'Image 2' }] }),
                artifact: () => ({ mimeType: 'image/png', base64: 'iVBORw0KGgo=' }),
            };
            const fake = new FakeBridge(
                {
                    image_commission: (args) => operations[args.operation]?.(args),
                    [SAVE_IMAGE_COMMAND]: save,
                },
                'refuse',
            );
            await openView(fake);
            await describeImage();
            press(container, 'Send image commission');
            await settle();
            press(container, 'Open Image 2');
            await settle();
            const requestId = String(fake.calls[1]?.args.requestId);
            return { fake, requestId, link: field(container, '.image-result a', HTMLAnchorElement) };
        }

        it('saves through the application under the image name and says where, never downloading itself', async () => {
            const { fake, requestId, link } = await openedImage((args) => args.name);
            const click = new MouseEvent('click', { bubbles: true, cancelable: true });
            link.dispatchEvent(click);
            // A second press while the first save is on its way sends nothing more.
            link.click();
            await settle();

            expect(click.defaultPrevented).toBe(true);
            const saves = fake.calls.filter((call) => call.command === SAVE_IMAGE_COMMAND);
            expect(saves).toEqual([
                { command: SAVE_IMAGE_COMMAND, args: { name: `${requestId}-2.png`, base64: 'iVBORw0KGgo=' } },
            ]);
            expect(savedText()).toBe(`Saved ${requestId}-2.png in Downloads.`);
            expect(statusText()).not.toContain('Saved');

            // Enter on a link is a click; the middle button takes the same way; a right click leaves the menu.
            link.click();
            link.dispatchEvent(new MouseEvent('auxclick', { button: 2, bubbles: true, cancelable: true }));
            await settle();
            const middle = new MouseEvent('auxclick', { button: 1, bubbles: true, cancelable: true });
            link.dispatchEvent(middle);
            await settle();
            expect(middle.defaultPrevented).toBe(true);
            expect(fake.calls.filter((call) => call.command === SAVE_IMAGE_COMMAND)).toHaveLength(3);
        });

        it('shows the refusal of a save and lets the user try again', async () => {
            const existing = 'Could not save a new PNG in Downloads. Check for an existing file.';
            let answer: () => unknown = () => failure(existing);
            const { fake, link } = await openedImage(() => answer());
            link.click();
            await settle();
            expect(savedText()).toBe(existing);

            expect(findButton(container, 'Show in folder')).toBeUndefined();
            answer = () => 'renamed.png';
            link.click();
            await settle();
            expect(savedText()).toBe('Saved renamed.png in Downloads.');
            // A way to the saved file; one the desktop cannot show says why on the same line.
            fake.on('show_saved_file', () => failure('The file is no longer in Downloads.'));
            press(container, 'Show in folder');
            await settle();
            expect(fake.calls.at(-1)).toEqual({
                command: 'show_saved_file',
                args: { name: 'renamed.png', how: 'folder' },
            });
            expect(savedText()).toBe('The file is no longer in Downloads.');
            expect(fake.calls.filter((call) => call.command === SAVE_IMAGE_COMMAND)).toHaveLength(2);
        });
    });

    it('refuses a review answered for another identity, even when reviewed', async () => {
        await openView(imageBridge({ options: () => OPTIONS, review: () => reviewed({ requestId: RUN_ID }) }));
        await describeImage();

        expect(statusText()).toBe('Error: The image review could not be verified.');
        expect(button(container, 'Review image commission').disabled).toBe(false);
    });

    it('offers no send without a cost estimate', async () => {
        await openView(
            imageBridge({ options: () => OPTIONS, review: (args) => reviewed(args, { estimatedOutputUsd: null }) }),
        );
        await describeImage();

        expect(section().textContent).toContain(
            'Output cost estimate unavailable. Prompt and reference-image charges may apply.',
        );
        expect(button(container, 'Send image commission').disabled).toBe(true);
    });

    it('after a failed send checks the same run and never sends it again', async () => {
        const fake = imageBridge({
            options: () => OPTIONS,
            review: (args) => reviewed(args),
            send: () => failure('Could not reach image commissions.'),
            status: () => ({ state: 'running', artifacts: [] }),
        });
        await openView(fake);
        await describeImage();
        const requestId = fake.calls[1]?.args.requestId;
        press(container, 'Send image commission');
        await settle();

        expect(statusText()).toBe('Submission is unconfirmed. Check this same run before preparing another.');
        press(container, 'Check this run');
        await settle();

        expect(lastArgs(fake)).toEqual({ operation: 'status', requestId });
        expect(commands(fake)).toEqual(['options', 'review', 'send', 'status']);
        expect(statusText()).toBe('OpenAI is generating the images.');
    });

    it('opens on a run it is given, as a click on the notice of its end asks', async () => {
        const fake = imageBridge({
            options: () => OPTIONS,
            status: () => ({ state: 'completed', artifacts: [{ id: '1', label: 'Image 1' }] }),
        });
        const requestId = '5b0f1c2d-3e4f-4a5b-8c6d-7e8f9a0b1c2d';
        showImageCommission(container, true, fake.invoke, vi.fn(), undefined, requestId);
        await settle();

        expect(commands(fake)).toEqual(['options', 'status']);
        expect(lastArgs(fake)).toEqual({ operation: 'status', requestId });
        expect(statusText()).toBe('Images are ready for your review.');
    });

    it('sends nothing when the run identity cannot be stored', async () => {
        const fake = imageBridge({ options: () => OPTIONS, review: (args) => reviewed(args) });
        await openView(fake);
        await describeImage();
        failStorageWrites();

        press(container, 'Send image commission');

        expect(statusText()).toBe('Could not retain the run identity. Nothing was sent.');
        expect(commands(fake)).toEqual(['options', 'review']);
        expect(button(container, 'Send image commission').disabled).toBe(false);
    });

    it.each([
        [1, 'gpt · 1024x1024 · medium quality · 1 image'],
        [3, 'gpt · 1024x1024 · medium quality · 3 images'],
    ])('describes a count of %i', (count, line) => {
        expect(reviewLine('gpt', { prompt: '', size: '1024x1024', quality: 'medium', count })).toBe(line);
    });
});

describe('reference images', () => {
    const fakeWithReview = () => imageBridge({ options: () => OPTIONS, review: (args) => reviewed(args) });

    it('accepts a JPEG of exactly 5,242,880 bytes and sends its bytes as Base64', async () => {
        const fake = fakeWithReview();
        await openView(fake);
        attach(new File([new Uint8Array(MAX_REFERENCE_BYTES)], 'harbour.jpg', { type: 'image/jpeg' }));
        await describeImage();
        await vi.waitFor(() => {
            expect(commands(fake)).toEqual(['options', 'review']);
        });

        const reference = (fake.calls[1]?.args.body as { reference: { mimeType: string; base64: string } }).reference;
        expect(reference.mimeType).toBe('image/jpeg');
        expect(atob(reference.base64)).toHaveLength(MAX_REFERENCE_BYTES);
        await vi.waitFor(() => {
            expect(section().textContent).toContain('Reference: harbour.jpg');
        });
    });

    it.each([
        [
            'a JPEG one byte over the limit',
            new File([new Uint8Array(MAX_REFERENCE_BYTES + 1)], 'big.jpg', { type: 'image/jpeg' }),
        ],
        ['a GIF', new File([new Uint8Array(10)], 'a.gif', { type: 'image/gif' })],
    ])('refuses %s before any command', async (_, file) => {
        const fake = fakeWithReview();
        await openView(fake);
        attach(file);
        await describeImage();

        expect(statusText()).toBe('Error: Attach a PNG or JPEG of at most 5 MB.');
        expect(commands(fake)).toEqual(['options']);
    });

    it('edits an image of an earlier run by its run and artifact', async () => {
        localStorage.setItem(LAST_IMAGE_RUN_KEY, RUN_ID);
        const fake = imageBridge({
            options: () => OPTIONS,
            status: () => ({ state: 'partial', artifacts: [{ id: '2', label: 'Image 2' }] }),
            review: (args) => reviewed(args),
        });
        await openView(fake);
        press(container, 'Open last image commission');
        await settle();

        expect(lastArgs(fake)).toEqual({ operation: 'status', requestId: RUN_ID });
        expect(statusText()).toBe('Some images are available.');
        press(container, 'Edit this image');
        expect(section().textContent).toContain('Editing Image 2');
        typeInto(labelledControl(container, 'What should change?', HTMLTextAreaElement), 'Warmer light');
        press(container, 'Review image commission');
        await settle();

        expect(lastArgs(fake)?.body).toEqual({
            prompt: 'Warmer light',
            size: '1024x1024',
            quality: 'medium',
            count: 1,
            reference: { runId: RUN_ID, artifactId: '2' },
        });
    });

    it('keeps the values when the reference is removed', async () => {
        localStorage.setItem(LAST_IMAGE_RUN_KEY, RUN_ID);
        await openView(
            imageBridge({
                options: () => OPTIONS,
                status: () => ({ state: 'completed', artifacts: [{ id: '1', label: 'Image 1' }] }),
            }),
        );
        press(container, 'Open last image commission');
        await settle();
        press(container, 'Edit this image');
        typeInto(labelledControl(container, 'What should change?', HTMLTextAreaElement), 'Night');
        choose(labelledControl(container, 'Quality', HTMLSelectElement), 'low');

        press(container, 'Remove reference');

        expect(labelledControl(container, 'Describe the image', HTMLTextAreaElement).value).toBe('Night');
        expect(labelledControl(container, 'Quality', HTMLSelectElement).value).toBe('low');
        expect(buttonLabels(container)).not.toContain('Remove reference');
    });
});

describe('opening an image', () => {
    it.each([
        ['another type', { mimeType: 'image/jpeg', base64: 'AAAA' }],
        ['characters outside Base64', { mimeType: 'image/png', base64: 'AA<script>' }],
        ['padding in the middle', { mimeType: 'image/png', base64: 'AA=A' }],
    ])('refuses an artifact with %s', async (_, artifact) => {
        localStorage.setItem(LAST_IMAGE_RUN_KEY, RUN_ID);
        await openView(
            imageBridge({
                options: () => OPTIONS,
                status: () => ({ state: 'completed', artifacts: [{ id: '1', label: 'Image 1' }] }),
                artifact: () => artifact,
            }),
        );
        press(container, 'Open last image commission');
        await settle();

        press(container, 'Open Image 1');
        await settle();

        expect(statusText()).toBe('Error: Image bytes unavailable.');
        expect(button(container, 'Open Image 1').disabled).toBe(false);
        expect(container.querySelector('.image-result img')).toBeNull();
    });
});

describe('a running run checks itself', () => {
    /** A schedule the test runs by hand, recording each requested wait. */
    function manualSchedule() {
        const pending: { task: () => void; ms: number; cancelled: boolean }[] = [];
        const schedule = (task: () => void, ms: number) => {
            const entry = { task, ms, cancelled: false };
            pending.push(entry);
            return () => {
                entry.cancelled = true;
            };
        };
        const live = () => pending.filter((entry) => !entry.cancelled);
        const runNext = async () => {
            const next = live()[0];
            if (next === undefined) throw new Error('no check is scheduled');
            next.cancelled = true;
            next.task();
            await settle();
        };
        return { schedule, pending, live, runNext };
    }

    async function sendRunning(
        states: unknown[],
        clock: ReturnType<typeof manualSchedule>,
        status: ImageStep = () => states.shift() ?? { state: 'running', artifacts: [] },
    ) {
        const fake = imageBridge({
            options: () => OPTIONS,
            review: (args) => reviewed(args),
            send: () => ({ state: 'running', artifacts: [] }),
            status,
            artifact: () => ({ mimeType: 'image/png', base64: 'iVBORw0KGgo=' }),
        });
        // As Explore does: going back draws another page, and the image commission's page is disposed.
        const back = () => {
            page.dispose();
            container.replaceChildren();
        };
        const page = showImageCommission(container, true, fake.invoke, back, clock.schedule);
        await settle();
        await describeImage();
        press(container, 'Send image commission');
        await settle();
        return { fake, page };
    }

    it('checks again with growing waits until the run finishes, and never sends it again', async () => {
        const clock = manualSchedule();
        const { fake } = await sendRunning(
            [
                { state: 'running', artifacts: [] },
                { state: 'running', artifacts: [{ id: '1', label: 'Image 1' }] },
                {
                    state: 'completed',
                    artifacts: [
                        { id: '1', label: 'Image 1' },
                        { id: '2', label: 'Image 2' },
                    ],
                },
            ],
            clock,
        );
        expect(statusText()).toBe('OpenAI is generating the images.');

        await clock.runNext();
        await clock.runNext();
        // An image opened while the run goes on stays open when the next check redraws the page.
        press(container, 'Open Image 1');
        await settle();
        await clock.runNext();

        expect(clock.pending.map((entry) => entry.ms)).toEqual([3000, 6000, 12000]);
        expect(clock.live()).toEqual([]);
        expect(statusText()).toBe('Images are ready for your review.');
        expect(container.querySelectorAll('img')).toHaveLength(1);
        expect(buttonLabels(section())).toContain('Open Image 2');
        expect(commands(fake).filter((operation) => operation === 'send')).toHaveLength(1);
        expect(commands(fake).filter((operation) => operation === 'status')).toHaveLength(3);
        expect(
            new Set(fake.calls.filter((call) => call.args.operation === 'status').map((call) => call.args.requestId)),
        ).toEqual(new Set([localStorage.getItem(LAST_IMAGE_RUN_KEY)]));
    });

    it('keeps checking, backing off, after a failed check', async () => {
        const clock = manualSchedule();
        await sendRunning([], clock, () => failure('Could not reach image commissions.'));
        await clock.runNext();
        expect(statusText()).toBe('Could not reach image commissions.');
        expect(clock.live().map((entry) => entry.ms)).toEqual([6000]);
    });

    it.each([
        [
            'the page is left',
            () => {
                press(container, 'Back');
            },
        ],
        // The frame disposes the Explore view it leaves, and with it the page.
        [
            'the Explore view is hidden (another view, or a lock)',
            (page: { dispose(): void }) => {
                page.dispose();
            },
        ],
    ])('stops checking when %s', async (_name, leave) => {
        const clock = manualSchedule();
        const { fake, page } = await sendRunning([], clock);
        expect(clock.live()).toHaveLength(1);

        leave(page);
        await settle();

        expect(clock.live()).toEqual([]);
        expect(commands(fake)).not.toContain('status');
    });
});

describe('keyboard', () => {
    it('moves the keyboard to the review, then to the run, never to the page body', async () => {
        await openView(
            imageBridge({
                options: () => OPTIONS,
                review: (args) => reviewed(args),
                send: () => ({ state: 'completed', artifacts: [] }),
            }),
        );
        button(container, 'Review image commission').focus();
        await describeImage();
        expect(document.activeElement?.textContent).toBe('Review image commission');
        expect(document.activeElement?.tagName).toBe('H2');

        button(container, 'Send image commission').focus();
        press(container, 'Send image commission');
        await settle();
        expect([document.activeElement?.tagName, document.activeElement?.textContent]).toEqual([
            'H2',
            'Image commission',
        ]);
    });
});
