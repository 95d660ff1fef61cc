// The bridge vocabulary: every native command with its arguments and its result, and the shapes that cross.
// A name missing here does not compile, so a view cannot call a command the native side does not have.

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

/**
 * A value passed on from the service as it came; the page checks every member it reads, so nothing is
 * promised about its shape.
 */
export type FromService = unknown;

type NoArgs = Readonly<Record<string, never>>;

interface Room {
    readonly agent: string;
    readonly session: string;
}

interface Command<Args, Result> {
    args: Args;
    result: Result;
}

export interface Commands {
    snapshot: Command<NoArgs, readonly Execution[]>;
    unlock_workspace: Command<NoArgs, readonly Execution[]>;
    /** Whether a workspace session exists, without reading anything. */
    workspace_session_ready: Command<NoArgs, boolean>;
    disconnect: Command<NoArgs, null>;
    open_lumetras: Command<NoArgs, null>;
    /** Stays open, notifying `change` on each activity, until the feed ends. */
    updates: Command<{ readonly change: Channel }, null>;
    execution_reply: Command<{ readonly id: string }, CapturedReply>;
    /** The file name the report was saved under in Downloads. */
    download_report: Command<{ readonly id: string }, string>;
    business_reference: Command<NoArgs, FromService>;
    business_tasks: Command<NoArgs, FromService>;
    portfolio_inventory: Command<NoArgs, FromService>;
    matrix_profiles: Command<NoArgs, FromService>;
    matrix_recent_drafts: Command<NoArgs, FromService>;
    save_matrix_draft: Command<
        {
            readonly requestId: string;
            readonly accountId: string;
            readonly title: string;
            readonly body: string;
            readonly sourceId?: string | null;
            readonly plan?: MatrixPlan | null;
        },
        SavedDraft
    >;
    open_reviewed_draft: Command<
        { readonly requestId: string; readonly accountId: string; readonly version?: number | null },
        null
    >;
    image_commission: Command<
        {
            readonly operation: ImageOperation;
            readonly requestId?: string;
            readonly artifactId?: string;
            readonly body?: unknown;
        },
        FromService
    >;
    crew_rooms: Command<NoArgs, FromService>;
    crew_history: Command<Room, FromService>;
    /** The relay's delivery state: "accepted", "rejected" or another it names. */
    crew_delivery: Command<Room & { readonly requestId: string; readonly message?: string | null }, FromService>;
    crew_events: Command<Room & { readonly change: Channel }, null>;
    stop_crew_events: Command<NoArgs, null>;
    governor_routes: Command<NoArgs, FromService>;
    governor_connect: Command<
        { readonly endpoint: string; readonly account: string; readonly token: string },
        FromService
    >;
    governor_operation: Command<
        {
            readonly action: GovernorAction;
            readonly scope: string;
            readonly expectedAccount: string;
            readonly profile?: string;
            readonly requestId?: string;
            readonly plan?: unknown;
        },
        FromService
    >;
    /** `gpu` is a profile the native side knows by name ("pro6000" or "rtx5090"). */
    vast_shortlist: Command<
        { readonly gpu: string; readonly diskGb: number; readonly hourlyLimit?: number | null },
        FromService
    >;
    open_external_link: Command<{ readonly url: string }, null>;
    /** The file name the image was saved under in Downloads. */
    save_image: Command<{ readonly name: string; readonly base64: string }, string>;
}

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
