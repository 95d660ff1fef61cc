// The run of an image commission: review the exact request with the service, send it by its review digest once
// its identity is stored, then check the run, backing off while it runs, and fetch and save its images. Every
// answer reaches the pages only while the page that asked still shows.
import type { ArgsOf, ImageOperation, Invoke } from '../../commands';
import { readText, writeText } from '../../device-storage';
import { DisposableList, whileLive } from '../../lifetime';
import { isRequestId, newRequestId } from '../../request-id';
import { isRecord } from '../../service-value';
import { LAST_IMAGE_RUN_KEY } from '../storage';

export const IMAGE_COMMAND = 'image_commission';
export const IMAGE_SCHEMA = 'lumetra.image-commission/1';
export const MAX_REFERENCE_BYTES = 5_242_880;
const REFERENCE_TYPES = ['image/png', 'image/jpeg'];
const PNG_TYPE = 'image/png';
const BASE64_PATTERN = /^[A-Za-z0-9+/]*={0,2}$/;
export const PNG_SOURCE_PREFIX = `data:${PNG_TYPE};base64,`;
/** Saves an opened image into the Downloads folder under its name, never replacing a file. */
export const SAVE_IMAGE_COMMAND = 'save_image';

/** A running run is checked again by itself: first after 3 s, then twice as long each time, at most 30 s. */
export const FIRST_RUN_CHECK_MS = 3000;
export const LONGEST_RUN_CHECK_MS = 30_000;

/** Runs `task` after `ms` milliseconds; the returned function cancels it. */
export type Schedule = (task: () => void, ms: number) => () => void;

export const timerSchedule: Schedule = (task, ms) => {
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

export interface ImageValues {
    /** As typed; trimmed when sent. */
    prompt: string;
    size: string;
    quality: string;
    count: number;
}

export const DEFAULT_VALUES: ImageValues = { prompt: '', size: '1024x1024', quality: 'medium', count: 1 };

type ReferenceBody = { runId: string; artifactId: string } | { mimeType: string; base64: string };

/** An image the request starts from: an attached file or an image of an earlier run. */
export interface Reference {
    label: string;
    body: ReferenceBody;
}

export interface Artifact {
    id: string;
    label: string;
}

/** A reviewed request, as the service verified it. */
export interface Review {
    readonly requestId: string;
    readonly reference: Reference | null;
    readonly values: ImageValues;
    readonly model: string;
    readonly estimate: number | null;
    readonly digest: unknown;
}

/** What a check of a run said. */
export interface RunState {
    readonly requestId: string;
    readonly state: string;
    readonly artifacts: readonly Artifact[];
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

function toArtifacts(value: unknown): Artifact[] {
    if (!Array.isArray(value)) return [];
    return (value as unknown[]).flatMap((entry) =>
        isRecord(entry) && typeof entry.id === 'string' && typeof entry.label === 'string'
            ? [{ id: entry.id, label: entry.label }]
            : [],
    );
}

function runState(result: unknown, requestId: string): RunState {
    const state = isRecord(result) && typeof result.state === 'string' ? result.state : '';
    return { requestId, state, artifacts: isRecord(result) ? toArtifacts(result.artifacts) : [] };
}

/** The run sent last from this device, if its identity is one. */
export function storedRun(): string | undefined {
    const stored = readText(LAST_IMAGE_RUN_KEY);
    return isRequestId(stored) ? stored : undefined;
}

export interface ImageRunOptions {
    readonly invoke: Invoke;
    /** How the checks of a running run wait. */
    readonly schedule: Schedule;
    /** Aborts when the page that holds the run is gone: its answers and checks then stop. */
    readonly signal: AbortSignal;
}

export class ImageRun {
    readonly #options: ImageRunOptions;
    /** The next check of a running run, if one waits. */
    readonly #check = new DisposableList();

    constructor(options: ImageRunOptions) {
        this.#options = options;
        options.signal.addEventListener('abort', () => {
            this.stopChecking();
        });
    }

    #call(operation: ImageOperation, args: Omit<ArgsOf<'image_commission'>, 'operation'> = {}): Promise<unknown> {
        return whileLive(this.#options.signal, this.#options.invoke(IMAGE_COMMAND, { operation, ...args }));
    }

    /** Whether image commissions are offered on this connection: undefined when not at all, else enabled. */
    async available(): Promise<boolean | undefined> {
        const options = await this.#call('options');
        if (!isRecord(options) || options.schema !== IMAGE_SCHEMA) return undefined;
        return options.enabled === true;
    }

    /** Has the service review the exact request; an attached file is read first. */
    async review(edited: Reference | null, chosen: File | undefined, values: ImageValues): Promise<Review> {
        let reference = edited;
        const requestId = newRequestId();
        if (reference === null && chosen !== undefined) {
            const problem = attachmentProblem(chosen);
            if (problem !== null) throw new Error(problem);
            const base64 = await whileLive(this.#options.signal, readBase64(chosen));
            reference = { label: chosen.name, body: { mimeType: chosen.type, base64 } };
        }
        const body: Record<string, unknown> = {
            prompt: values.prompt.trim(),
            size: values.size,
            quality: values.quality,
            count: values.count,
        };
        if (reference !== null) body.reference = reference.body;
        const answer = await this.#call('review', { requestId, body });
        if (!isRecord(answer) || answer.requestId !== requestId || answer.state !== 'reviewed') {
            throw new Error(IMAGE_TEXTS.notVerified);
        }
        const { model, estimatedOutputUsd, digest } = answer;
        const estimate =
            typeof estimatedOutputUsd === 'number' && Number.isFinite(estimatedOutputUsd) ? estimatedOutputUsd : null;
        return { requestId, reference, values, model: typeof model === 'string' ? model : '', estimate, digest };
    }

    /** Stores the identity before sending, so a lost answer is looked up by it rather than sent again. */
    keep(review: Review): boolean {
        return writeText(LAST_IMAGE_RUN_KEY, review.requestId);
    }

    /** Sends a kept review; a send without an answer is unconfirmed, never sent again. */
    send(review: Review): Promise<RunState> {
        return this.#call('send', { requestId: review.requestId, body: { digest: review.digest } }).then(
            (state) => runState(state, review.requestId),
            () => runState({ state: 'unconfirmed' }, review.requestId),
        );
    }

    /** Only ever "status" for the same identity: a run is never sent a second time. */
    check(requestId: string): Promise<RunState> {
        return this.#call('status', { requestId }).then((state) => runState(state, requestId));
    }

    /** Checks a running run again after `delay`; `next` is the wait after that one. */
    checkAgain(
        requestId: string,
        delay: number,
        answer: (state: RunState, next: number) => void,
        failed: (reason: unknown, next: number) => void,
    ): void {
        this.stopChecking();
        if (this.#options.signal.aborted) return;
        const next = Math.min(delay * 2, LONGEST_RUN_CHECK_MS);
        this.#check.add(
            this.#options.schedule(() => {
                this.check(requestId).then(
                    (state) => {
                        answer(state, next);
                    },
                    (reason: unknown) => {
                        failed(reason, next);
                    },
                );
            }, delay),
        );
    }

    stopChecking(): void {
        this.#check.dispose();
    }

    /** The PNG of one image of the run, as an image source. */
    async image(requestId: string, artifactId: string): Promise<string> {
        const image = await this.#call('artifact', { requestId, artifactId });
        const base64 = isRecord(image) && image.mimeType === PNG_TYPE ? image.base64 : undefined;
        if (typeof base64 !== 'string' || !BASE64_PATTERN.test(base64)) throw new Error(IMAGE_TEXTS.noBytes);
        return PNG_SOURCE_PREFIX + base64;
    }

    /** Saves an opened image into Downloads; the name it was saved under. */
    async save(name: string, source: string): Promise<string> {
        const saved = await whileLive(
            this.#options.signal,
            this.#options.invoke(SAVE_IMAGE_COMMAND, { name, base64: source.slice(PNG_SOURCE_PREFIX.length) }),
        );
        return typeof saved === 'string' ? saved : name;
    }
}
