// The Governor view: GPU server picker, endpoint checks, and deploying the Governor model through Vellmar.

import { announce, statusRegion } from '../announce';
import './governor.css';

import type { Invoke } from '../commands';
import { button, el, runBusy, type ViewStatus } from '../dom';
import { DeploySection } from './deploy';
import { buildPicker } from './picker';
import { routeLine } from './model';

export interface GovernorContext {
    invoke: Invoke;
}

const ROUTES = [
    { route: 'original', name: 'Original' },
    { route: 'concept', name: 'Concept' },
] as const;

export function buildGovernor(container: HTMLElement, context: GovernorContext): void {
    const statusLine = statusRegion('governor-status');
    const status: ViewStatus = {
        set: (text) => {
            announce(statusLine, text);
        },
    };
    const deploy = new DeploySection(context.invoke, status);
    container.replaceChildren(
        el('h1', { text: 'Governor' }),
        statusLine,
        buildPicker(context.invoke, status),
        buildEndpoints(context.invoke, status),
        deploy.section,
        deploy.progress,
    );
}

function buildEndpoints(invoke: Invoke, status: ViewStatus): HTMLElement {
    // Each card's line is read out when a check answers.
    const lines = ROUTES.map(() => statusRegion('endpoint-line', 'Check endpoint status'));
    const cards = ROUTES.map(({ name }, index) =>
        el('article', { className: 'endpoint-card' }, el('h3', { text: name }), lines[index] ?? ''),
    );
    const check = button(
        'Check both endpoints',
        () =>
            void runBusy(check, status, async () => {
                const answer = (await invoke('governor_routes')) as Record<string, unknown> | null;
                ROUTES.forEach(({ route }, index) => {
                    const line = lines[index];
                    if (line !== undefined) announce(line, routeLine(answer?.[route]));
                });
            }),
    );
    return el(
        'section',
        { className: 'governor-endpoints', attrs: { 'aria-label': 'Endpoints' } },
        el('h2', { text: 'Endpoints' }),
        el('div', { className: 'matrix-grid' }, ...cards),
        check,
    );
}
