// Connecting Vellmar, choosing a profile and an offer, the deployment request and its progress.

import { failureText, isNoRecord } from '../bridge';
import type { ArgsOf, Invoke } from '../commands';
import { readText, remove, store, versionedKey } from '../device-storage';
import { ResultLine, button, el, labelled, runBusy, type ViewStatus } from '../dom';
import { newRequestId } from '../request-id';
import { listOf } from '../service-value';
import {
    FINISHED_STATES,
    PREFERRED_PROFILE,
    asObject,
    asText,
    buildPlan,
    metricsLine,
    offerLine,
    planLines,
    readConnection,
    readOffers,
    readStoredDeployment,
    type Connection,
    type DeploymentPlan,
    type Offer,
    type Profile,
    type StoredDeployment,
} from './model';

export const DEPLOYMENT_KEY = versionedKey('lumetra.governor.deployment', 1);
export const DEPLOY_UNCONFIRMED = 'Delivery unconfirmed. Check the original request. ';
export const RECONNECT_ORIGINAL = 'Reconnect the original Vellmar account to read this request.';
const NO_OFFERS = 'No available offers match this profile.';
export const FORGET_REQUEST = 'Forget this deployment request';
export const FORGET_CONFIRM = 'Forget it';
export const FORGET_CANCEL = 'Keep it';
export const FORGOT = 'Forgot the deployment request. You can deploy again.';

export function forgetQuestion(id: string): string {
    return `Forget request ${id} on this device? Nothing is cancelled on Vellmar.`;
}

function readDeploymentRecord(): StoredDeployment | undefined {
    return readStoredDeployment(readText(DEPLOYMENT_KEY) ?? null);
}

function textInput(attrs: Record<string, string>): HTMLInputElement {
    return el('input', { attrs: { autocomplete: 'off', ...attrs } });
}

export class DeploySection {
    readonly section: HTMLElement;
    readonly progress: HTMLElement;
    readonly #invoke: Invoke;
    readonly #status: ViewStatus;
    readonly #controls = el('div', { className: 'deploy-controls' });
    #connection: Connection | undefined;
    #stored: StoredDeployment | undefined = readDeploymentRecord();
    /** The last answer of "deploy" or "check". */
    #run: unknown;
    /** Bumped whenever the controls are drawn again, so an offers answer for old controls is dropped. */
    #controlsDrawn = 0;
    /** The service answered that it has no record of the stored request. */
    #unknownToService = false;

    constructor(invoke: Invoke, status: ViewStatus) {
        this.#invoke = invoke;
        this.#status = status;
        const endpoint = textInput({ type: 'url', placeholder: 'https://…' });
        const account = textInput({ type: 'text', placeholder: 'Assigned Vellmar account' });
        const token = textInput({ type: 'password', placeholder: 'Scoped Vellmar token' });
        const details = el(
            'details',
            { className: 'vellmar-connect' },
            el('summary', { text: 'Connect Vellmar' }),
            labelled('Vellmar URL', endpoint, 'governor-field'),
            labelled('Account', account, 'governor-field'),
            labelled('Access token', token, 'governor-field'),
        );
        details.open = true;
        // A refused connection is said under the form it is about; the view's line says only that it took.
        const connectResult = new ResultLine();
        const connect = button(
            'Connect',
            () =>
                void runBusy(connect, connectResult, async () => {
                    const answer = await invoke('governor_connect', {
                        endpoint: endpoint.value.trim(),
                        account: account.value.trim(),
                        token: token.value.trim(),
                    });
                    const connection = readConnection(answer);
                    if (connection === undefined) throw new Error('Vellmar sent an unreadable connection.');
                    this.#connection = connection;
                    // The token is needed only for this call; the native side keeps the connection.
                    token.value = '';
                    details.open = false;
                    status.set(`Connected to ${connection.account}`);
                    this.#drawControls();
                    this.#drawProgress();
                }),
        );
        details.append(connect, connectResult.element);
        this.section = el(
            'section',
            { className: 'governor-deploy', attrs: { 'aria-label': 'Deploy Governor' } },
            el('h2', { text: 'Deploy Governor' }),
            details,
            this.#controls,
        );
        this.progress = el('section', {
            className: 'governor-progress',
            attrs: { 'aria-label': 'Deployment progress' },
        });
        this.#drawControls();
        this.#drawProgress();
    }

    #operation(
        args: Omit<ArgsOf<'governor_operation'>, 'scope' | 'expectedAccount'>,
        connection: Connection,
    ): Promise<unknown> {
        return this.#invoke('governor_operation', {
            ...args,
            scope: connection.scope,
            expectedAccount: connection.account,
        });
    }

    #drawControls(): void {
        const drawn = ++this.#controlsDrawn;
        this.#controls.replaceChildren();
        const connection = this.#connection;
        if (connection === undefined || this.#stored !== undefined) return;
        const profiles = connection.profiles;
        const chooser = el(
            'select',
            { attrs: { 'aria-label': 'GPU profile', autocomplete: 'off' } },
            ...profiles.map((profile) => el('option', { attrs: { value: profile.id }, text: profile.title })),
        );
        chooser.value = (profiles.find((profile) => profile.id === PREFERRED_PROFILE) ?? profiles[0])?.id ?? '';
        const findings = el('p', { className: 'profile-findings' });
        const offersArea = el('div', { className: 'governor-offers' });
        const selected = (): Profile | undefined => profiles.find((profile) => profile.id === chooser.value);
        const find = button(
            'Find Vast offers',
            () =>
                void runBusy(find, this.#status, async () => {
                    const profile = selected();
                    if (profile === undefined) return;
                    const answer = await this.#operation({ action: 'offers', profile: profile.id }, connection);
                    const stale =
                        drawn !== this.#controlsDrawn || chooser.value !== profile.id || this.#stored !== undefined;
                    if (!stale) this.#showOffers(offersArea, profile, readOffers(answer));
                }),
        );
        const showProfile = (): void => {
            const profile = selected();
            findings.textContent = profile?.findings.join(' ') ?? '';
            find.hidden = profile?.ready !== true;
            offersArea.replaceChildren();
        };
        chooser.addEventListener('change', () => {
            showProfile();
        });
        showProfile();
        this.#controls.append(chooser, findings, find, offersArea);
    }

    #showOffers(area: HTMLElement, profile: Profile, offers: readonly Offer[]): void {
        if (offers.length === 0) {
            area.replaceChildren(el('p', { text: NO_OFFERS }));
            return;
        }
        const chooser = el(
            'select',
            { attrs: { 'aria-label': 'Vast offer', autocomplete: 'off' } },
            ...offers.map((offer, index) => el('option', { attrs: { value: String(index) }, text: offerLine(offer) })),
        );
        const limit = el('input', {
            attrs: { type: 'number', min: '0', step: 'any', placeholder: 'Set a limit', autocomplete: 'off' },
        });
        const review = el('div', { className: 'deployment-review' });
        const dropReview = (): void => {
            review.replaceChildren();
        };
        chooser.addEventListener('change', () => {
            dropReview();
        });
        limit.addEventListener('input', () => {
            dropReview();
        });
        const reviewButton = button(
            'Review deployment',
            () =>
                void runBusy(reviewButton, this.#status, () => {
                    const offer = offers[Number(chooser.value)];
                    if (offer === undefined) return;
                    const text = limit.value.trim();
                    const plan = buildPlan(profile, offer, text === '' ? Number.NaN : Number(text));
                    this.#showReview(review, plan, offer);
                }),
        );
        area.replaceChildren(chooser, labelled('Maximum USD per hour', limit, 'governor-field'), reviewButton, review);
    }

    #showReview(review: HTMLElement, plan: DeploymentPlan, offer: Offer): void {
        const [rental, model] = planLines(plan, offer.gpuName);
        const confirm = button(
            'Confirm rent and deploy',
            () => void runBusy(confirm, this.#status, () => this.#deploy(plan)),
        );
        review.replaceChildren(el('p', { text: rental }), el('p', { text: model }), confirm);
    }

    async #deploy(plan: DeploymentPlan): Promise<void> {
        const connection = this.#connection;
        if (this.#stored !== undefined || connection === undefined) return;
        const record: StoredDeployment = {
            id: newRequestId(),
            scope: connection.scope,
            account: connection.account,
            plan,
        };
        // Written before anything is sent: a lost answer is then read back with "check", never sent twice.
        const written = store(DEPLOYMENT_KEY, JSON.stringify(record));
        if (!written.ok) throw written.failure;
        this.#stored = record;
        this.#run = undefined;
        this.#drawControls();
        this.#drawProgress();
        try {
            const run = await this.#operation({ action: 'deploy', requestId: record.id, plan }, connection);
            if (this.#stored === record) this.#run = run;
        } catch (reason) {
            this.#status.set(DEPLOY_UNCONFIRMED + failureText(reason));
        }
        this.#drawProgress();
    }

    #drawProgress(): void {
        const stored = this.#stored;
        this.progress.hidden = stored === undefined;
        if (stored === undefined) {
            this.progress.replaceChildren();
            return;
        }
        this.progress.replaceChildren(
            el('h2', { text: 'Deployment progress' }),
            el('p', { text: `Request ${stored.id}` }),
        );
        const connection = this.#connection;
        if (connection?.scope !== stored.scope || connection.account !== stored.account) {
            this.progress.append(el('p', { className: 'governor-reconnect', text: RECONNECT_ORIGINAL }));
            // Connected to another account: the request may never be readable here, so it can be let go.
            if (connection !== undefined) this.#offerForget(stored);
            return;
        }
        const check = button(
            'Check deployment',
            () =>
                void runBusy(check, this.#status, async () => {
                    let run: unknown;
                    try {
                        run = await this.#operation({ action: 'check', requestId: stored.id }, connection);
                    } catch (reason) {
                        if (this.#stored === stored && isNoRecord(reason)) {
                            this.#unknownToService = true;
                            this.#drawProgress();
                        }
                        throw reason;
                    }
                    if (this.#stored !== stored) return;
                    this.#unknownToService = false;
                    this.#run = run;
                    this.#drawProgress();
                }),
        );
        this.progress.append(check);
        if (this.#unknownToService) this.#offerForget(stored);
        if (this.#run === undefined) return;
        const run = asObject(this.#run);
        const state = asText(run.state);
        this.progress.append(
            el('p', { className: 'run-state', text: `Run ${asText(run.run_id)} · ${state}` }),
            el('ol', { className: 'run-steps' }, ...listOf(run.steps).map(stepItem)),
        );
        if (FINISHED_STATES.includes(state)) {
            const again = button(
                'Prepare another deployment',
                () =>
                    void runBusy(again, this.#status, () => {
                        this.#clearStored();
                    }),
            );
            this.progress.append(again);
        }
    }

    #clearStored(): void {
        // A store we cannot reach holds no record to remove.
        remove(DEPLOYMENT_KEY);
        this.#stored = undefined;
        this.#run = undefined;
        this.#unknownToService = false;
        this.#drawControls();
        this.#drawProgress();
    }

    /** A stored request that cannot be read here can be forgotten, after a confirmation, so deploying is possible. */
    #offerForget(stored: StoredDeployment): void {
        const holder = el('div', { className: 'governor-forget' });
        const ask = (): void => {
            const keep = button(FORGET_CANCEL, () => {
                holder.replaceChildren(forget);
                forget.focus();
            });
            const confirm = button(FORGET_CONFIRM, () => {
                if (this.#stored !== stored) return;
                this.#clearStored();
                this.#status.set(FORGOT);
                this.#controls.querySelector('select')?.focus();
            });
            holder.replaceChildren(el('p', { text: forgetQuestion(stored.id) }), confirm, keep);
            keep.focus();
        };
        const forget = button(FORGET_REQUEST, () => {
            ask();
        });
        holder.append(forget);
        this.progress.append(holder);
    }
}

function stepItem(step: unknown): HTMLElement {
    const { title, state, receipt } = asObject(step);
    const item = el('li', {}, el('span', { className: 'step-title', text: `${asText(title)} · ${asText(state)}` }));
    const { summary, detail, metrics } = asObject(receipt);
    const note = typeof summary === 'string' ? summary : typeof detail === 'string' ? detail : undefined;
    if (note !== undefined) item.append(el('p', { className: 'step-receipt', text: note }));
    const line = metricsLine(metrics);
    if (line !== '') item.append(el('small', { className: 'step-metrics', text: line }));
    return item;
}
