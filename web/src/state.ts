// What the page holds for its lifetime, shared by the shell and the views it draws.
import { type CollectionFilter, EMPTY_COLLECTION_FILTER } from './collection';
import type { ExploreSource } from './explore/types';
import type { Execution } from './commands';
import type { ViewId } from './navigation';
import type { OfflineState } from './offline';
import { isRecord, textOf } from './service-value';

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
    /** Set while the service cannot be reached and the page shows the workspace kept from the last read. */
    offline: OfflineState | null;
}

export function initialPageState(currentView: ViewId, requestedView: string | null): PageState {
    return {
        currentView,
        requestedView,
        connected: false,
        connectionGeneration: 0,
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
        offline: null,
    };
}

/** The reference pages as the views read them; members of the wrong type count as empty. */
export function businessRecords(value: unknown): BusinessRecord[] {
    if (!Array.isArray(value)) return [];
    return value.filter(isRecord).map((page) => ({
        id: textOf(page.id),
        title: textOf(page.title),
        blocks: (Array.isArray(page.blocks) ? page.blocks : [])
            .filter(isRecord)
            .map((block) => ({ kind: textOf(block.kind), text: textOf(block.text) })),
    }));
}

export function businessTaskReport(value: unknown): BusinessTaskReport | null {
    return isRecord(value) ? value : null;
}
