// What the Explore view receives from the frame, and the shapes it passes between its pages.
import type { Execution, Invoke } from '../commands';
import type { ParsedReply } from '../next-choices';

/** A completed execution handed over by "Explore the next move", with its reply taken apart. */
export interface ExploreSource extends Execution {
    readonly reply: ParsedReply;
}

export interface ExploreContext {
    connected: boolean;
    /** The frame's last snapshot. */
    executions: readonly Execution[];
    invoke: Invoke;
    /** The completed execution Explore continues from, if any. */
    exploreSource: ExploreSource | undefined;
    /** Opens the Private Room on Quill's room with this text in its composer. */
    openRoom: (text: string) => void;
    /** Opens the Lumetras view on this execution. */
    openRun: (execution: Execution) => void;
    /** Aborts once the page drawn last is replaced or Explore is left; none for a page drawn on its own. */
    pageSignal?: () => AbortSignal;
}

const NEVER = new AbortController().signal;

/** The signal of the page shown now: a late answer awaited through it is dropped once the page is gone. */
export function pageSignal(context: Pick<ExploreContext, 'pageSignal'>): AbortSignal {
    return context.pageSignal?.() ?? NEVER;
}

export const PARALLEL_EVIDENCE = 'parallel-evidence';
export type PlanKind = typeof PARALLEL_EVIDENCE;
export type ComposeKind = 'extract' | 'follow-up' | 'record';

/** Something the user can do: a catalogue action or one of a reply's proposed choices. */
export interface Action {
    readonly label: string;
    readonly objective: string;
    readonly plan?: PlanKind;
    readonly compose?: ComposeKind;
    readonly newPlan?: PlanKind;
}

export const COMPLETED = 'completed';

/** The account of an execution, or undefined when it has none worth the name. */
export function accountOf(execution: Execution): string | undefined {
    const { accountId } = execution;
    return typeof accountId === 'string' && accountId !== '' ? accountId : undefined;
}

/** The same exact result: execution, research space, turn and profile all agree. */
export function sameResult(a: Execution, b: Execution): boolean {
    return a.id === b.id && a.sessionId === b.sessionId && a.turnId === b.turnId && accountOf(a) === accountOf(b);
}
