// Written by scripts/commands-build.mjs from commands.json: change that file, then run
// `npm run generate:commands`.
import type {
    CapturedReply,
    Channel,
    Execution,
    FromService,
    GovernorAction,
    ImageOperation,
    MatrixPlan,
    NoArgs,
    OfflineWorkspace,
    SavedDraft,
    SavedFileView,
} from './commands';

/** Why a command failed, as the native side names it; the page decides locking and retrying on these. */
export const FAILURE_KINDS = [
    'signedOut',
    'sessionExpired',
    'sessionForbidden',
    'invalidArgument',
    'changed',
    'network',
    'service',
    'storage',
    'noRecord',
    'failed',
] as const;

/** The sentence for a call that got no answer from the native side (its handler or the page went). */
export const REQUEST_FAILED = 'Lumetra Desktop could not complete the request.';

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
    /** The workspace kept from the last read, for when the service cannot be reached; null when none is kept for this account or signed out. */
    offline_workspace: Command<NoArgs, OfflineWorkspace | null>;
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
            readonly requestId?: string | null;
            readonly artifactId?: string | null;
            readonly body?: unknown;
        },
        FromService
    >;
    crew_rooms: Command<NoArgs, FromService>;
    crew_history: Command<{ readonly agent: string; readonly session: string }, FromService>;
    /** The relay's delivery state: "accepted", "rejected" or another it names. */
    crew_delivery: Command<
        {
            readonly agent: string;
            readonly session: string;
            readonly requestId: string;
            readonly message?: string | null;
        },
        FromService
    >;
    crew_events: Command<{ readonly agent: string; readonly session: string; readonly change: Channel }, null>;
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
            readonly profile?: string | null;
            readonly requestId?: string | null;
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
    /** Opens a report or image the application saved in Downloads, or shows it in its folder. */
    show_saved_file: Command<{ readonly name: string; readonly how: SavedFileView }, null>;
}
