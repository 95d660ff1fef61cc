// Every view of the interface, drawn with a fake bridge, checked by axe for the rules that need no layout.
import axe from 'axe-core';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { Shell } from '../shell';
import { loadEveryView } from '../views/registry';
import { FakeBridge, failure } from './fake-bridge';
import { findButton, press, settle } from './dom';
import { spaceExecution } from './fixtures';
import { loadPage } from './page';

// The frame fetches a view's code when the view first opens; these tests drive views already fetched.
beforeAll(async () => {
    await loadEveryView();
});

/** Rules that measure colours, sizes or positions; jsdom lays nothing out, so they would only guess. */
const LAYOUT_RULES = ['color-contrast', 'color-contrast-enhanced', 'target-size', 'scrollable-region-focusable'];

const RUN_ID = '9d2f3c4b-5a6e-4f70-8a1b-2c3d4e5f6a7b';
const QUILL = { name: 'Quill', agentId: 'delta', nativeSessionId: '22222222-2222-4222-8222-222222222222' };
const MICA = { name: 'Mica', agentId: 'mica', nativeSessionId: '11111111-1111-4111-8111-111111111111' };

const SNAPSHOT = [
    spaceExecution('e1', 's1', {
        title: 'Battery supply',
        question: 'Where do the cells come from?',
        categories: ['energy'],
        report: 'Short reply.',
        artifact: 'report.pdf',
        accountId: 'acct-1',
    }),
    spaceExecution('e2', 's1', { title: 'Battery supply', status: 'running' }),
    spaceExecution('e3', 's2', { title: 'Grid storage', categories: ['energy'] }),
];

function bridge(): FakeBridge {
    return new FakeBridge()
        .on('snapshot', () => SNAPSHOT)
        .on('updates', () => new Promise(() => undefined))
        .on('execution_reply', () => ({ text: 'The captured reply.', truncated: false }))
        .on('business_reference', () => [
            { id: 'b1', title: 'Pricing', blocks: [{ kind: 'p', text: 'How pricing works.' }] },
        ])
        .on('business_tasks', () => ({ observedAt: 1, tasks: [{ id: 't1', title: 'Ledger', available: true }] }))
        .on('matrix_profiles', () => [{ id: 'acct-1', name: 'Research' }])
        .on('matrix_recent_drafts', () => [])
        .on('portfolio_inventory', () => [{ name: 'Atlas', description: 'A map.', featured: true }])
        .on('image_commission', (args) => {
            switch (args.operation) {
                case 'options':
                    return { schema: 'lumetra.image-commission/1', enabled: true };
                case 'review':
                    return {
                        requestId: args.requestId,
                        state: 'reviewed',
                        model: 'gpt-image-1',
                        estimatedOutputUsd: 0.1,
                        digest: 'dg',
                    };
                case 'artifact':
                    return { mimeType: 'image/png', base64: 'iVBORw0KGgo=' };
                default:
                    return { state: 'completed', artifacts: [{ id: 'a1', label: 'Image 1' }] };
            }
        })
        .on('crew_rooms', () => [QUILL, MICA])
        .on('crew_history', () => [])
        .on('crew_events', () => new Promise(() => undefined))
        .on('open_reviewed_draft', () => failure('The original draft is not available on this profile.'))
        .on('governor_connect', () => ({
            scope: 'https://vellmar.test/',
            catalog: { account: 'team', profiles: [{ id: 'rtxpro6000', title: 'RTX', ready: true, findings: [] }] },
        }))
        .on('governor_operation', () => ({
            offers: [{ id: 1, gpuName: 'RTX', gpuMemoryGiB: 96, diskGB: 200, hourlyUSD: 1 }],
        }));
}

async function open(): Promise<Shell> {
    loadPage();
    const shell = new Shell({
        document,
        bridge: bridge(),
        touch: false,
        requestedView: null,
        wait: () => new Promise(() => undefined),
        readMethods: () =>
            Promise.resolve({
                slots: [
                    {
                        code: 1,
                        assigned: true,
                        command: '/frame',
                        commandName: 'Frame',
                        compact: 'Frame',
                        prose: 'Frames the question.',
                        description: 'One sentence.',
                        sequence: ['Frame'],
                    },
                ],
            }),
    });
    await shell.start();
    await settle();
    return shell;
}

async function violations(): Promise<string[]> {
    const rules = Object.fromEntries(LAYOUT_RULES.map((rule) => [rule, { enabled: false }]));
    const result = await axe.run(document, { rules, resultTypes: ['violations'] });
    return result.violations.flatMap((violation) =>
        violation.nodes.map((node) => `${violation.id}: ${node.target.join(' ')}`),
    );
}

type Step = (shell: Shell) => Promise<void> | void;

/** Each scene walks from a freshly connected page to one screen of the interface. */
const SCENES: [string, Step[]][] = [
    ['Explore home', []],
    [
        'image commission form',
        [
            () => {
                press(document, 'Image Commission');
            },
        ],
    ],
    [
        'image commission run with an opened image',
        [
            () => {
                localStorage.setItem('lumetra-last-image-run/1', RUN_ID);
                press(document, 'Image Commission');
            },
            () => {
                press(document, 'Open last image commission');
            },
            () => {
                press(document, 'Open Image 1');
            },
        ],
    ],
    [
        'commission composer with its plan editor',
        [
            () => {
                press(document, 'Explore a question');
            },
            () => {
                press(document, 'Prepare an orchestrated investigation');
            },
        ],
    ],
    [
        'image review',
        [
            () => {
                press(document, 'Image Commission');
            },
            () => {
                const prompt = document.querySelector('textarea');
                if (prompt === null) throw new Error('no prompt');
                prompt.value = 'A lighthouse';
                prompt.dispatchEvent(new Event('input'));
                press(document, 'Review image commission');
            },
        ],
    ],
    [
        'composer holding an unconfirmed draft',
        [
            () => {
                localStorage.setItem(
                    'lumetra-matrix-draft/1',
                    JSON.stringify({ id: RUN_ID, accountId: 'acct-1', title: 'Cells' }),
                );
                press(document, 'Explore a question');
            },
            () => {
                press(document, 'Compare two approaches');
            },
        ],
    ],
    [
        'next commission composer from a result',
        [
            (shell) => {
                shell.pressView('research');
            },
            () => {
                press(document, 'Battery supply');
            },
            () => {
                press(document, 'Explore the next move');
            },
            () => {
                press(document, 'Design the next commission');
            },
        ],
    ],
    [
        'personal step editor',
        [
            () => {
                press(document, 'Handle one personal obligation');
            },
            () => {
                press(document, 'Ask someone for help');
            },
        ],
    ],
    [
        'findings search',
        [
            () => {
                press(document, 'Return to a finding');
            },
        ],
    ],
    [
        'portfolio picker',
        [
            () => {
                press(document, 'Make money with my work');
            },
            () => {
                press(document, 'Start from my projects');
            },
        ],
    ],
    [
        'saved drafts',
        [
            () => {
                press(document, 'Open a saved draft');
            },
        ],
    ],
    [
        'Lumetras overview',
        [
            (shell) => {
                shell.pressView('research');
            },
        ],
    ],
    [
        'Lumetras records and detail',
        [
            (shell) => {
                shell.pressView('research');
            },
            () => {
                press(document, 'Battery supply');
            },
        ],
    ],
    [
        'result home and the findings form',
        [
            (shell) => {
                shell.pressView('research');
            },
            () => {
                press(document, 'Battery supply');
            },
            () => {
                press(document, 'Explore the next move');
            },
            () => {
                press(document, 'Record a finding');
            },
        ],
    ],
    [
        'Business',
        [
            (shell) => {
                shell.pressView('business');
            },
        ],
    ],
    [
        'Methods',
        [
            (shell) => {
                shell.pressView('methods');
            },
        ],
    ],
    [
        'Private Room',
        [
            (shell) => {
                shell.pressView('private-room');
            },
        ],
    ],
    [
        'Governor with offers',
        [
            (shell) => {
                shell.pressView('governor');
            },
            () => {
                press(document, 'Connect');
            },
            () => {
                press(document, 'Find Vast offers');
            },
        ],
    ],
    [
        'Governor progress of a stored deployment',
        [
            (shell) => {
                localStorage.setItem(
                    'lumetra.governor.deployment/1',
                    JSON.stringify({ id: RUN_ID, scope: 'https://other.test/', account: 'other', plan: {} }),
                );
                shell.pressView('governor');
            },
            () => {
                press(document, 'Connect');
            },
        ],
    ],
    [
        'Governor asking to forget a request of another account',
        [
            (shell) => {
                localStorage.setItem(
                    'lumetra.governor.deployment/1',
                    JSON.stringify({ id: RUN_ID, scope: 'https://other.test/', account: 'other', plan: {} }),
                );
                shell.pressView('governor');
            },
            () => {
                press(document, 'Connect');
            },
            () => {
                press(document, 'Forget this deployment request');
            },
        ],
    ],
    [
        'composer offering to discard an unconfirmed save',
        [
            () => {
                localStorage.setItem(
                    'lumetra-matrix-draft/1',
                    JSON.stringify({ id: RUN_ID, accountId: 'acct-1', title: 'Cells' }),
                );
                press(document, 'Explore a question');
            },
            () => {
                press(document, 'Compare two approaches');
            },
            () => {
                press(document, 'Find the original draft');
            },
            () => {
                if (findButton(document, 'Discard this unconfirmed save') === undefined)
                    throw new Error('no discard button');
            },
        ],
    ],
    [
        'locked page',
        [
            (shell) => {
                shell.lockWorkspace();
            },
        ],
    ],
];

describe('accessibility of every view', () => {
    beforeEach(() => {
        localStorage.clear();
    });
    afterEach(() => {
        localStorage.clear();
    });

    it.each(SCENES)('%s has no violations', async (_name, steps) => {
        const shell = await open();
        for (const step of steps) {
            await step(shell);
            await settle();
        }
        expect(await violations()).toEqual([]);
    });
});
