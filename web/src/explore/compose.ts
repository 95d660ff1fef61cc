// The exact texts the composer produces: requests for Quill and commission objectives.
import type { Execution } from '../commands';
import { NEXT_CHOICES_INFO, NEXT_CHOICES_SCHEMA } from '../next-choices';
import type { Finding } from './findings-store';
import { firstCodePoints } from './page';
import { accountOf, sameResult, type Action } from './types';

export const MAX_DRAFT_CODE_POINTS = 50_000;
export const MAX_TITLE_CODE_POINTS = 160;
const PART_SEPARATOR = '\n\n';
const FENCE = '```';

/** Cites the exact result a request was composed from. */
export function sourceReference(source: Execution): string {
    const accountId = accountOf(source);
    const profile = accountId === undefined ? '' : `, profile ${accountId}`;
    return (
        `${PART_SEPARATOR}Source reference: execution ${source.id}, session ${source.sessionId}, ` +
        `turn ${source.turnId}${profile}. Ask for missing evidence before drawing conclusions.`
    );
}

// The one example choice shows the shape; replies answer with a block the Lumetras view takes apart.
const NEXT_CHOICE_EXAMPLE = JSON.stringify({
    schema: NEXT_CHOICES_SCHEMA,
    choices: [{ label: 'Verify the key finding', objective: 'State the claim and the evidence needed to verify it.' }],
});

export const NEXT_CHOICE_INSTRUCTION = [
    'End with one to four next choices in this fenced JSON shape. Use short labels and specific follow-up objectives.',
    FENCE + NEXT_CHOICES_INFO,
    NEXT_CHOICE_EXAMPLE,
    FENCE,
].join('\n');

export const COMMISSION_CLOSING =
    PART_SEPARATOR +
    'Use only deliberately supplied sources. Leave external actions and spending with me.' +
    PART_SEPARATOR +
    NEXT_CHOICE_INSTRUCTION;

export function isFollowUp(action: Action): boolean {
    return action.compose === 'follow-up';
}

/** What the main text area starts with. A follow-up cites its source at the end of the composed text instead. */
export function initialMainText(action: Action, source: Execution | undefined, commission: boolean): string {
    let text = action.objective;
    if (source !== undefined && !isFollowUp(action)) text += sourceReference(source);
    if (commission) text += COMMISSION_CLOSING;
    return text;
}

export interface CheckedFinding {
    readonly finding: Finding;
    readonly execution: Execution;
}

export type InvestigationMode = 'continue' | 'new';

export interface Composition {
    /** Untrimmed; undefined when the composer has no question field. */
    readonly question?: string;
    readonly checked: readonly CheckedFinding[];
    readonly mode: InvestigationMode;
    readonly carryForward?: string;
    readonly main: string;
    readonly source?: Execution;
    readonly followUp: boolean;
}

function findingPart({ finding, execution }: CheckedFinding): string {
    let text = `Finding selected by the requester: ${finding.claim}\nEvidence: ${finding.evidence}`;
    if (finding.limits !== '') text += `\nLimits: ${finding.limits}`;
    return text + `\nSource: execution ${execution.id}, session ${execution.sessionId}, turn ${execution.turnId}.`;
}

/**
 * The text copied or saved. Findings of other results travel only with a new investigation: continuing
 * a turn keeps that turn's own evidence.
 */
export function composeText(composition: Composition): string {
    const { question, checked, mode, carryForward, main, source, followUp } = composition;
    const parts: string[] = [];
    if (question !== undefined) parts.push(`Question: ${question.trim()}`);
    for (const entry of checked) {
        if (mode === 'new' || (source !== undefined && sameResult(entry.execution, source)))
            parts.push(findingPart(entry));
    }
    if (carryForward !== undefined && carryForward.trim() !== '') {
        parts.push(`Findings and uncertainties selected by the requester:\n${carryForward.trim()}`);
    }
    parts.push(main);
    const text = parts.join(PART_SEPARATOR);
    return followUp && source !== undefined ? text + sourceReference(source) : text;
}

/** The draft's title: the question cut to its first 160 code points, else the action's label. */
export function draftTitle(question: string | undefined, label: string): string {
    return question === undefined ? label : firstCodePoints(question.trim(), MAX_TITLE_CODE_POINTS);
}
