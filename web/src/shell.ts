// The page's frame: the connection life cycle, opening views, refreshing what they show and the status line.
// Every view draws into its own container and says in its registry entry what it reads and how long it is kept;
// this module only decides which one shows and when.
import { announce } from './announce';
import { endsSession, failureText, isSignedOut, needsSignIn } from './bridge';
import { indexSnapshot } from './collection';
import type { ArgsParameter, Bridge, CommandName, Execution } from './commands';
import { DisposableList } from './lifetime';
import { HOME_VIEW, type ViewId, VIEW_IDS, initialView, pressViewButton, rememberReturnView } from './navigation';
import { NEEDS_LUMETRA, OfflineWorkspaceView, isUnreachable, keptWorkspace, offlineLine } from './offline';
import { type PageState, businessRecords, businessTaskReport, initialPageState } from './state';
import { UpdateFeed } from './update-feed';
import type { MethodCatalogue } from './views/methods';
import { type Frame, type OpenOptions, PANELS, type PanelId, type View, VIEWS, type ViewEntry } from './views/registry';

export { FIRST_RETRY_DELAY_MS, LONGEST_RETRY_DELAY_MS } from './update-feed';

export const SIGN_IN_THEN_RECONNECT = 'Sign in in the Lumetras window, then reconnect here.';
export const UNLOCK_TO_OPEN = 'Unlock Lumetra to open this screen.';
export const UNLOCK_TO_RECONNECT = 'Unlock Lumetra to reconnect.';
export const UNLOCKING = 'Unlocking\u2026';
export const CONNECTING = 'Connecting\u2026';
export const UNLOCK_LUMETRA = 'Unlock Lumetra';
export const RECONNECT_TO_LUMETRA = 'Reconnect to Lumetra';
/** The application's name in every window title, after the view's. */
export const WINDOW_TITLE_SUFFIX = ' \u2014 Lumetra Local Tools';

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
    /** The view the user left for the Library, when the page comes back from it. */
    returnView?: string | null;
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

/** The view the frame shows. */
interface ShownView {
    readonly id: ViewId;
    readonly view: View;
}

/** A button the locked page turns off, or one that needs the service while the page is offline (saying so). */
function needsServiceWhile(button: HTMLButtonElement, locked: boolean, offline: boolean): void {
    button.disabled = locked || offline;
    if (offline) {
        button.title = NEEDS_LUMETRA;
    } else {
        button.removeAttribute('title');
    }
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
    /** Views kept beyond one visit, until a lock (connection) or for the page. */
    readonly #kept = new Map<ViewId, View>();
    /** Released when the workspace is locked. */
    readonly #connection = new DisposableList();
    /** Aborted when the frame draws again, so a view whose code arrives late is not drawn over a newer one. */
    #drawing = new AbortController();
    #feed: UpdateFeed | null = null;
    /** The kept workspace shown while the service cannot be reached. */
    #offline: OfflineWorkspaceView | null = null;

    readonly #body: HTMLElement;
    readonly #status: HTMLElement;
    readonly #signin: HTMLElement;
    readonly #reconnect: HTMLButtonElement;
    readonly #refresh: HTMLButtonElement;
    readonly #disconnect: HTMLButtonElement;
    readonly #viewButtons: ReadonlyMap<ViewId, HTMLButtonElement>;
    readonly #panels: ReadonlyMap<PanelId, HTMLElement>;
    readonly #workspace: HTMLElement;
    readonly #disconnectDialog: HTMLDialogElement;
    #focusBeforeDialog: HTMLElement | null = null;

    constructor(options: ShellOptions) {
        this.#options = options;
        this.#bridge = options.bridge;
        this.#touch = options.touch;
        this.state = initialPageState(
            initialView(options.requestedView, options.returnView ?? null),
            options.requestedView,
        );
        this.#viewBridge = {
            invoke: <K extends CommandName>(command: K, ...args: ArgsParameter<K>) => {
                const { signal } = this.#connection;
                const answer = this.#offline?.invoke(command, ...args) ?? options.bridge.invoke(command, ...args);
                return answer.catch((error: unknown) => {
                    if (this.state.connected && !signal.aborted && endsSession(error)) this.#endSession(error);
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
        this.#refresh = requiredButton(doc, 'refresh');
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
        const connection = this.#connection;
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
            get connection() {
                return connection.signal;
            },
            open: (id, openOptions) => {
                this.open(id, openOptions);
            },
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
        this.#refresh.addEventListener('click', () => void this.refreshWorkspace());
        this.#disconnectDialog = required(doc, 'disconnect-dialog') as HTMLDialogElement;
        this.#disconnect.addEventListener('click', () => {
            this.askToDisconnect();
        });
        requiredButton(doc, 'confirm-disconnect').addEventListener('click', () => {
            this.#disconnectDialog.close();
            void this.disconnect();
        });
        requiredButton(doc, 'cancel-disconnect').addEventListener('click', () => {
            this.#disconnectDialog.close();
        });
        // Closed by Escape or Cancel, the dialog hands the keyboard back to where it was.
        this.#disconnectDialog.addEventListener('close', () => {
            const back = this.#focusBeforeDialog;
            this.#focusBeforeDialog = null;
            if (back?.isConnected === true && this.state.connected) back.focus();
        });
        this.#reconnect.addEventListener('click', () => void this.connectWorkspace(true));
        // The Library is a page of its own; its way home comes back to the view the user left.
        doc.querySelector('nav a[href^="docs.html"]')?.addEventListener('click', () => {
            rememberReturnView(this.state.currentView);
        });
        this.#pressView(this.state.currentView);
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
        announce(this.#status, text);
    }

    selectRecord(id: string): void {
        this.state.selectedRecordId = id;
        this.renderView();
    }

    setConnected(value: boolean): void {
        const { state } = this;
        state.connected = value;
        this.#body.classList.toggle('device-locked', this.#touch && !value);
        this.#workspace.hidden = !value || !VIEWS[state.currentView].panels.includes('workspace');
        this.#disconnect.hidden = !value;
        this.#signin.hidden = value;
        // Offline, only the kept Lumetras can be shown; the rest needs the service.
        const offline = state.offline !== null;
        for (const id of LOCKED_VIEWS) {
            const button = this.#viewButtons.get(id);
            if (button !== undefined) needsServiceWhile(button, !value, offline && id !== HOME_VIEW);
        }
        needsServiceWhile(this.#refresh, false, offline);
        if (!value) this.#feed?.dispose();
    }

    /**
     * Shows the current view. With `keepPage` (a data refresh, not a step the user took) Explore stays on the page
     * the user is on and the Lumetras detail pane stays as it is while its execution and status are unchanged.
     */
    renderView(keepPage = false): void {
        const { state } = this;
        const id = state.currentView;
        const entry = VIEWS[id];
        this.#drawing.abort();
        this.#drawing = new AbortController();
        if (entry.code?.ready === false) {
            this.#awaitCode(entry, keepPage);
            return;
        }
        if (this.#shown?.id !== id) {
            // Turning to another view releases what the last one held while shown.
            this.#leaveShown();
            this.#shown = { id, view: this.#viewFor(id) };
        }
        const shown = entry.shown(this.#frame);
        this.#showPanels(shown);
        this.#pressView(id);
        this.#shown.view.update(keepPage);
    }

    /** The view of `id`: the one kept from an earlier visit, or a new one. */
    #viewFor(id: ViewId): View {
        const kept = this.#kept.get(id);
        if (kept !== undefined) return kept;
        const entry = VIEWS[id];
        const view = entry.create(this.#frame);
        if (entry.lifetime !== 'visit') this.#kept.set(id, view);
        return view;
    }

    #leaveShown(): void {
        const shown = this.#shown;
        this.#shown = null;
        if (shown === null) return;
        if (VIEWS[shown.id].lifetime === 'visit') {
            shown.view.dispose();
        } else {
            shown.view.leave?.();
        }
    }

    /** Marks the view's button and names the view in the window title (the native window follows it). */
    #pressView(id: ViewId): void {
        const doc = this.#options.document;
        pressViewButton(doc, id);
        const title = VIEWS[id].title + WINDOW_TITLE_SUFFIX;
        if (doc.title !== title) doc.title = title;
    }

    /** Turns to a view, as its button does, or to one place in it (`options`); the views call it too. */
    open(id: ViewId, options: OpenOptions = {}): void {
        const { state } = this;
        state.currentView = id;
        state.selectedRecordId = options.execution?.id ?? null;
        state.exploreSource = options.source ?? null;
        VIEWS[id].enter?.(state, options);
        this.renderView();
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
        this.#leaveShown();
        const shown = entry.shown(this.#frame);
        this.#showPanels(shown);
        this.#pressView(this.state.currentView);
        // Not through whileLive: the view is drawn in the same turn its code arrives, before anyone who waits
        // for the same code after the frame sees it.
        const { signal } = this.#drawing;
        entry.code?.load().then(
            () => {
                if (!signal.aborted) this.renderView(keepPage);
            },
            (error: unknown) => {
                if (!signal.aborted) this.setStatus(failureText(error));
            },
        );
    }

    /** Reads again what the current view reads: the business reference for a view that reads it, else the snapshot. */
    async refreshWorkspace(): Promise<void> {
        const { state } = this;
        if (!state.connected || state.refreshInFlight) return;
        const { signal } = this.#connection;
        const stale = (): boolean => signal.aborted;
        const view = state.currentView;
        const business = VIEWS[view].reads === 'business';
        const showsBusiness = (): boolean => VIEWS[state.currentView].reads === 'business';
        const quietView = (): boolean => VIEWS[state.currentView].quiet;
        // The user switched to Business while a snapshot was being read.
        const businessMissed = (): boolean =>
            state.connected && showsBusiness() && !business && state.businessReference === null;
        state.refreshInFlight = true;
        try {
            if (business) {
                state.businessReferenceFailed = false;
                const reference = await this.#bridge.invoke('business_reference');
                if (stale()) return;
                state.businessReference = businessRecords(reference);
                if (showsBusiness()) this.renderView(true);
                const tasks = await this.#bridge.invoke('business_tasks').catch(() => null);
                if (stale()) return;
                state.businessTasks = businessTaskReport(tasks);
            } else {
                const executions = await this.#bridge.invoke('snapshot');
                if (stale()) return;
                this.#receiveSnapshot(executions);
            }
            // Back from offline: the panes are drawn anew, with the controls that need the service on again.
            const wasOffline = !business && this.#leaveOffline();
            if (!quietView() || wasOffline) {
                this.renderView(!wasOffline);
                this.setStatus('');
            }
        } catch (error) {
            if (!stale() && !quietView()) {
                if (endsSession(error)) {
                    this.#endSession(error);
                } else {
                    if (business && state.businessReference === null) {
                        // The detail pane says the reference could not be read rather than waiting forever.
                        state.businessReferenceFailed = true;
                        if (showsBusiness()) this.renderView(true);
                    }
                    this.setStatus(failureText(error));
                    if (!business && isUnreachable(error)) void this.#goOffline();
                }
            }
        } finally {
            state.refreshInFlight = false;
            if (businessMissed()) void this.refreshWorkspace();
        }
    }

    /** Holds the update feed open for the connection; a notification refreshes a view that follows updates. */
    #watchUpdates(): void {
        const { state } = this;
        if (state.updatesRunning || !state.connected) return;
        state.updatesRunning = true;
        const feed = new UpdateFeed({
            bridge: this.#bridge,
            wait: this.#options.wait,
            onChange: () => {
                if (VIEWS[state.currentView].followsUpdates) void this.refreshWorkspace();
            },
            onSessionEnd: (failure) => {
                this.#endSession(failure);
            },
        });
        this.#feed = feed;
        void feed.ended.then(() => {
            state.updatesRunning = false;
            if (this.#feed === feed) this.#feed = null;
            // A feed that was still answering across a lock hands over to one for the new connection.
            if (state.connected && feed.disposed) this.#watchUpdates();
        });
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
            // Only the latest snapshot of a connected page; each view draws ahead only what is out of sight.
            if (!state.connected || state.executions !== executions) return;
            for (const id of VIEW_IDS) {
                if (VIEWS[id].drawsAhead && VIEWS[id].code?.ready !== false) this.#viewFor(id).prepare?.(executions);
            }
        });
    }

    /** A command said the session is gone (expired, refused or signed out): lock and say why. */
    #endSession(failure: unknown): void {
        this.lockWorkspace();
        const signedOut = isSignedOut(failure);
        this.setStatus(signedOut ? (this.#touch ? UNLOCK_TO_RECONNECT : SIGN_IN_THEN_RECONNECT) : failureText(failure));
    }

    /**
     * The service cannot be reached: the workspace kept from the last read shows instead, read-only, if one is
     * kept for this account, until the service answers a snapshot again.
     */
    async #goOffline(): Promise<void> {
        const { state } = this;
        if (this.#offline !== null || this.#touch) return;
        const generation = state.connectionGeneration;
        const shown = state.executions;
        const kept = keptWorkspace(await this.#bridge.invoke('offline_workspace').catch(() => null));
        // A lock, a live read or another offline stretch came first.
        if (kept === null || state.offline !== null || generation !== state.connectionGeneration) return;
        if (state.executions !== shown) return;
        const offline: OfflineWorkspaceView = new OfflineWorkspaceView(kept, {
            bridge: this.#bridge,
            wait: this.#options.wait,
            onLive: (executions) => {
                if (this.#offline !== offline) return;
                this.#leaveOffline();
                this.#receiveSnapshot(executions);
                this.setConnected(true);
                this.renderView();
                this.setStatus('');
                this.#watchUpdates();
            },
            onSessionEnd: (failure) => {
                if (this.#offline === offline) this.#endSession(failure);
            },
        });
        this.#offline = offline;
        state.offline = offline.state;
        this.#receiveSnapshot(kept.executions);
        this.setConnected(true);
        this.renderView();
        this.setStatus(offlineLine(kept.readAt));
    }

    /** Ends an offline stretch; true when there was one. */
    #leaveOffline(): boolean {
        const offline = this.#offline;
        if (offline === null) return false;
        offline.dispose();
        this.#offline = null;
        this.state.offline = null;
        if (this.state.connected) this.setConnected(true);
        return true;
    }

    /** Forgets all workspace data and returns to the locked Lumetras view. */
    lockWorkspace(): void {
        const { state } = this;
        this.#leaveOffline();
        state.connectionGeneration += 1;
        this.#connection.dispose();
        this.#feed?.dispose();
        for (const [id, view] of this.#kept) {
            if (VIEWS[id].lifetime === 'page') {
                view.forget?.();
                continue;
            }
            if (this.#shown?.view === view) this.#shown = null;
            this.#kept.delete(id);
            view.dispose();
        }
        // The records list and detail pane are the frame's, shared by the views that draw into them.
        this.#frame.records.detail.replaceChildren();
        this.#frame.records.records.replaceChildren();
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
        state.currentView = HOME_VIEW;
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
            const requested = VIEW_IDS.find((id) => id === state.requestedView);
            if (!unlock && requested !== undefined && VIEWS[requested].opensAlone) {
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
            this.#watchUpdates();
            if (VIEWS[state.currentView].reads === 'business') void this.refreshWorkspace();
        } catch (error) {
            this.setConnected(false);
            this.setStatus(!touch && needsSignIn(error) ? SIGN_IN_THEN_RECONNECT : failureText(error));
            if (isUnreachable(error)) void this.#goOffline();
        } finally {
            this.#reconnect.disabled = false;
            this.#reconnect.textContent = touch ? UNLOCK_LUMETRA : RECONNECT_TO_LUMETRA;
        }
    }

    /** What pressing one of the six view buttons does. */
    pressView(id: ViewId): void {
        const { state } = this;
        if (this.#viewButtons.get(id)?.disabled === true) return;
        this.open(id);
        const entry = VIEWS[id];
        if (entry.reads === 'business') void this.refreshWorkspace();
        const handedOver = entry.handsOverOnTouch && this.#touch;
        if (entry.reads === 'snapshot' && !handedOver) {
            if (!state.snapshotLoaded) void this.refreshWorkspace();
            this.#watchUpdates();
        }
        if (handedOver && state.connected) {
            this.#bridge.invoke('open_lumetras').catch((error: unknown) => {
                this.setStatus(failureText(error));
            });
        }
    }

    /** Disconnect ends the session on this device, so the page asks first. */
    askToDisconnect(): void {
        const dialog = this.#disconnectDialog;
        if (dialog.open || !this.state.connected) return;
        const active = this.#options.document.activeElement;
        this.#focusBeforeDialog = active instanceof HTMLElement ? active : null;
        dialog.showModal();
        requiredButton(this.#options.document, 'cancel-disconnect').focus();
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
