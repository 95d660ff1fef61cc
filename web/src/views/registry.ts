// The views as parts of one frame: each is registered once with the elements it draws into, whether it needs an
// unlocked workspace, what it reads and how long the frame keeps it. The frame draws whichever is current and
// releases the one it leaves. Only the Lumetras view comes with the page; every other view's code is fetched the
// first time it is opened, so the page parses no more than its first view needs before it paints.
import type { Bridge, Execution } from '../commands';
import type { ExploreSource } from '../explore/types';
import type { ViewId } from '../navigation';
import type { PageState } from '../state';
import { LumetrasView } from './lumetras';
import type { RecordsContext } from './records-list';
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
const privateRoomCode = new ViewCode(() => import('./private-room-view'));
const governorCode = new ViewCode(() => import('./governor'));

/** Reads the method catalogue file, fetching the Methods view's code first. */
export async function readMethodCatalogue(): Promise<MethodCatalogue> {
    const { fetchMethodCatalogue } = await methodsCode.load();
    return fetchMethodCatalogue();
}

/** The elements of the page that views draw into, by id; only the current view's show. */
export type PanelId =
    'collection' | 'method-catalogue' | 'build-changes' | 'matrix' | 'crew-rooms' | 'governor-panel' | 'workspace';

/** Where in a view the frame opens it; a view's button opens it on its start. */
export interface OpenOptions {
    /** Lumetras: the execution to show, in its research space. */
    readonly execution?: Execution;
    /** Explore: the completed result to continue from. */
    readonly source?: ExploreSource;
    /** The Private Room: a text proposed for Quill's composer. */
    readonly draft?: string;
}

/** What the frame offers its views. */
export interface Frame {
    readonly state: PageState;
    /** The bridge, locking the page when a command says the session is gone. */
    readonly bridge: Bridge;
    readonly touch: boolean;
    readonly panel: (id: PanelId) => HTMLElement;
    /** The heading, the list and the detail pane inside the workspace panel. */
    readonly records: Pick<RecordsContext, 'heading' | 'records' | 'detail'>;
    /** Aborts when the workspace is locked: for answers that belong to the connection rather than to one view. */
    readonly connection: AbortSignal;
    /** Turns to a view, or to one place in it. */
    readonly open: (id: ViewId, options?: OpenOptions) => void;
    /** Draws the current view again, as for a step the user took. */
    readonly render: () => void;
    readonly selectRecord: (id: string) => void;
    readonly setStatus: (text: string) => void;
    /** A view found the session gone: the page locks and asks to be unlocked again. */
    readonly sessionExpired: () => void;
    /** The method catalogue, read at most once per page. */
    readonly methodCatalogue: () => Promise<MethodCatalogue>;
}

/** A view as the frame holds it. */
export interface View {
    /** Draws it for the page's state: after a step the user took, or for a data refresh (`keepPage`). */
    update(keepPage: boolean): void;
    /** The frame turned to another view; one it keeps holds on to its data until it shows again. */
    leave?(): void;
    /** Draws ahead into its hidden panels while another view shows. */
    prepare?(executions: readonly Execution[]): void;
    /** The workspace was locked: a view kept for the page forgets everything it holds of the workspace. */
    forget?(): void;
    /** Releases everything it holds; the frame never shows it again. */
    dispose(): void;
}

/** How long the frame keeps a view: while it shows, until the workspace is locked, or as long as the page. */
export type Lifetime = 'visit' | 'connection' | 'page';

export interface ViewEntry {
    /** Its name, as its button and the window title give it. */
    readonly title: string;
    /** Every panel the view may show. */
    readonly panels: readonly PanelId[];
    /** Its button is off while the workspace is locked. */
    readonly needsSession: boolean;
    /** Code fetched before the view first opens; none for a view that comes with the page. */
    readonly code?: Pick<ViewCode<unknown>, 'ready' | 'load'>;
    readonly lifetime: Lifetime;
    /**
     * What pressing its button reads: the snapshot when none is held (and the update feed is held open), the
     * business reference every time, or nothing. A refresh reads the business reference for a view that reads
     * it, and the snapshot for every other.
     */
    readonly reads: 'snapshot' | 'business' | 'nothing';
    /** Each notification of the update feed reads the snapshot again while it shows. */
    readonly followsUpdates: boolean;
    /** A refresh that ends while it shows neither redraws it nor speaks on the status line. */
    readonly quiet: boolean;
    /** A window opened straight on it reads no snapshot, only whether the session is ready. */
    readonly opensAlone: boolean;
    /** On a touch device, pressing its button hands over to the hosted workspace window. */
    readonly handsOverOnTouch: boolean;
    /** Each snapshot is drawn ahead into it while another view shows. */
    readonly drawsAhead: boolean;
    /** The panels it shows in the page's current state. */
    shown(frame: Frame): readonly PanelId[];
    /** The view, once its code has arrived. */
    create(frame: Frame): View;
    /** What `open` sets in the page's state before the view is drawn. */
    enter?(state: PageState, options: OpenOptions): void;
}

/** The defaults of an entry: a view kept while it shows, that reads nothing and is drawn on every render. */
const VISIT = {
    lifetime: 'visit',
    reads: 'nothing',
    followsUpdates: false,
    quiet: false,
    opensAlone: false,
    handsOverOnTouch: false,
    drawsAhead: false,
} as const;

/** The collection overview until a research space is chosen, then its records and detail pane. */
const research: ViewEntry = {
    ...VISIT,
    title: 'Lumetras',
    panels: ['collection', 'workspace'],
    needsSession: true,
    // The overview's cards and search stay between visits, and it is drawn ahead; a lock makes it forget them.
    lifetime: 'page',
    reads: 'snapshot',
    followsUpdates: true,
    handsOverOnTouch: true,
    drawsAhead: true,
    shown: ({ state }) => {
        if (!state.connected) return [];
        return state.selectedSessionId === null ? ['collection'] : ['workspace'];
    },
    create: (frame) => new LumetrasView(frame.panel('collection'), { frame }),
    enter: (state, { execution }) => {
        state.selectedSessionId = execution?.sessionId ?? null;
    },
};

const explore: ViewEntry = {
    ...VISIT,
    title: 'Explore',
    panels: ['matrix', 'build-changes'],
    needsSession: false,
    code: exploreCode,
    reads: 'snapshot',
    // A touch device shows nothing of Explore behind its lock screen.
    shown: ({ state, touch }) => [
        ...(state.connected || !touch ? (['matrix'] as const) : []),
        ...(state.connected && state.exploreSource === null ? (['build-changes'] as const) : []),
    ],
    create: (frame) => new (exploreCode.get().ExploreFrameView)(frame.panel('matrix'), { frame }),
};

/** Built once per page; its search and selection last as long as the page. */
const methods: ViewEntry = {
    ...VISIT,
    title: 'Methods',
    panels: ['method-catalogue'],
    needsSession: false,
    code: methodsCode,
    lifetime: 'page',
    shown: () => ['method-catalogue'],
    create: (frame) =>
        new (methodsCode.get().MethodsView)(frame.panel('method-catalogue'), { catalogue: frame.methodCatalogue() }),
};

const business: ViewEntry = {
    ...VISIT,
    title: 'Business',
    panels: ['workspace'],
    needsSession: true,
    code: businessCode,
    reads: 'business',
    shown: ({ state }) => (state.connected ? ['workspace'] : []),
    create: (frame) => new (businessCode.get().BusinessView)(frame.panel('workspace'), { frame }),
};

/** Drawn afresh each time; a drawing that is no longer the latest drops whatever arrives for it. */
const privateRoom: ViewEntry = {
    ...VISIT,
    title: 'Private Room',
    panels: ['crew-rooms'],
    needsSession: true,
    code: privateRoomCode,
    // Kept for its drafts and unsent messages; only a lock forgets them.
    lifetime: 'page',
    quiet: true,
    opensAlone: true,
    shown: () => ['crew-rooms'],
    create: (frame) => new (privateRoomCode.get().PrivateRoomView)(frame.panel('crew-rooms'), { frame }),
    enter: (state, { draft }) => {
        if (draft !== undefined) state.roomDraftHandoff = draft;
    },
};

/** Built once per connection; a lock empties it. */
const governor: ViewEntry = {
    ...VISIT,
    title: 'Governor',
    panels: ['governor-panel'],
    needsSession: true,
    code: governorCode,
    lifetime: 'connection',
    quiet: true,
    opensAlone: true,
    shown: ({ state }) => (state.connected ? ['governor-panel'] : []),
    create: (frame) => new (governorCode.get().GovernorView)(frame.panel('governor-panel'), { bridge: frame.bridge }),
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
