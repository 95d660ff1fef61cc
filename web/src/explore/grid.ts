// The exploration catalogue: its validation, and the action lists Explore derives from it.
import type { NextChoice } from '../next-choices';
import { GRID_DATA } from './grid-data';
import { PARALLEL_EVIDENCE, type Action, type ComposeKind } from './types';
import { isRecord } from '../service-value';

export const GRID_SCHEMA = 'lumetra.exploration-grid/1';
export const GRID_ERROR_PREFIX = 'Exploration grid: ';
/** UTF-16 code units, as for the labels of a reply's choices. */
export const MAX_ACTION_LABEL = 56;
export const MAX_ACTION_OBJECTIVE_BYTES = 1200;
const RESULT_ACTIONS_WHERE = 'result actions';

const CATALOG_FIELDS = ['schema', 'sections', 'resultActions', 'portfolioActions'];
const SECTION_FIELDS = ['id', 'title', 'detail', 'kind', 'portfolio', 'actions'];
const SECTION_ACTION_FIELDS = ['id', 'label', 'objective', 'plan'];
const RESULT_ACTION_FIELDS = ['id', 'label', 'objective', 'pinned', 'compose', 'newPlan'];
const COMPOSE_KINDS: readonly ComposeKind[] = ['extract', 'follow-up', 'record'];
// Lower-case letters and digits in hyphen-separated groups, starting with a letter.
const ID_PATTERN = /^[a-z][a-z0-9]*(?:-[a-z0-9]+)*$/;

export interface GridAction extends Action {
    readonly id: string;
}

export interface ResultAction extends GridAction {
    readonly pinned: boolean;
}

interface SectionBase {
    readonly id: string;
    readonly title: string;
    readonly detail: string;
}

export type Section =
    | (SectionBase & { readonly kind: 'actions'; readonly portfolio: boolean; readonly actions: readonly GridAction[] })
    | (SectionBase & { readonly kind: 'findings' | 'image' });

export interface ExplorationGrid {
    readonly sections: readonly Section[];
    readonly resultActions: readonly ResultAction[];
    /** Resolved from the catalogue's ids, in its order. */
    readonly portfolioActions: readonly GridAction[];
}

const encoder = new TextEncoder();

function fail(reason: string): never {
    throw new Error(GRID_ERROR_PREFIX + reason);
}

function isText(value: unknown): value is string {
    return typeof value === 'string' && value.trim() !== '';
}

function shown(value: unknown): string {
    if (typeof value === 'string') return value;
    return value === undefined ? 'undefined' : JSON.stringify(value);
}

/** Labels and titles compare without surrounding white space and letter case. */
function comparable(text: string): string {
    return text.trim().toLowerCase();
}

function withOnly(value: unknown, fields: readonly string[], where: string): Record<string, unknown> {
    if (!isRecord(value) || Object.keys(value).some((key) => !fields.includes(key))) {
        fail(`invalid fields in ${where}`);
    }
    return value;
}

/** Ids are unique across sections and actions alike, so one set serves the whole catalogue. */
function claimId(value: unknown, seen: Set<string>): string {
    if (typeof value !== 'string' || !ID_PATTERN.test(value) || seen.has(value)) {
        fail(`invalid or duplicate ID ${shown(value)}`);
    }
    seen.add(value);
    return value;
}

function actionList<T extends GridAction>(
    value: unknown,
    where: string,
    fields: readonly string[],
    seen: Set<string>,
    finish: (raw: Record<string, unknown>, base: GridAction) => T,
): T[] {
    if (!Array.isArray(value) || value.length === 0) fail(`missing actions in ${where}`);
    const labels = new Set<string>();
    return (value as unknown[]).map((item) => {
        const raw = withOnly(item, fields, where);
        const id = claimId(raw.id, seen);
        const { label, objective } = raw;
        if (!isText(label) || label.length > MAX_ACTION_LABEL) fail(`invalid text on ${id}`);
        if (!isText(objective) || encoder.encode(objective).length > MAX_ACTION_OBJECTIVE_BYTES) {
            fail(`invalid text on ${id}`);
        }
        const key = comparable(label);
        if (labels.has(key)) fail(`duplicate label in ${where}`);
        labels.add(key);
        return finish(raw, { id, label, objective });
    });
}

function sectionAction(raw: Record<string, unknown>, base: GridAction): GridAction {
    if (raw.plan === undefined) return base;
    if (raw.plan !== PARALLEL_EVIDENCE) fail(`unknown plan on ${base.id}`);
    return { ...base, plan: PARALLEL_EVIDENCE };
}

function resultAction(raw: Record<string, unknown>, base: GridAction): ResultAction {
    const { pinned, compose, newPlan } = raw;
    if (typeof pinned !== 'boolean') fail(`invalid pin on ${base.id}`);
    let action: ResultAction = { ...base, pinned };
    if (compose !== undefined) {
        const kind = COMPOSE_KINDS.find((known) => known === compose);
        if (kind === undefined) fail(`unknown result composer on ${base.id}`);
        action = { ...action, compose: kind };
    }
    if (newPlan !== undefined) {
        if (compose !== 'follow-up' || newPlan !== PARALLEL_EVIDENCE) {
            fail(`invalid new investigation plan on ${base.id}`);
        }
        action = { ...action, newPlan: PARALLEL_EVIDENCE };
    }
    return action;
}

function section(value: unknown, seen: Set<string>, titles: Set<string>): Section {
    const raw = withOnly(value, SECTION_FIELDS, 'section');
    const id = claimId(raw.id, seen);
    const { title, detail, kind } = raw;
    if (!isText(title) || !isText(detail)) fail(`missing section text on ${id}`);
    const key = comparable(title);
    if (titles.has(key)) fail(`duplicate title ${title}`);
    titles.add(key);
    const base = { id, title, detail };
    if (kind === 'actions') {
        if ('portfolio' in raw && typeof raw.portfolio !== 'boolean') fail(`invalid portfolio on ${id}`);
        const actions = actionList(raw.actions, id, SECTION_ACTION_FIELDS, seen, sectionAction);
        return { ...base, kind, portfolio: raw.portfolio === true, actions };
    }
    if ((kind === 'findings' || kind === 'image') && !('actions' in raw) && !('portfolio' in raw)) {
        return { ...base, kind };
    }
    fail(`invalid section ${id}`);
}

function portfolioReferences(value: unknown, sections: readonly Section[]): GridAction[] {
    const available = new Map<string, GridAction>();
    for (const entry of sections) {
        if (entry.kind === 'actions' && entry.portfolio) {
            for (const action of entry.actions) available.set(action.id, action);
        }
    }
    if (!Array.isArray(value)) fail('invalid portfolio references');
    const ids = value as unknown[];
    const distinct = new Set(ids);
    const resolved = ids.map((id) => (typeof id === 'string' ? available.get(id) : undefined));
    if (distinct.size !== ids.length || (available.size > 0 && ids.length === 0)) fail('invalid portfolio references');
    return resolved.map((action) => action ?? fail('invalid portfolio references'));
}

/** Checks a catalogue against every rule; a violation throws "Exploration grid: " and the reason. */
export function parseExplorationGrid(value: unknown): ExplorationGrid {
    const catalog = withOnly(value, CATALOG_FIELDS, 'catalog');
    if (catalog.schema !== GRID_SCHEMA) fail('unsupported schema');
    if (!Array.isArray(catalog.sections) || catalog.sections.length === 0) fail('missing sections');
    const seen = new Set<string>();
    const titles = new Set<string>();
    const sections = (catalog.sections as unknown[]).map((entry) => section(entry, seen, titles));
    const resultActions = actionList(
        catalog.resultActions,
        RESULT_ACTIONS_WHERE,
        RESULT_ACTION_FIELDS,
        seen,
        resultAction,
    );
    const portfolioActions = portfolioReferences(catalog.portfolioActions, sections);
    return { sections, resultActions, portfolioActions };
}

/** Validated once, when the page loads: a broken catalogue stops the page here. */
export const EXPLORATION_GRID: ExplorationGrid = parseExplorationGrid(GRID_DATA);

/**
 * The follow-ups offered on a result: the pinned result actions and the reply's own choices, or every
 * result action when the reply proposed none. Recording a finding needs the result's research profile.
 */
export function resultActionList(
    resultActions: readonly ResultAction[],
    choices: readonly NextChoice[],
    hasAccount: boolean,
): Action[] {
    let list: Action[];
    if (choices.length === 0) {
        list = [...resultActions];
    } else {
        const pinned = resultActions.filter((action) => action.pinned);
        const taken = new Set(pinned.map((action) => comparable(action.label)));
        const proposed = choices
            .filter((choice) => !taken.has(comparable(choice.label)))
            .map((choice) => ({ label: choice.label, objective: choice.objective }));
        list = [...pinned, ...proposed];
    }
    return hasAccount ? list : list.filter((action) => action.compose !== 'record');
}
