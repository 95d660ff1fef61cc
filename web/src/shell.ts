// The page's frame: connection life cycle, refresh and live updates, navigation and the status line.
// Every view draws into its own container; this module only decides which one shows and when.
import { endsSession, failureText, isSignedOut, needsSignIn } from './bridge';
import { indexSnapshot } from './collection';
import type { ArgsParameter, Bridge, CommandName, Execution } from './commands';
import { DisposableList } from './lifetime';
import { type ViewId, VIEW_IDS, initialView, pressViewButton } from './navigation';
import { type PageState, businessRecords, businessTaskReport, initialPageState } from './state';
import type { MethodCatalogue } from './views/methods';
import { type Draw, type Frame, PANELS, type PanelId, VIEWS, type ViewEntry } from './views/registry';

export const SIGN_IN_THEN_RECONNECT = 'Sign in in the Lumetras window, then reconnect here.';
export const UNLOCK_TO_OPEN = 'Unlock Lumetra to open this screen.';
export const UNLOCK_TO_RECONNECT = 'Unlock Lumetra to reconnect.';
export const UNLOCKING = 'Unlocking\u2026';
export const CONNECTING = 'Connecting\u2026';
export const UNLOCK_LUMETRA = 'Unlock Lumetra';
export const RECONNECT_TO_LUMETRA = 'Reconnect to Lumetra';

/** The update feed starts waiting 1 s after a failure and doubles up to 15 s; any notification resets it. */
export const FIRST_RETRY_DELAY_MS = 1000;
export const LONGEST_RETRY_DELAY_MS = 15_000;

/** Views that need an unlocked workspace. */
const LOCKED_VIEWS: readonly ViewId[] = VIEW_IDS.filter((id) => VIEWS[id].needsSession);

/** A phone or tablet showing this interface, rather than the desktop. */
export function isTouchDevice(navigator: Pick<Navigator, 'userAgent' | 'maxTouchPoints'>): boolean {
    const agent = navigator.userAgent;
    return /iPhone|iPad|iPod/.test(agent) || (navigator.maxTouchPoints > 1 && agent.includes('Macintosh'));
}

export interface ShellOptions {
    document: Document;
    bridge: Bridge;
    touch: boolean;
    requestedView: string | null;
    /** Resolves after the given number of milliseconds. */
    wait: (ms: number) => Promise<void>;
    /** Reads the method catalogue; called at most once per page. */
    readMethods: () => Promise<MethodCatalogue>;
    /**
     * Runs a task once the page is idle. With it, a snapshot that arrives while another view shows is drawn into
     * the hidden overview ahead of time, so the first switch to Lumetras only shows what is drawn.
     */
    whenIdle?: (task: () => void) => void;
}

function required(doc: Document, id: string): HTMLElement {
    const element = doc.getElementById(id);
    if (element === null) throw new Error(`The page has no #${id}`);
    return element;
}

function requiredButton(doc: Document, id: string): HTMLButtonElement {
    const element = required(doc, id);
    if (!(element instanceof HTMLButtonElement)) throw new Error(`#${id} is not a button`);
    return element;
}

function asExecutions(value: unknown): Execution[] {
    return Array.isArray(value) ? (value as Execution[]) : [];
}

/** The view the frame shows, with what it holds until the frame turns to another. */
interface ShownView {
    readonly entry: ViewEntry;
    readonly disposables: DisposableList;
    readonly draw: Draw;
}

export class Shell {
    readonly state: PageState;
    readonly #options: ShellOptions;
    readonly #bridge: Bridge;
    /** What the views are handed: the bridge, locking the page when a command says the session is gone. */
    readonly #viewBridge: Bridge;
    readonly #touch: boolean;
    #methodCatalogue: Promise<MethodCatalogue> | null = null;
    /** What every view is handed. */
    readonly #frame: Frame;
    #shown: ShownView | null = null;

    readonly #body: HTMLElement;
    readonly #status: HTMLElement;
    readonly #signin: HTMLElement;
    readonly #reconnect: HTMLButtonElement;
    readonly #disconnect: HTMLButtonElement;
    readonly #viewButtons: ReadonlyMap<ViewId, HTMLButtonElement>;
    readonly #panels: ReadonlyMap<PanelId, HTMLElement>;
    readonly #workspace: HTMLElement;

    constructor(options: ShellOptions) {
        this.#options = options;
        this.#bridge = options.bridge;
        this.#touch = options.touch;
        this.state = initialPageState(initialView(options.requestedView), options.requestedView);
        this.#viewBridge = {
            invoke: <K extends CommandName>(command: K, ...args: ArgsParameter<K>) => {
                const generation = this.state.connectionGeneration;
                return options.bridge.invoke(command, ...args).catch((error: unknown) => {
                    const { state } = this;
                    if (state.connected && state.connectionGeneration === generation && endsSession(error)) {
                        this.#endSession(error);
                    }
                    throw error;
                });
            },
            createChannel: options.bridge.createChannel,
        };

        const doc = options.document;
        this.#body = doc.body;
        this.#status = required(doc, 'status');
        this.#signin = required(doc, 'signin');
        this.#reconnect = requiredButton(doc, 'reconnect');
        this.#disconnect = requiredButton(doc, 'disconnect');
        this.#viewButtons = new Map(VIEW_IDS.map((id) => [id, requiredButton(doc, id)]));
        const panels = new Map(PANELS.map((id) => [id, required(doc, id)]));
        this.#panels = panels;
        this.#workspace = required(doc, 'workspace');
        const records = {
            heading: required(doc, 'list-heading'),
            records: required(doc, 'records'),
            detail: required(doc, 'detail'),
        };
        this.#frame = {
            state: this.state,
            bridge: this.#viewBridge,
            touch: this.#touch,
            panel: (id) => {
                const panel = panels.get(id);
                if (panel === undefined) throw new Error(`No view draws into #${id}`);
                return panel;
            },
            records,
            render: () => {
                this.renderView();
            },
            selectRecord: (id) => {
                this.selectRecord(id);
            },
            setStatus: (text) => {
                this.setStatus(text);
            },
            sessionExpired: () => {
                this.lockWorkspace();
                this.setStatus(UNLOCK_TO_RECONNECT);
            },
            methodCatalogue: () => (this.#methodCatalogue ??= options.readMethods()),
        };

        for (const [id, button] of this.#viewButtons) {
            button.addEventListener('click', () => {
                this.pressView(id);
            });
        }
        required(doc, 'refresh').addEventListener('click', () => void this.refreshWorkspace());
        this.#disconnect.addEventListener('click', () => void this.disconnect());
        this.#reconnect.addEventListener('click', () => void this.connectWorkspace(true));
        pressViewButton(doc, this.state.currentView);
        // The first view's code is fetched while the page connects.
        VIEWS[this.state.currentView].code?.load().catch(() => undefined);
    }

    /** At load: a touch device without a requested view waits behind the lock screen; otherwise connect. */
    start(): Promise<void> {
        if (this.#touch && !this.state.requestedView) {
            this.setConnected(false);
            this.renderView();
            this.setStatus('');
            return Promise.resolve();
        }
        return this.connectWorkspace(false);
    }

    setStatus(text: string): void {
        this.#status.textContent = text;
    }

    selectRecord(id: string): void {
        this.state.selectedRecordId = id;
        this.renderView();
    }

    setConnected(value: boolean): void {
        const { state } = this;
        state.connected = value;
        this.#body.classList.toggle('device-locked', this.#touch && !value);
        this.#workspace.hidden = !value || state.currentView === 'explore' || state.currentView === 'private-room';
        this.#disconnect.hidden = !value;
        this.#signin.hidden = value;
        for (const id of LOCKED_VIEWS) {
            const button = this.#viewButtons.get(id);
            if (button !== undefined) button.disabled = !value;
        }
    }

    /**
     * Shows the current view. With `keepPage` (a data refresh, not a step the user took) Explore stays on the page
     * the user is on and the Lumetras detail pane stays as it is while its execution and status are unchanged.
     */
    renderView(keepPage = false): void {
        const { state } = this;
        const entry = VIEWS[state.currentView];
        state.renderGeneration += 1;
        if (entry.code?.ready === false) {
            this.#awaitCode(entry, keepPage);
            return;
        }
        if (this.#shown?.entry !== entry) {
            // Turning to another view releases what the last one held while shown.
            this.#shown?.disposables.dispose();
            const disposables = new DisposableList();
            this.#shown = { entry, disposables, draw: entry.open(this.#frame, disposables) };
        }
        const shown = entry.shown(this.#frame);
        this.#showPanels(shown);
        pressViewButton(this.#options.document, state.currentView);
        this.#shown.draw(keepPage);
    }

    /**
     * Shows these panels and hides the others; a hidden panel may keep its boxes, so it is made inert too. Only
     * what changes is written: each write restyles the panel, even of the same value, and the frame shows its
     * panels on every render.
     */
    #showPanels(shown: readonly PanelId[]): void {
        for (const [id, panel] of this.#panels) {
            const hidden = !shown.includes(id);
            if (panel.hidden !== hidden) panel.hidden = hidden;
            if (panel.inert !== hidden) panel.inert = hidden;
        }
    }

    /**
     * Shows a view whose code has not arrived: its panels show (empty) and its button is pressed at once, and it
     * is drawn when the code arrives unless the page was drawn again meanwhile.
     */
    #awaitCode(entry: ViewEntry, keepPage: boolean): void {
        const { state } = this;
        this.#shown?.disposables.dispose();
        this.#shown = null;
        const shown = entry.shown(this.#frame);
        this.#showPanels(shown);
        pressViewButton(this.#options.document, state.currentView);
        const generation = state.renderGeneration;
        entry.code?.load().then(
            () => {
                if (state.renderGeneration === generation) this.renderView(keepPage);
            },
            (error: unknown) => {
                if (state.renderGeneration === generation) this.setStatus(failureText(error));
            },
        );
    }

    async refreshWorkspace(): Promise<void> {
        const { state } = this;
        if (!state.connected || state.refreshInFlight) return;
        const generation = state.connectionGeneration;
        const view = state.currentView;
        const stale = (): boolean => generation !== state.connectionGeneration;
        const quietView = (): boolean => state.currentView === 'private-room' || state.currentView === 'governor';
        // The user switched to Business while a snapshot was being read.
        const businessMissed = (): boolean =>
            state.connected &&
            state.currentView === 'business' &&
            view !== 'business' &&
            state.businessReference === null;
        state.refreshInFlight = true;
        try {
            if (view === 'business') {
                state.businessReferenceFailed = false;
                const reference = await this.#bridge.invoke('business_reference');
                if (stale()) return;
                state.businessReference = businessRecords(reference);
                if (state.currentView === 'business') this.renderView(true);
                const tasks = await this.#bridge.invoke('business_tasks').catch(() => null);
                if (stale()) return;
                state.businessTasks = businessTaskReport(tasks);
            } else {
                const executions = await this.#bridge.invoke('snapshot');
                if (stale()) return;
                this.#receiveSnapshot(executions);
            }
            if (!quietView()) {
                this.renderView(true);
                this.setStatus('');
            }
        } catch (error) {
            if (!stale() && !quietView()) {
                if (endsSession(error)) {
                    this.#endSession(error);
                } else {
                    if (view === 'business' && state.businessReference === null) {
                        // The detail pane says the reference could not be read rather than waiting forever.
                        state.businessReferenceFailed = true;
                        if (state.currentView === 'business') this.renderView(true);
                    }
                    this.setStatus(failureText(error));
                }
            }
        } finally {
            state.refreshInFlight = false;
            if (businessMissed()) void this.refreshWorkspace();
        }
    }

    /** Holds one `updates` call open at a time and refreshes the Lumetras view on each notification. */
    async watchUpdates(generation: number): Promise<void> {
        const { state } = this;
        if (state.updatesRunning) return;
        state.updatesRunning = true;
        let delay = FIRST_RETRY_DELAY_MS;
        while (state.connected && state.connectionGeneration === generation) {
            const change = this.#bridge.createChannel(() => {
                delay = FIRST_RETRY_DELAY_MS;
                if (state.connectionGeneration === generation && state.currentView === 'research') {
                    void this.refreshWorkspace();
                }
            });
            let failed = false;
            try {
                await this.#bridge.invoke('updates', { change });
            } catch (error) {
                if (state.connectionGeneration !== generation) break;
                if (endsSession(error)) {
                    this.#endSession(error);
                    break;
                }
                failed = true;
            }
            // The session ended while the feed was open: nothing to wait for.
            if (!this.#current(generation)) break;
            // A feed that ended normally is no failure, however long it stayed quiet: the next wait is 1 s again.
            if (!failed) delay = FIRST_RETRY_DELAY_MS;
            // Wait the current delay now and twice as long after the next failure: 1, 2, 4, 8, 15, 15 … s.
            const pause = delay;
            if (failed) delay = Math.min(delay * 2, LONGEST_RETRY_DELAY_MS);
            await this.#options.wait(pause);
        }
        state.updatesRunning = false;
        if (state.connected && state.connectionGeneration !== generation) {
            void this.watchUpdates(state.connectionGeneration);
        }
    }

    /** Holds a snapshot that arrived, with its search index built now rather than on a later draw or keystroke. */
    #receiveSnapshot(value: unknown): void {
        const { state } = this;
        state.executions = asExecutions(value);
        state.snapshotLoaded = true;
        indexSnapshot(state.executions);
        const whenIdle = this.#options.whenIdle;
        if (whenIdle === undefined || this.#touch) return;
        const { executions } = state;
        whenIdle(() => {
            // Only the latest snapshot of a connected page, and only while the overview is out of sight.
            const behind = state.currentView !== 'research' || state.selectedSessionId !== null;
            if (behind && state.connected && state.executions === executions) {
                VIEWS.research.prepare?.(this.#frame, executions);
            }
        });
    }

    /** Still connected under this connection generation; awaits in between may have changed either. */
    #current(generation: number): boolean {
        return this.state.connected && this.state.connectionGeneration === generation;
    }

    /** A command said the session is gone (expired, refused or signed out): lock and say why. */
    #endSession(failure: unknown): void {
        this.lockWorkspace();
        const signedOut = isSignedOut(failure);
        this.setStatus(signedOut ? (this.#touch ? UNLOCK_TO_RECONNECT : SIGN_IN_THEN_RECONNECT) : failureText(failure));
    }

    /** Forgets all workspace data and returns to the locked Lumetras view. */
    lockWorkspace(): void {
        const { state } = this;
        state.connectionGeneration += 1;
        for (const entry of Object.values(VIEWS)) entry.forget?.(this.#frame);
        state.executions = [];
        state.snapshotLoaded = false;
        state.businessReference = null;
        state.businessReferenceFailed = false;
        state.businessTasks = null;
        state.selectedRecordId = null;
        state.selectedSessionId = null;
        state.exploreSource = null;
        // The overview's search and category last until the page is locked.
        state.collectionFilter = { search: '', category: '' };
        this.setConnected(false);
        state.currentView = 'research';
        this.renderView();
    }

    /** Connects at load (`unlock` false) or when the user presses the unlock button (`unlock` true). */
    async connectWorkspace(unlock: boolean): Promise<void> {
        const { state } = this;
        const touch = this.#touch;
        this.#reconnect.disabled = true;
        if (unlock) {
            this.#reconnect.textContent = touch ? UNLOCKING : CONNECTING;
            this.setStatus('');
        }
        try {
            const requested = state.requestedView;
            if (!unlock && (requested === 'private-room' || requested === 'governor')) {
                // A window opened straight on one of these views reads no snapshot.
                const ready = await this.#bridge.invoke('workspace_session_ready');
                if (!ready) throw new Error(touch ? UNLOCK_TO_OPEN : SIGN_IN_THEN_RECONNECT);
                this.setConnected(true);
                this.renderView();
                this.setStatus('');
                return;
            }
            const executions = await this.#bridge.invoke(unlock ? 'unlock_workspace' : 'snapshot');
            this.#receiveSnapshot(executions);
            if (unlock && touch) {
                // On a touch device the hosted workspace window takes over; this page stays locked.
                await this.#bridge.invoke('open_lumetras');
                return;
            }
            this.setConnected(true);
            this.renderView();
            this.setStatus('');
            void this.watchUpdates(state.connectionGeneration);
            if (state.currentView === 'business') void this.refreshWorkspace();
        } catch (error) {
            this.setConnected(false);
            this.setStatus(!touch && needsSignIn(error) ? SIGN_IN_THEN_RECONNECT : failureText(error));
        } finally {
            this.#reconnect.disabled = false;
            this.#reconnect.textContent = touch ? UNLOCK_LUMETRA : RECONNECT_TO_LUMETRA;
        }
    }

    /** What pressing one of the six view buttons does. */
    pressView(id: ViewId): void {
        const { state } = this;
        if (this.#viewButtons.get(id)?.disabled === true) return;
        state.currentView = id;
        if (id === 'research') state.selectedSessionId = null;
        state.selectedRecordId = null;
        state.exploreSource = null;
        this.renderView();
        if (id === 'business') void this.refreshWorkspace();
        const handedOver = id === 'research' && this.#touch;
        if ((id === 'research' || id === 'explore') && !handedOver) {
            if (!state.snapshotLoaded) void this.refreshWorkspace();
            void this.watchUpdates(state.connectionGeneration);
        }
        if (handedOver && state.connected) {
            this.#bridge.invoke('open_lumetras').catch((error: unknown) => {
                this.setStatus(failureText(error));
            });
        }
    }

    /** The sign-out passes through the locked state first, so nothing of the old session stays on screen. */
    async disconnect(): Promise<void> {
        this.lockWorkspace();
        try {
            await this.#bridge.invoke('disconnect');
            this.setStatus('');
        } catch (error) {
            this.setStatus(failureText(error));
        }
    }
}
