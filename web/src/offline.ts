// The last workspace, shown read-only while the service cannot be reached: the snapshot and the captured replies
// a visit kept on this computer. The service is asked again with the update feed's back-off until it answers.
import { CommandFailure, endsSession } from './bridge';
import type {
    ArgsParameter,
    Bridge,
    CapturedReply,
    CommandName,
    Execution,
    OfflineWorkspace,
    ResultOf,
} from './commands';
import type { PageState } from './state';
import { FIRST_RETRY_DELAY_MS, LONGEST_RETRY_DELAY_MS } from './update-feed';

/** Why a control that needs the service is off while the page shows the kept workspace. */
export const NEEDS_LUMETRA = 'Available again once Lumetra can be reached.';
/** A reply the last visit did not open, asked for while offline. */
export const REPLY_NOT_KEPT = 'This captured reply was not opened before Lumetra went offline.';

/** The one line over the kept workspace, with the time of its read in the reader's locale. */
export function offlineLine(readAt: number, locales?: string | readonly string[]): string {
    const time = new Date(readAt).toLocaleTimeString(locales as string | string[] | undefined, {
        hour: 'numeric',
        minute: '2-digit',
    });
    return `Offline \u2014 showing your Lumetras as of ${time}.`;
}

/** The service could not be reached at all (no answer, a TLS failure, a cut connection), as opposed to refusing. */
export function isUnreachable(reason: unknown): boolean {
    return reason instanceof CommandFailure && reason.kind === 'network';
}

/** What the frame holds while it shows a kept workspace. */
export interface OfflineState {
    readonly readAt: number;
}

/**
 * Marks a control as one that needs the service: while the page is offline it is off and says why. A view calls
 * it on each drawing of the control, and again whenever it would turn the control on.
 */
export function needsService(control: HTMLButtonElement, state: Pick<PageState, 'offline'>): void {
    if (state.offline === null) return;
    control.disabled = true;
    control.title = NEEDS_LUMETRA;
}

/** The kept workspace in a usable shape: null for anything that is not one. */
export function keptWorkspace(value: unknown): OfflineWorkspace | null {
    if (typeof value !== 'object' || value === null) return null;
    const { readAt, executions, replies } = value as Partial<Record<keyof OfflineWorkspace, unknown>>;
    if (typeof readAt !== 'number' || !Array.isArray(executions)) return null;
    return {
        readAt,
        executions: executions as Execution[],
        replies: Array.isArray(replies) ? (replies as OfflineWorkspace['replies']) : [],
    };
}

export interface OfflineOptions {
    readonly bridge: Bridge;
    /** Resolves after the given number of milliseconds. */
    readonly wait: (ms: number) => Promise<void>;
    /** The service answered a snapshot: the page goes live with it. */
    readonly onLive: (executions: readonly Execution[]) => void;
    /** The service answered that the session is gone. */
    readonly onSessionEnd: (failure: unknown) => void;
}

/** One stretch offline: the kept replies, and the snapshot asked again 1, 2, 4 … 15 s apart until it comes. */
export class OfflineWorkspaceView {
    readonly workspace: OfflineWorkspace;
    readonly #options: OfflineOptions;
    readonly #replies: ReadonlyMap<string, CapturedReply>;
    readonly #abort = new AbortController();
    /** Settles once the retries have ended, live or disposed. */
    readonly ended: Promise<void>;

    constructor(workspace: OfflineWorkspace, options: OfflineOptions) {
        this.workspace = workspace;
        this.#options = options;
        this.#replies = new Map(
            workspace.replies.map((kept) => [kept.id, { text: kept.text, truncated: kept.truncated }]),
        );
        this.ended = this.#retry();
    }

    get state(): OfflineState {
        return { readAt: this.workspace.readAt };
    }

    dispose(): void {
        this.#abort.abort();
    }

    /**
     * The views' calls while offline: a captured reply comes from what was kept, everything else goes to the
     * native side as usual (and fails there as the service cannot answer).
     */
    invoke<K extends CommandName>(command: K, ...args: ArgsParameter<K>): Promise<ResultOf<K>> {
        if (command === 'execution_reply') {
            const id = (args[0] as { readonly id?: unknown } | undefined)?.id;
            const kept = typeof id === 'string' ? this.#replies.get(id) : undefined;
            if (kept === undefined) return Promise.reject(new CommandFailure(REPLY_NOT_KEPT, 'network'));
            return Promise.resolve(kept as ResultOf<K>);
        }
        return this.#options.bridge.invoke(command, ...args);
    }

    async #retry(): Promise<void> {
        const { bridge, wait, onLive, onSessionEnd } = this.#options;
        const stopped = (): boolean => this.#abort.signal.aborted;
        let delay = FIRST_RETRY_DELAY_MS;
        while (!stopped()) {
            await wait(delay);
            if (stopped()) return;
            delay = Math.min(delay * 2, LONGEST_RETRY_DELAY_MS);
            try {
                const executions = await bridge.invoke('snapshot');
                if (stopped()) return;
                this.dispose();
                onLive(Array.isArray(executions) ? executions : []);
            } catch (error) {
                if (stopped()) return;
                if (endsSession(error)) {
                    this.dispose();
                    onSessionEnd(error);
                }
            }
        }
    }
}
