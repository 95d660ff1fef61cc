// What the page holds for its lifetime, shared by the shell and the views it draws.
import { type CollectionFilter, EMPTY_COLLECTION_FILTER } from './collection';
import type { ExploreSource } from './explore/types';
import type { Execution } from './commands';
import type { ViewId } from './navigation';

/** One published page of the business reference; the page reads only these members. */
export interface BusinessBlock {
    kind: string;
    text: string;
}

export interface BusinessRecord {
    id: string;
    title: string;
    blocks: BusinessBlock[];
}

export interface BusinessTask {
    id?: unknown;
    title?: unknown;
    text?: unknown;
    available?: unknown;
    state?: unknown;
    status?: unknown;
}

/** The last business task event; passed through from the service, so every member is checked on use. */
export interface BusinessTaskReport {
    observedAt?: unknown;
    tasks?: unknown;
}

export interface PageState {
    currentView: ViewId;
    requestedView: string | null;
    connected: boolean;
    connectionGeneration: number;
    renderGeneration: number;
    executions: readonly Execution[];
    snapshotLoaded: boolean;
    businessReference: BusinessRecord[] | null;
    /** The last read of the business reference failed and none is held. */
    businessReferenceFailed: boolean;
    businessTasks: BusinessTaskReport | null;
    selectedRecordId: string | null;
    selectedSessionId: string | null;
    exploreSource: ExploreSource | null;
    roomDraftHandoff: string | null;
    collectionFilter: CollectionFilter;
    refreshInFlight: boolean;
    updatesRunning: boolean;
}

export function initialPageState(currentView: ViewId, requestedView: string | null): PageState {
    return {
        currentView,
        requestedView,
        connected: false,
        connectionGeneration: 0,
        renderGeneration: 0,
        executions: [],
        snapshotLoaded: false,
        businessReference: null,
        businessReferenceFailed: false,
        businessTasks: null,
        selectedRecordId: null,
        selectedSessionId: null,
        exploreSource: null,
        roomDraftHandoff: null,
        collectionFilter: { ...EMPTY_COLLECTION_FILTER },
        refreshInFlight: false,
        updatesRunning: false,
    };
}

function isObject(value: unknown): value is Record<string, unknown> {
    return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
    return typeof value === 'string' ? value : '';
}

/** The reference pages as the views read them; members of the wrong type count as empty. */
export function businessRecords(value: unknown): BusinessRecord[] {
    if (!Array.isArray(value)) return [];
    return value.filter(isObject).map((page) => ({
        id: text(page.id),
        title: text(page.title),
        blocks: (Array.isArray(page.blocks) ? page.blocks : [])
            .filter(isObject)
            .map((block) => ({ kind: text(block.kind), text: text(block.text) })),
    }));
}

export function businessTaskReport(value: unknown): BusinessTaskReport | null {
    return isObject(value) ? value : null;
}
