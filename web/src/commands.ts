// The bridge vocabulary: every native command with its arguments and its result, and the shapes that cross.
// The commands themselves are written once, in commands.json, for the native table as well; a name missing
// there does not compile here, so a view cannot call a command the native side does not have.
import type { Commands } from './commands.generated';

/** A per-call notification channel, made by the bridge and passed inside a command's arguments. */
export type Channel = LumetraBridgeChannel;

/** One execution of a Lumetra as the snapshot lists it. */
export interface Execution {
    readonly id: string;
    readonly sessionId: string;
    readonly turnId: string;
    /** The research profile that ran it; null when the service named none. */
    readonly accountId: string | null;
    readonly title: string;
    readonly status: string;
    readonly question: string;
    readonly categories: readonly string[];
    readonly report: string;
    readonly artifact: string | null;
}

/** The captured reply of a completed execution; `truncated` when only its first part was kept. */
export interface CapturedReply {
    readonly text: string;
    readonly truncated: boolean;
}

/** A captured reply kept from an earlier visit, by the execution it belongs to. */
export interface KeptReply extends CapturedReply {
    readonly id: string;
}

/** What the last visit left for the signed-in account: its last snapshot, when it was read, the replies opened. */
export interface OfflineWorkspace {
    /** Milliseconds since the epoch. */
    readonly readAt: number;
    readonly executions: readonly Execution[];
    readonly replies: readonly KeptReply[];
}

/** The stages a new commission runs, in order, and whether evidence is gathered in parallel lanes. */
export interface MatrixPlan {
    stages: string[];
    parallelEvidence: boolean;
}

/** A saved commission draft as the service confirmed it. */
export interface SavedDraft {
    readonly id: string;
    readonly accountId: string;
    readonly version: number;
}

export type ImageOperation = 'options' | 'review' | 'send' | 'status' | 'artifact';
export type GovernorAction = 'offers' | 'deploy' | 'check';
/** How a saved file is shown: opened with the desktop's program for it, or in its folder. */
export type SavedFileView = 'open' | 'folder';

/**
 * A value passed on from the service as it came; the page checks every member it reads, so nothing is
 * promised about its shape.
 */
export type FromService = unknown;

/** The arguments of a command that takes none. */
export type NoArgs = Readonly<Record<string, never>>;

/** Every native command with its arguments and its result, written from the vocabulary both sides share. */
export type { Commands } from './commands.generated';

export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K]['args'];
export type ResultOf<K extends CommandName> = Commands[K]['result'];

/** The arguments of a call: a command without any may leave them out. */
export type ArgsParameter<K extends CommandName> = NoArgs extends ArgsOf<K> ? [args?: ArgsOf<K>] : [args: ArgsOf<K>];

/**
 * Calls a native command. Resolves with its result; rejects with a `CommandFailure` for the command's failure,
 * or with an Error raised on this side.
 */
export type Invoke = <K extends CommandName>(command: K, ...args: ArgsParameter<K>) => Promise<ResultOf<K>>;

/** Creates a channel to pass inside a command's arguments; notifications carry no data. */
export type CreateChannel = (onMessage: () => void) => Channel;

/** What the views are handed, so a test can stand a fake in for the shell. */
export interface Bridge {
    readonly invoke: Invoke;
    readonly createChannel: CreateChannel;
}
