// The views as parts of one frame: each is registered once with the elements it draws into, whether it needs an
// unlocked workspace, and how it opens. The frame draws whichever is current and releases the one it leaves.
// Only the Lumetras view comes with the page; every other view's code is fetched the first time it is opened,
// so the page parses no more than its first view needs before it paints.
import type { Bridge, Execution } from '../commands';
import type { DisposableList } from '../lifetime';
import type { ViewId } from '../navigation';
import type { PageState } from '../state';
import { type RecordsContext, buildCollectionOverview, drawResearchRecords } from './lumetras';
import type { MethodCatalogue } from './methods';

/** A view's code, fetched once, when the view is first opened. */
export class ViewCode<Module> {
    readonly #fetch: () => Promise<Module>;
    #module: Module | undefined;
    #loading: Promise<Module> | undefined;

    constructor(fetch: () => Promise<Module>) {
        this.#fetch = fetch;
    }

    get ready(): boolean {
        return this.#module !== undefined;
    }

    /** The code, once it has arrived. */
    get loaded(): Module | undefined {
        return this.#module;
    }

    /** The same fetch for every caller; a failed one is tried again the next time. */
    load(): Promise<Module> {
        this.#loading ??= this.#fetch().then(
            (module) => (this.#module = module),
            (error: unknown) => {
                this.#loading = undefined;
                throw error;
            },
        );
        return this.#loading;
    }

    /** The code of a view the frame opens; it opens a view only once its code has arrived. */
    get(): Module {
        if (this.#module === undefined) throw new Error('A view was opened before its code arrived');
        return this.#module;
    }
}

const exploreCode = new ViewCode(() => import('./explore'));
const methodsCode = new ViewCode(() => import('./methods'));
const businessCode = new ViewCode(() => import('./business'));
const privateRoomCode = new ViewCode(() => import('./private-room'));
const governorCode = new ViewCode(() => import('./governor'));

/** Reads the method catalogue file, fetching the Methods view's code first. */
export async function readMethodCatalogue(): Promise<MethodCatalogue> {
    const { fetchMethodCatalogue } = await methodsCode.load();
    return fetchMethodCatalogue();
}

/** The elements of the page that views draw into, by id; only the current view's show. */
export type PanelId =
    'collection' | 'method-catalogue' | 'build-changes' | 'matrix' | 'crew-rooms' | 'governor-panel' | 'workspace';

/** What the frame offers its views. */
export interface Frame {
    readonly state: PageState;
    /** The bridge, locking the page when a command says the session is gone. */
    readonly bridge: Bridge;
    readonly touch: boolean;
    readonly panel: (id: PanelId) => HTMLElement;
    /** The heading, the list and the detail pane inside the workspace panel. */
    readonly records: Pick<RecordsContext, 'heading' | 'records' | 'detail'>;
    /** Draws the current view again, as for a step the user took. */
    readonly render: () => void;
    readonly selectRecord: (id: string) => void;
    readonly setStatus: (text: string) => void;
    /** A view found the session gone: the page locks and asks to be unlocked again. */
    readonly sessionExpired: () => void;
    /** The method catalogue, read at most once per page. */
    readonly methodCatalogue: () => Promise<MethodCatalogue>;
}

/** Draws the shown view: after a step the user took, or for a data refresh (`keepPage`). */
export type Draw = (keepPage: boolean) => void;

export interface ViewEntry {
    /** Every panel the view may show. */
    readonly panels: readonly PanelId[];
    /** Its button is off while the workspace is locked. */
    readonly needsSession: boolean;
    /** Code fetched before the view first opens; none for a view that comes with the page. */
    readonly code?: Pick<ViewCode<unknown>, 'ready' | 'load'>;
    /** The panels it shows in the page's current state. */
    shown(frame: Frame): readonly PanelId[];
    /**
     * Opens the view when the frame turns to it; whatever it adds to `disposables` is released when the frame
     * turns to another view.
     */
    open(frame: Frame, disposables: DisposableList): Draw;
    /** The workspace was locked: forgets what the view holds of it. */
    forget?(frame: Frame): void;
    /** Draws the view ahead into its hidden panels while another view shows. */
    prepare?(frame: Frame, executions: readonly Execution[]): void;
}

function recordsContext(frame: Frame, keepPage: boolean): RecordsContext {
    return {
        ...frame.records,
        state: frame.state,
        keepDetail: keepPage,
        bridge: frame.bridge,
        render: frame.render,
        selectRecord: frame.selectRecord,
        setStatus: frame.setStatus,
    };
}

function drawOverview(frame: Frame, executions: readonly Execution[] | null): void {
    const { state } = frame;
    buildCollectionOverview(frame.panel('collection'), executions, state.collectionFilter, (execution) => {
        state.selectedSessionId = execution.sessionId;
        frame.selectRecord(execution.id);
    });
}

/** The collection overview until a research space is chosen, then its records and detail pane. */
const research: ViewEntry = {
    panels: ['collection', 'workspace'],
    needsSession: true,
    shown: ({ state }) => {
        if (!state.connected) return [];
        return state.selectedSessionId === null ? ['collection'] : ['workspace'];
    },
    open: (frame) => (keepPage) => {
        const { state } = frame;
        if (!state.connected) return;
        if (state.selectedSessionId === null) {
            drawOverview(frame, state.snapshotLoaded ? state.executions : null);
            return;
        }
        drawResearchRecords(recordsContext(frame, keepPage));
    },
    // The overview's first draw pays once for what the engine sets up on first use (its fonts, form controls and
    // animation); drawn and laid out unseen ahead of time, the switch to it only shows it.
    // Shown and hidden again in one task, nothing of it is painted; hidden, it keeps its boxes (see the styles).
    prepare: (frame, executions) => {
        const panel = frame.panel('collection');
        drawOverview(frame, executions);
        panel.hidden = false;
        panel.getBoundingClientRect();
        panel.hidden = true;
    },
    forget: (frame) => {
        frame.panel('collection').replaceChildren();
        frame.records.detail.replaceChildren();
        frame.records.records.replaceChildren();
    },
};

const explore: ViewEntry = {
    panels: ['matrix', 'build-changes'],
    needsSession: false,
    code: exploreCode,
    // A touch device shows nothing of Explore behind its lock screen.
    shown: ({ state, touch }) => [
        ...(state.connected || !touch ? (['matrix'] as const) : []),
        ...(state.connected && state.exploreSource === null ? (['build-changes'] as const) : []),
    ],
    open: (frame) => (keepPage) => {
        const { state } = frame;
        exploreCode.get().buildExploreView(frame.panel('matrix'), {
            keepPage,
            connected: state.connected,
            executions: state.executions,
            bridge: frame.bridge,
            source: state.exploreSource,
            openPrivateRoom: (text) => {
                state.roomDraftHandoff = text;
                state.currentView = 'private-room';
                frame.render();
            },
            openRun: (execution) => {
                state.currentView = 'research';
                state.selectedSessionId = execution.sessionId;
                frame.selectRecord(execution.id);
            },
        });
    },
};

/** Built once per page; its search and selection last as long as the page. */
const methods: ViewEntry = {
    panels: ['method-catalogue'],
    needsSession: false,
    code: methodsCode,
    shown: () => ['method-catalogue'],
    open: (frame) => () => {
        const panel = frame.panel('method-catalogue');
        if (!panel.hasChildNodes()) methodsCode.get().buildMethodCatalogue(panel, frame.methodCatalogue());
    },
};

const business: ViewEntry = {
    panels: ['workspace'],
    needsSession: true,
    code: businessCode,
    shown: ({ state }) => (state.connected ? ['workspace'] : []),
    open: (frame) => (keepPage) => {
        if (frame.state.connected) businessCode.get().drawBusinessRecords(recordsContext(frame, keepPage));
    },
};

/** Drawn afresh each time; a draw that is no longer the latest drops whatever arrives for it. */
const privateRoom: ViewEntry = {
    panels: ['crew-rooms'],
    needsSession: true,
    code: privateRoomCode,
    shown: () => ['crew-rooms'],
    open: (frame, disposables) => {
        const panel = frame.panel('crew-rooms');
        disposables.add(() => {
            // The open room's event stream ends with the view.
            frame.bridge.invoke('stop_crew_events').catch(() => undefined);
            panel.replaceChildren();
        });
        return () => {
            const { state } = frame;
            const generation = state.renderGeneration;
            privateRoomCode.get().buildPrivateRoomView(panel, {
                bridge: frame.bridge,
                proposedText: state.roomDraftHandoff,
                isCurrent: () => state.renderGeneration === generation && state.connected,
                onExpired: frame.sessionExpired,
            });
            state.roomDraftHandoff = null;
        };
    },
    // Nothing is held in memory before the view's code has arrived.
    forget: () => {
        privateRoomCode.loaded?.clearPrivateRoomMemory();
    },
};

/** Built once per connection; a lock empties it. */
const governor: ViewEntry = {
    panels: ['governor-panel'],
    needsSession: true,
    code: governorCode,
    shown: ({ state }) => (state.connected ? ['governor-panel'] : []),
    open: (frame) => () => {
        const panel = frame.panel('governor-panel');
        if (frame.state.connected && !panel.hasChildNodes()) {
            governorCode.get().buildGovernorView(panel, { bridge: frame.bridge });
        }
    },
    forget: (frame) => {
        frame.panel('governor-panel').replaceChildren();
    },
};

export const VIEWS: Readonly<Record<ViewId, ViewEntry>> = {
    research,
    explore,
    methods,
    business,
    'private-room': privateRoom,
    governor,
};

/** Every panel of every view, each once. */
export const PANELS: readonly PanelId[] = [...new Set(Object.values(VIEWS).flatMap((entry) => entry.panels))];

/** Fetches every view's code at once, as page tests need it before they drive the frame. */
export async function loadEveryView(): Promise<void> {
    await Promise.all(Object.values(VIEWS).flatMap((entry) => (entry.code === undefined ? [] : [entry.code.load()])));
}
