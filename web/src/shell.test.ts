import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PrivateRoomOptions } from './views/private-room';
import { Shell, type ShellOptions, isTouchDevice } from './shell';
import { CommandFailure } from './bridge';
import type { Execution } from './commands';
import { Deferred, FakeBridge, failure } from './test/fake-bridge';
import { settle } from './test/dom';
import { spaceExecution } from './test/fixtures';
import { buttonById as button, byId, loadPage } from './test/page';
import { loadEveryView } from './views/registry';
import { localDateTime } from './local-time';
import { button as labelledButton } from './test/dom';

const room = vi.hoisted(() => ({ options: [] as PrivateRoomOptions[], cleared: 0 }));

vi.mock('./views/private-room', () => ({
    buildPrivateRoomView: (_container: HTMLElement, options: PrivateRoomOptions) => {
        room.options.push(options);
    },
    clearPrivateRoomMemory: () => {
        room.cleared += 1;
    },
}));

// The frame fetches a view's code when the view first opens; these tests drive views already fetched.
beforeAll(async () => {
    await loadEveryView();
});

const SIGN_IN = 'Sign in in the Lumetras window, then reconnect here.';

function press(id: string): void {
    button(id).click();
}

/** Disconnect, confirmed in the page's dialog. */
function confirmDisconnect(): void {
    press('disconnect');
    press('confirm-disconnect');
}

function status(): string | null {
    return byId('status').textContent;
}

interface Opened {
    shell: Shell;
    bridge: FakeBridge;
    waits: number[];
}

function open(bridge: FakeBridge, options: Partial<ShellOptions> = {}): Opened {
    // A feed that ends at once would spin the loop, since the test's wait returns at once.
    if (!bridge.handles('updates')) bridge.on('updates', () => new Deferred().promise);
    loadPage();
    const waits: number[] = [];
    const shell = new Shell({
        document,
        bridge,
        touch: false,
        requestedView: null,
        wait: (ms) => {
            waits.push(ms);
            // A loop that never stops fails its test instead of starving the runner.
            return waits.length > 50 ? new Deferred<undefined>().promise : Promise.resolve();
        },
        readMethods: () => Promise.resolve({ slots: [] }),
        ...options,
    });
    return { shell, bridge, waits };
}

/** Connected on the desktop at load, with the update feed held open. */
async function connected(bridge: FakeBridge, options: Partial<ShellOptions> = {}): Promise<Opened> {
    const opened = open(bridge, options);
    await opened.shell.start();
    await settle();
    return opened;
}

const SNAPSHOT = [
    spaceExecution('a1', 'space-a', { title: 'Solar market', question: 'Which panels last?', report: 'Short answer' }),
    spaceExecution('b1', 'space-b', { title: 'Coffee', status: 'running' }),
    spaceExecution('a2', 'space-a', { title: 'Solar follow-up', artifact: '/files/a2/report.pdf' }),
];

describe('isTouchDevice', () => {
    it.each([
        ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', 0, true],
        ['Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)', 5, true],
        ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 5, true],
        ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 1, false],
        ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 10, false],
    ])('%s with %i touch points: %s', (userAgent, maxTouchPoints, touch) => {
        expect(isTouchDevice({ userAgent, maxTouchPoints })).toBe(touch);
    });
});

describe('connecting', () => {
    it.each([
        // touch, unlock, command, failure, kind, shown, button
        [false, false, 'snapshot', 'Connect your Lumetra workspace.', 'signedOut', SIGN_IN, 'Reconnect to Lumetra'],
        [
            false,
            true,
            'unlock_workspace',
            'Lumetra session expired. Connect again.',
            'sessionExpired',
            SIGN_IN,
            'Reconnect to Lumetra',
        ],
        [
            false,
            false,
            'snapshot',
            'Could not reach Lumetra.',
            'network',
            'Could not reach Lumetra.',
            'Reconnect to Lumetra',
        ],
        [
            false,
            false,
            'snapshot',
            'This session cannot read the Lumetra workspace.',
            'sessionForbidden',
            'This session cannot read the Lumetra workspace.',
            'Reconnect to Lumetra',
        ],
        [
            true,
            true,
            'unlock_workspace',
            'Connect your Lumetra workspace.',
            'signedOut',
            'Connect your Lumetra workspace.',
            'Unlock Lumetra',
        ],
    ] as const)(
        'touch %s, unlock %s: %s failing with %j (%s) shows %j',
        async (touch, unlock, command, message, kind, shown, label) => {
            const bridge = new FakeBridge().on(command, () => failure(message, kind));
            const { shell } = open(bridge, { touch });

            await shell.connectWorkspace(unlock);

            // Out of reach, the page looks for a workspace kept from the last read (none here).
            expect(bridge.commands()).toEqual(kind === 'network' ? [command, 'offline_workspace'] : [command]);
            expect(status()).toBe(shown);
            expect([button('reconnect').textContent, button('reconnect').disabled]).toEqual([label, false]);
            expect([byId('signin').hidden, byId('disconnect').hidden]).toEqual([false, true]);
            expect(['research', 'business', 'private-room', 'governor'].map((id) => button(id).disabled)).toEqual([
                true,
                true,
                true,
                true,
            ]);
            expect([button('explore').disabled, button('methods').disabled]).toEqual([false, false]);
        },
    );

    it('says what it is doing while an unlock runs', async () => {
        const snapshot = new Deferred();
        const bridge = new FakeBridge().on('unlock_workspace', () => snapshot.promise);
        const { shell } = open(bridge);
        byId('status').textContent = 'old message';

        const done = shell.connectWorkspace(true);

        expect([button('reconnect').textContent, button('reconnect').disabled, status()]).toEqual([
            'Connecting\u2026',
            true,
            '',
        ]);
        snapshot.resolve([]);
        await done;
        expect(shell.state.connected).toBe(true);
    });

    it('connects at load, shows Explore and keeps the update feed open', async () => {
        const bridge = new FakeBridge().on('snapshot', () => SNAPSHOT);
        const { shell } = await connected(bridge);

        expect(bridge.commands()).toEqual(['snapshot', 'updates']);
        expect(shell.state).toMatchObject({ connected: true, currentView: 'explore', snapshotLoaded: true });
        expect(shell.state.executions).toHaveLength(3);
        expect([byId('matrix').hidden, byId('build-changes').hidden, byId('workspace').hidden]).toEqual([
            false,
            false,
            true,
        ]);
        expect([byId('signin').hidden, byId('disconnect').hidden, status()]).toEqual([true, false, '']);
    });

    it('on a touch device without a requested view calls nothing until unlocked, then hands over', async () => {
        const bridge = new FakeBridge().on('unlock_workspace', () => SNAPSHOT);
        const { shell } = open(bridge, { touch: true });

        await shell.start();
        await settle();

        expect(bridge.calls).toEqual([]);
        expect(document.body.classList.contains('device-locked')).toBe(true);
        expect([byId('signin').hidden, byId('matrix').hidden, status()]).toEqual([false, true, '']);

        press('reconnect');
        expect(button('reconnect').textContent).toBe('Unlocking\u2026');
        await settle();

        // The hosted window takes over; the page stays behind its lock screen.
        expect(bridge.commands()).toEqual(['unlock_workspace', 'open_lumetras']);
        expect(shell.state.connected).toBe(false);
        expect(document.body.classList.contains('device-locked')).toBe(true);
        expect(button('reconnect').textContent).toBe('Unlock Lumetra');
    });

    it.each([
        [false, true, 'governor', ''],
        [false, false, 'governor', `Error: ${SIGN_IN}`],
        [true, false, 'private-room', 'Error: Unlock Lumetra to open this screen.'],
    ])(
        'touch %s, session ready %s, opened on %s: only asks whether a session exists',
        async (touch, ready, view, shown) => {
            const bridge = new FakeBridge().on('workspace_session_ready', () => ready);
            const { shell } = open(bridge, { touch, requestedView: view });

            await shell.start();
            await settle();

            expect(bridge.commands()).toEqual(['workspace_session_ready']);
            expect(shell.state.connected).toBe(ready);
            expect(status()).toBe(shown);
            if (ready)
                expect([byId('governor-panel').hidden, byId('governor-panel').hasChildNodes()]).toEqual([false, true]);
        },
    );
});

describe('update loop', () => {
    it('backs off 1, 2, 4, 8, 15, 15 s and returns to 1 s after a notification or a normal end', async () => {
        const script: (() => unknown)[] = [
            ...Array.from({ length: 6 }, () => () => failure('Could not reach Lumetra.')),
            () => {
                bridge.channels.at(-1)?.send();
                return failure('Lumetra connection interrupted.');
            },
            () => failure('Could not reach Lumetra.'),
            () => null,
        ];
        const bridge = new FakeBridge()
            .on('snapshot', () => [])
            .on('updates', () => (script.shift() ?? (() => new Deferred().promise))());

        const { waits, shell } = await connected(bridge);

        // The feed that ended normally, however long it stayed quiet, is followed by a 1 s wait, not 4 s.
        expect(waits).toEqual([1000, 2000, 4000, 8000, 15000, 15000, 1000, 2000, 1000]);
        expect(bridge.count('updates')).toBe(10);
        expect(shell.state.connected).toBe(true);
        // Each attempt gets a channel of its own.
        expect(bridge.channels).toHaveLength(10);
    });

    it.each([
        ['Lumetra session expired. Connect again.', 'sessionExpired', 'Lumetra session expired. Connect again.'],
        [
            'This session cannot read the Lumetra workspace.',
            'sessionForbidden',
            'This session cannot read the Lumetra workspace.',
        ],
        ['Connect your Lumetra workspace.', 'signedOut', SIGN_IN],
        // The kind decides, not the words.
        ['The workspace session lapsed.', 'sessionExpired', 'The workspace session lapsed.'],
    ] as const)('locks the workspace and stops on %j (%s)', async (message, kind, shown) => {
        const bridge = new FakeBridge().on('snapshot', () => SNAPSHOT).on('updates', () => failure(message, kind));

        const { waits, shell } = await connected(bridge);

        expect(bridge.count('updates')).toBe(1);
        expect(waits).toEqual([]);
        expect(status()).toBe(shown);
        expect(shell.state).toMatchObject({ connected: false, currentView: 'research', executions: [] });
        expect(shell.state.updatesRunning).toBe(false);
        expect(byId('signin').hidden).toBe(false);
    });

    it.each([
        ['The Vellmar token expired.', 'service'],
        ['This session cannot read the Lumetra workspace.', 'failed'],
    ] as const)('retries after %j (%s) and stays connected', async (message, kind) => {
        let feeds = 0;
        const bridge = new FakeBridge()
            .on('snapshot', () => SNAPSHOT)
            .on('updates', () => (++feeds === 1 ? failure(message, kind) : new Deferred().promise));

        const { waits, shell } = await connected(bridge);

        expect([bridge.count('updates'), waits, shell.state.connected, status()]).toEqual([2, [1000], true, '']);
    });

    it('leaves quietly when the workspace was locked while the feed was open', async () => {
        const feed = new Deferred();
        const bridge = new FakeBridge().on('snapshot', () => []).on('updates', () => feed.promise);
        const { shell, waits } = await connected(bridge);

        confirmDisconnect();
        await settle();
        feed.reject(new CommandFailure('Lumetra session expired. Connect again.', 'sessionExpired'));
        await settle();

        expect(bridge.count('updates')).toBe(1);
        expect(waits).toEqual([]);
        expect(status()).toBe('');
        expect(shell.state.updatesRunning).toBe(false);
    });

    it('re-reads the snapshot on a notification only while the Lumetras view shows', async () => {
        const bridge = new FakeBridge().on('snapshot', () => SNAPSHOT).on('updates', () => new Deferred().promise);
        await connected(bridge);

        bridge.channels[0]?.send();
        await settle();
        expect(bridge.count('snapshot')).toBe(1);

        press('research');
        bridge.channels[0]?.send();
        await settle();
        expect(bridge.count('snapshot')).toBe(2);
        // Pressing a view does not start a second loop while one runs.
        expect(bridge.count('updates')).toBe(1);
    });
});

describe('connection generation', () => {
    it('drops a snapshot that arrives after Disconnect', async () => {
        const late = new Deferred();
        let snapshots = 0;
        const bridge = new FakeBridge()
            .on('snapshot', () => (++snapshots === 1 ? [] : late.promise))
            .on('updates', () => new Deferred().promise);
        const { shell } = await connected(bridge);
        press('refresh');
        expect(shell.state.refreshInFlight).toBe(true);

        confirmDisconnect();
        await settle();
        late.resolve(SNAPSHOT);
        await settle();

        expect(bridge.commands()).toEqual(['snapshot', 'updates', 'snapshot', 'disconnect']);
        expect(shell.state).toMatchObject({ executions: [], snapshotLoaded: false, refreshInFlight: false });
        expect(byId('collection').hasChildNodes()).toBe(false);
        expect(status()).toBe('');
    });

    it.each([
        ['succeeds', false, () => 'Lumetra-a2.pdf', 'Saved Lumetra-a2.pdf in Downloads.'],
        ['fails', false, () => failure('Downloads folder unavailable.'), 'Downloads folder unavailable.'],
        ['succeeds after Disconnect', true, () => 'Lumetra-a2.pdf', ''],
        ['fails after Disconnect', true, () => failure('Connection changed.'), ''],
    ])('a report download that %s', async (_name, disconnectFirst, outcome, shown) => {
        const download = new Deferred();
        const bridge = new FakeBridge()
            .on('snapshot', () => SNAPSHOT)
            .on('updates', () => new Deferred().promise)
            .on('download_report', () => download.promise);
        const { shell } = await connected(bridge);
        shell.state.currentView = 'research';
        shell.state.selectedSessionId = 'space-a';
        shell.selectRecord('a2');
        const save = labelledButton(byId('detail'), 'Save report PDF');

        save.click();
        expect(save.disabled).toBe(true);
        if (disconnectFirst) confirmDisconnect();
        await settle();
        Promise.resolve(outcome()).then(download.resolve, download.reject);
        await settle();

        expect(bridge.calls.find((call) => call.command === 'download_report')?.args).toEqual({ id: 'a2' });
        // Said under the button, never on the frame's line.
        expect(save.parentElement?.querySelector('[role=status]')?.textContent ?? '').toBe(shown);
        expect(status()).toBe('');
        expect(save.disabled).toBe(false);
    });
});

describe('views', () => {
    let bridge: FakeBridge;

    beforeEach(() => {
        bridge = new FakeBridge().on('snapshot', () => SNAPSHOT).on('updates', () => new Deferred().promise);
    });

    it('moves the keyboard along the records list with the arrow keys, and opens the entry it is on', async () => {
        await connected(bridge);
        press('research');
        byId('collection').querySelector<HTMLButtonElement>('.featured-card')?.click();
        const list = byId('records');
        const key = (name: string): void => {
            document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true }));
        };
        list.querySelector('button')?.focus();

        key('ArrowDown');
        key('ArrowDown');
        expect(document.activeElement?.textContent).toBe('Coffee');
        key('Home');
        expect(document.activeElement?.textContent).toBe('Solar market');
        key('End');
        // Enter on a button is its click.
        (document.activeElement as HTMLButtonElement).click();

        expect(byId('detail').querySelector('h1')?.textContent).toBe('Coffee');
        expect(document.activeElement?.textContent).toBe('Coffee');
        expect(list.querySelector('[aria-current=true]')?.textContent).toBe('Coffee');
    });

    it('notes the view the user leaves for the Library and opens on it when the page comes back', async () => {
        await connected(bridge);
        press('methods');
        document.querySelector<HTMLAnchorElement>('nav a[href^="docs.html"]')?.addEventListener('click', (event) => {
            event.preventDefault();
        });
        document.querySelector<HTMLAnchorElement>('nav a[href^="docs.html"]')?.click();
        const { shell } = await connected(bridge, { returnView: sessionStorage.getItem('lumetra.return-view') });
        expect([shell.state.currentView, document.title]).toEqual(['methods', 'Methods \u2014 Lumetra Local Tools']);
    });

    it('names the view the user is on in the window title', async () => {
        await connected(bridge);
        expect(document.title).toBe('Explore \u2014 Lumetra Local Tools');
        const titles = ['research', 'methods', 'business', 'private-room', 'governor', 'explore'].map((id) => {
            press(id);
            return document.title;
        });
        expect(titles).toEqual([
            'Lumetras \u2014 Lumetra Local Tools',
            'Methods \u2014 Lumetra Local Tools',
            'Business \u2014 Lumetra Local Tools',
            'Private Room \u2014 Lumetra Local Tools',
            'Governor \u2014 Lumetra Local Tools',
            'Explore \u2014 Lumetra Local Tools',
        ]);
    });

    it('shows each view in its own container, keeps the others out of reach and marks its button', async () => {
        await connected(bridge);
        const containers = ['collection', 'method-catalogue', 'matrix', 'crew-rooms', 'governor-panel', 'workspace'];
        // A hidden overview keeps its boxes, so hidden alone would leave it to the keyboard and screen readers.
        const shown = (): string[] =>
            containers.filter((id) => {
                const container = byId(id);
                expect(container.inert).toBe(container.hidden);
                return !container.hidden;
            });

        const seen = ['research', 'methods', 'business', 'private-room', 'governor', 'explore'].map((view) => {
            press(view);
            return [view, shown(), byId(view).getAttribute('aria-pressed')];
        });

        expect(seen).toEqual([
            ['research', ['collection'], 'true'],
            ['methods', ['method-catalogue'], 'true'],
            ['business', ['workspace'], 'true'],
            ['private-room', ['crew-rooms'], 'true'],
            ['governor', ['governor-panel'], 'true'],
            ['explore', ['matrix'], 'true'],
        ]);
    });

    it('stops the crew events once when the Private Room is left', async () => {
        await connected(bridge);

        press('private-room');
        press('private-room');
        expect(bridge.count('stop_crew_events')).toBe(0);
        press('governor');
        press('explore');

        expect(bridge.count('stop_crew_events')).toBe(1);
    });

    it('names each research space in the list as on the overview, by its first execution, and opens a card on it', async () => {
        await connected(bridge);
        press('research');
        expect(byId('collection').querySelector('.collection-summary')?.textContent).toBe(
            '2 research spaces \u00b7 3 executions',
        );

        byId('collection').querySelector<HTMLButtonElement>('.featured-card')?.click();

        const entries = [...byId('records').querySelectorAll('button')].map((entry) => [
            entry.textContent,
            entry.getAttribute('aria-current'),
        ]);
        expect(entries).toEqual([
            ['Solar market', 'true'],
            ['Coffee', 'false'],
        ]);
        expect(byId('records').querySelectorAll('[aria-current=true]')).toHaveLength(1);
        expect(byId('detail').querySelector('h1')?.textContent).toBe('Solar market');
        const chooser = byId('detail').querySelector('select');
        expect([...(chooser?.options ?? [])].map((option) => [option.value, option.text])).toEqual([
            ['a1', 'turn-a1 \u00b7 completed'],
            ['a2', 'turn-a2 \u00b7 completed'],
        ]);
        expect(chooser?.value).toBe('a1');

        labelledButton(byId('records'), 'Coffee').click();
        expect(byId('detail').querySelector('h1')?.textContent).toBe('Coffee');
        expect(byId('detail').querySelector('small')?.textContent).toBe('running \u00b7 space-b \u00b7 turn-b1');
        expect(() => labelledButton(byId('detail'), 'Explore the next move')).toThrow();

        labelledButton(byId('detail'), '\u2190 All Lumetras').click();
        expect([byId('collection').hidden, byId('workspace').hidden]).toEqual([false, true]);
    });

    it('shows the captured reply without its next-choice block and hands it to Explore', async () => {
        const block =
            '```lumetra-next-actions\n{"schema":"lumetra.next-actions/1","choices":[{"label":"Go","objective":"Do it"}]}\n```';
        bridge.on('execution_reply', () => ({ text: `Full reply\n${block}`, truncated: false }));
        const { shell } = await connected(bridge);
        shell.state.currentView = 'research';
        shell.state.selectedSessionId = 'space-a';
        shell.selectRecord('a1');
        const explore = labelledButton(byId('detail'), 'Explore the next move');
        expect(explore.disabled).toBe(true);
        expect([...byId('detail').querySelectorAll('h2')].map((h) => h.textContent)).toEqual([
            'Commission',
            'Reply excerpt',
        ]);

        await settle();

        expect([...byId('detail').querySelectorAll('h2')].map((h) => h.textContent)).toEqual([
            'Commission',
            'Captured reply',
        ]);
        expect(byId('detail').querySelectorAll('p')[1]?.textContent).toBe('Full reply');
        expect(bridge.calls.find((call) => call.command === 'execution_reply')?.args).toEqual({ id: 'a1' });
        explore.click();
        expect(shell.state.currentView).toBe('explore');
        expect(shell.state.exploreSource?.id).toBe('a1');
        expect(shell.state.exploreSource?.reply.choices).toEqual([{ label: 'Go', objective: 'Do it' }]);
        expect([byId('matrix').hidden, byId('build-changes').hidden]).toEqual([false, true]);
    });

    it('renders the captured reply as the Private Room renders a crew message, links to the system browser', async () => {
        const text = [
            '## Summary',
            '',
            'Moisture is **the** cause, see [the note](https://example.test/note).',
            '',
            '| Logger | Drift |',
            '| --- | --- |',
            '| A | 0.4 °C |',
            '',
            '<img src=x onerror="alert(1)"><script>alert(2)</script>',
        ].join('\n');
        bridge.on('execution_reply', () => ({ text, truncated: false })).on('open_external_link', () => null);
        const { shell } = await connected(bridge);
        openRecord(shell, 'a1');
        await settle();

        const reply = byId('detail').querySelector('.captured-reply');
        expect(reply?.querySelector('h2')?.textContent).toBe('Summary');
        expect(reply?.querySelector('strong')?.textContent).toBe('the');
        expect([...(reply?.querySelectorAll('th, td') ?? [])].map((cell) => cell.textContent)).toEqual([
            'Logger',
            'Drift',
            'A',
            '0.4 °C',
        ]);
        expect(reply?.querySelector('img, script, [onerror]')).toBeNull();
        expect(reply?.textContent).not.toContain('## Summary');

        const link = reply?.querySelector('a');
        const click = new MouseEvent('click', { bubbles: true, cancelable: true });
        link?.dispatchEvent(click);
        expect(click.defaultPrevented).toBe(true);
        expect(bridge.calls.at(-1)).toEqual({
            command: 'open_external_link',
            args: { url: 'https://example.test/note' },
        });
    });

    it('heads a truncated reply as the first 50,000 characters', async () => {
        bridge.on('execution_reply', () => ({ text: 'Cut', truncated: true }));
        const { shell } = await connected(bridge);
        shell.state.currentView = 'research';
        shell.state.selectedSessionId = 'space-a';
        shell.selectRecord('a1');
        await settle();

        expect(byId('detail').querySelectorAll('h2')[1]?.textContent).toBe(
            'Captured reply \u00b7 first 50,000 characters',
        );
    });

    it('offers a retry when the captured reply cannot be read, keeping a report as the excerpt', async () => {
        bridge.on('execution_reply', () => failure('Could not reach Lumetra.'));
        const { shell } = await connected(bridge);
        shell.state.currentView = 'research';
        shell.state.selectedSessionId = 'space-a';
        shell.selectRecord('a2');
        await settle();

        expect(byId('detail').querySelector('h2 + p')?.textContent).toBe('The captured reply is unavailable.');
        expect(labelledButton(byId('detail'), 'Explore the next move').disabled).toBe(true);

        shell.selectRecord('a1');
        await settle();
        expect(byId('detail').querySelectorAll('p')[1]?.textContent).toBe('Short answer');

        labelledButton(byId('detail'), 'Retry opening the captured reply').click();
        await settle();
        expect(bridge.count('execution_reply')).toBe(3);
    });

    it('reads the business reference when Business is chosen during a snapshot read', async () => {
        const snapshot = new Deferred();
        let snapshots = 0;
        bridge
            .on('snapshot', () => (++snapshots === 1 ? SNAPSHOT : snapshot.promise))
            .on('business_reference', () => [{ id: 'plan', title: 'Plan', blocks: [] }])
            .on('business_tasks', () => failure('No current business tasks received.'));
        const { shell } = await connected(bridge);
        press('refresh');
        press('business');
        expect(bridge.count('business_reference')).toBe(0);
        expect(byId('detail').textContent).toBe('Loading the workspace business reference\u2026');

        snapshot.resolve(SNAPSHOT);
        await settle();

        expect(bridge.commands().slice(2)).toEqual(['snapshot', 'business_reference', 'business_tasks']);
        expect(shell.state.businessTasks).toBeNull();
        expect(byId('list-heading').textContent).toBe('Business reference');
        expect(byId('detail').querySelector('.business-tasks p')?.textContent).toBe('Task status unavailable.');
    });

    it('draws the business tasks and the blocks of the selected page', async () => {
        const blocks = [
            { kind: 'h1', text: 'Overview' },
            { kind: 'h3', text: 'Terms' },
            { kind: 'pre', text: 'a  b' },
            { kind: 'list', text: '<b>not markup</b>' },
            { kind: 'h4', text: 'Notes' },
        ];
        bridge
            .on('business_reference', () => [
                { id: 'first', title: '', blocks: [] },
                { id: 'second', title: 'Second', blocks },
            ])
            .on('business_tasks', () => ({
                observedAt: 1_700_000_000,
                tasks: [
                    { id: 'LUM-1', title: 'Ship', available: false, state: 'running' },
                    { id: 'LUM-2', text: 'Invoice', available: true },
                    { id: 'LUM-3', title: 'Review', available: true, status: 'waiting' },
                    { id: 'LUM-4', title: 'Close', available: true, state: 'done', status: 'ignored' },
                ],
            }));
        await connected(bridge);
        press('business');
        await settle();

        expect([...byId('records').querySelectorAll('button')].map((entry) => entry.textContent)).toEqual([
            'first',
            'Second',
        ]);
        labelledButton(byId('records'), 'Second').click();

        const detail = byId('detail');
        expect(detail.querySelector('h1')?.textContent).toBe('Second');
        const tasks = detail.querySelector('details.business-tasks');
        expect(tasks?.querySelector('summary')?.textContent).toBe('Business tasks');
        expect(tasks?.querySelector('small')?.textContent).toBe(
            `Observed ${localDateTime(new Date(1_700_000_000_000))}`,
        );
        expect([...(tasks?.querySelectorAll('p') ?? [])].map((p) => p.textContent)).toEqual([
            'LUM-1 \u00b7 Ship \u00b7 Unavailable',
            'LUM-2 \u00b7 Invoice \u00b7 Status unreported',
            'LUM-3 \u00b7 Review \u00b7 waiting',
            'LUM-4 \u00b7 Close \u00b7 done',
        ]);
        const drawn = [...detail.children].slice(2).map((child) => [child.tagName, child.textContent]);
        expect(drawn).toEqual([
            ['H2', 'Overview'],
            ['H3', 'Terms'],
            ['PRE', 'a  b'],
            ['P', '<b>not markup</b>'],
            ['H4', 'Notes'],
        ]);
    });

    it('keeps the page connected on an ordinary refresh failure and locks on an expired session', async () => {
        let snapshots = 0;
        bridge.on('snapshot', () =>
            ++snapshots === 1
                ? SNAPSHOT
                : snapshots === 2
                  ? failure('Could not reach Lumetra.', 'network')
                  : failure('Lumetra session expired. Connect again.', 'sessionExpired'),
        );
        const { shell } = await connected(bridge);

        press('refresh');
        await settle();
        expect([shell.state.connected, shell.state.executions.length, status()]).toEqual([
            true,
            3,
            'Could not reach Lumetra.',
        ]);

        press('refresh');
        await settle();
        expect([shell.state.connected, shell.state.executions.length, status()]).toEqual([
            false,
            0,
            'Lumetra session expired. Connect again.',
        ]);
    });
});

describe('lock and unlock', () => {
    it('Disconnect forgets the workspace, then signs out; Reconnect unlocks it again', async () => {
        const feeds: Deferred[] = [];
        const bridge = new FakeBridge()
            .on('snapshot', () => SNAPSHOT)
            .on('unlock_workspace', () => SNAPSHOT.slice(0, 1))
            .on('updates', () => {
                feeds.push(new Deferred());
                return feeds.at(-1)?.promise;
            })
            .on('disconnect', () => failure('Could not reach Lumetra.'));
        const { shell } = await connected(bridge);
        press('governor');
        expect(byId('governor-panel').hasChildNodes()).toBe(true);
        press('research');
        byId('collection').querySelector<HTMLButtonElement>('.featured-card')?.click();
        const generation = shell.state.connectionGeneration;

        confirmDisconnect();
        await settle();

        expect(shell.state).toMatchObject({
            connected: false,
            currentView: 'research',
            connectionGeneration: generation + 1,
            executions: [],
            selectedRecordId: null,
            selectedSessionId: null,
        });
        for (const id of ['collection', 'records', 'detail', 'governor-panel']) {
            expect(byId(id).hasChildNodes()).toBe(false);
        }
        expect([byId('workspace').hidden, byId('signin').hidden, byId('disconnect').hidden]).toEqual([
            true,
            false,
            true,
        ]);
        expect(status()).toBe('Could not reach Lumetra.');

        press('reconnect');
        await settle();
        // The old feed answers null once it notices the session change; the loop then starts anew.
        feeds[0]?.resolve(null);
        await settle();

        expect(bridge.commands().slice(-3)).toEqual(['disconnect', 'unlock_workspace', 'updates']);
        expect(bridge.count('updates')).toBe(2);
        expect(shell.state.connected).toBe(true);
        expect(shell.state.executions).toHaveLength(1);
        expect([byId('collection').hidden, status(), button('reconnect').textContent]).toEqual([
            false,
            '',
            'Reconnect to Lumetra',
        ]);
    });

    it('asks before Disconnect: Cancel changes nothing and gives the keyboard back, Disconnect signs out', async () => {
        const bridge = new FakeBridge().on('snapshot', () => SNAPSHOT).on('disconnect', () => null);
        const { shell } = await connected(bridge);
        const dialog = byId('disconnect-dialog') as HTMLDialogElement;
        button('disconnect').focus();

        press('disconnect');
        expect([dialog.open, document.activeElement?.id]).toEqual([true, 'cancel-disconnect']);
        expect(byId('disconnect-question').textContent).toBe('Disconnect Lumetra?');
        press('cancel-disconnect');
        await settle();
        expect([dialog.open, document.activeElement?.id, shell.state.connected]).toEqual([false, 'disconnect', true]);
        expect(bridge.count('disconnect')).toBe(0);

        confirmDisconnect();
        await settle();
        expect([dialog.open, shell.state.connected, bridge.count('disconnect')]).toEqual([false, false, 1]);
    });

    it('hands the Private Room a proposed text once, a currency test and an expiry callback that locks', async () => {
        const bridge = new FakeBridge().on('snapshot', () => SNAPSHOT);
        const { shell } = await connected(bridge);
        room.options.length = 0;
        const cleared = room.cleared;
        shell.state.roomDraftHandoff = 'Ask Quill';

        press('private-room');
        press('private-room');
        const [first, second] = room.options;
        expect([first?.proposedText, second?.proposedText]).toEqual(['Ask Quill', null]);
        expect([first?.signal.aborted === false, second?.signal.aborted === false]).toEqual([false, true]);

        second?.onExpired();

        expect(second?.signal.aborted === false).toBe(false);
        expect(room.cleared).toBe(cleared + 1);
        expect(shell.state).toMatchObject({ connected: false, currentView: 'research' });
        expect(bridge.count('stop_crew_events')).toBe(1);
        expect(status()).toBe('Unlock Lumetra to reconnect.');
    });
});

describe('signed out means locked', () => {
    it.each([
        [
            'a report download',
            'download_report',
            (shell: Shell) => {
                openRecord(shell, 'a2', 'Save report PDF');
            },
        ],
        [
            'the captured reply',
            'execution_reply',
            (shell: Shell) => {
                openRecord(shell, 'a1');
            },
        ],
    ] as const)(
        '%s answering "Connect your Lumetra workspace." locks as an expired session does',
        async (_name, command, act) => {
            const feed = new Deferred();
            const bridge = new FakeBridge()
                .on('snapshot', () => SNAPSHOT)
                .on('updates', () => feed.promise)
                .on('execution_reply', () => new Deferred().promise)
                .on(command, () => failure('Connect your Lumetra workspace.', 'signedOut'));
            const { shell, waits } = await connected(bridge);

            act(shell);
            await settle();

            expect(shell.state).toMatchObject({ connected: false, currentView: 'research', executions: [] });
            expect([byId('detail').hasChildNodes(), byId('records').hasChildNodes()]).toEqual([false, false]);
            expect([byId('signin').hidden, byId('workspace').hidden, status()]).toEqual([false, true, SIGN_IN]);
            // The open feed ends with the session; the loop then stops instead of waiting and asking again.
            feed.resolve(null);
            await settle();
            expect([bridge.count('updates'), waits, shell.state.updatesRunning]).toEqual([1, [], false]);
        },
    );

    it('a Business read answering it leaves no business data behind', async () => {
        const bridge = new FakeBridge()
            .on('snapshot', () => SNAPSHOT)
            .on('business_reference', () => failure('Connect your Lumetra workspace.', 'signedOut'));
        const { shell } = await connected(bridge);

        press('business');
        await settle();

        expect(shell.state).toMatchObject({ connected: false, currentView: 'research', businessReference: null });
        expect(status()).toBe(SIGN_IN);
    });
});

function openRecord(shell: Shell, id: string, pressed?: string): void {
    shell.state.currentView = 'research';
    shell.state.selectedSessionId = 'space-a';
    shell.selectRecord(id);
    if (pressed !== undefined) labelledButton(byId('detail'), pressed).click();
}

describe('a failed execution', () => {
    it.each([
        ['without a report', undefined, []],
        ['with its failure summary', '/files/f1/failure-summary.pdf', ['Save report PDF']],
    ])('%s offers only what exists', async (_name, artifact, offered) => {
        const failed = spaceExecution('f1', 'space-f', { title: 'Failed', status: 'failed', artifact });
        const bridge = new FakeBridge().on('snapshot', () => [failed]);
        const { shell } = await connected(bridge);
        shell.state.currentView = 'research';
        shell.state.selectedSessionId = 'space-f';
        shell.selectRecord('f1');
        await settle();

        const actions = [...byId('detail').querySelectorAll('button')]
            .map((entry) => entry.textContent)
            .filter((label) => label !== '\u2190 All Lumetras');
        expect(actions).toEqual(offered);
        expect(bridge.count('execution_reply')).toBe(0);
    });
});

describe('feedback at the control', () => {
    it('says a saved report under its button, and the message goes when the user turns to another view', async () => {
        const bridge = new FakeBridge().on('snapshot', () => SNAPSHOT).on('download_report', () => 'Lumetra-a2.pdf');
        const { shell } = await connected(bridge);
        openRecord(shell, 'a2', 'Save report PDF');
        await settle();
        const line = (): string | undefined =>
            labelledButton(byId('detail'), 'Save report PDF').parentElement?.querySelector('[role=status]')
                ?.textContent ?? undefined;
        expect([line(), status()]).toEqual(['Saved Lumetra-a2.pdf in Downloads.', '']);
        // The saved file is a step away: opened by the desktop, or shown in its folder.
        labelledButton(byId('detail'), 'Open').click();
        labelledButton(byId('detail'), 'Show in folder').click();
        await settle();
        expect(bridge.calls.filter((call) => call.command === 'show_saved_file').map((call) => call.args)).toEqual([
            { name: 'Lumetra-a2.pdf', how: 'open' },
            { name: 'Lumetra-a2.pdf', how: 'folder' },
        ]);

        press('explore');
        await settle();
        expect(document.body.textContent).not.toContain('Saved Lumetra-a2.pdf');
        press('research');
        openRecord(shell, 'a2');
        expect(line()).toBe('');
    });
});

describe('loading and failure states', () => {
    it('Business says its reference could not be read instead of loading forever', async () => {
        const bridge = new FakeBridge()
            .on('snapshot', () => SNAPSHOT)
            .on('business_reference', () => failure('Could not reach Lumetra.'));
        const { shell } = await connected(bridge);

        press('business');
        await settle();

        expect(shell.state.connected).toBe(true);
        expect(status()).toBe('Could not reach Lumetra.');
        expect(byId('detail').textContent).toBe(
            'The workspace business reference could not be read. Press Refresh to try again.',
        );
    });

    it('Lumetras shows a loading line until the first snapshot arrives', async () => {
        const snapshot = new Deferred();
        const bridge = new FakeBridge()
            .on('workspace_session_ready', () => true)
            .on('snapshot', () => snapshot.promise);
        const { shell } = open(bridge, { requestedView: 'governor' });
        await shell.start();

        press('research');
        expect(byId('collection').textContent).toBe('LumetrasLoading your Lumetras\u2026');

        snapshot.resolve(SNAPSHOT);
        await settle();
        expect(byId('collection').querySelector('.collection-summary')?.textContent).toBe(
            '2 research spaces · 3 executions',
        );
    });
});

describe('live updates keep the user’s work', () => {
    it('leaves the detail pane alone while its execution and status are unchanged', async () => {
        const download = new Deferred();
        let snapshot = SNAPSHOT;
        const bridge = new FakeBridge()
            .on('snapshot', () => snapshot)
            .on('execution_reply', () => ({ text: 'Full reply.', truncated: false }))
            .on('download_report', () => download.promise);
        const { shell } = await connected(bridge);
        openRecord(shell, 'a2', 'Save report PDF');
        await settle();
        const chooser = byId('detail').querySelector('select');
        chooser?.focus();

        bridge.channels[0]?.send();
        await settle();

        expect(bridge.count('snapshot')).toBe(2);
        expect(bridge.count('execution_reply')).toBe(1);
        expect(document.activeElement).toBe(chooser);
        expect(labelledButton(byId('detail'), 'Save report PDF').disabled).toBe(true);

        // A new turn in the space joins the execution list in place.
        snapshot = [...SNAPSHOT, spaceExecution('a3', 'space-a', { status: 'running' })];
        bridge.channels[0]?.send();
        await settle();
        expect(document.activeElement).toBe(chooser);
        expect([...(chooser?.options ?? [])].map((option) => option.value)).toEqual(['a1', 'a2', 'a3']);

        // Its status changed: now the pane is drawn again and the reply asked for again.
        snapshot = SNAPSHOT.map((item) => (item.id === 'a2' ? { ...item, status: 'failed' } : item));
        bridge.channels[0]?.send();
        await settle();
        expect(byId('detail').querySelector('select')).not.toBe(chooser);
        expect(labelledButton(byId('detail'), 'Save report PDF').disabled).toBe(true);
        download.resolve('Lumetra-a2.pdf');
        await settle();
        expect(labelledButton(byId('detail'), 'Save report PDF').disabled).toBe(false);
    });

    it.each([
        ['an equal snapshot', (item: Execution) => ({ ...item }), []],
        ['a status no card shows', (item: Execution) => (item.id === 'a2' ? { ...item, status: 'failed' } : item), []],
        ['a new title on a card', (item: Execution) => (item.id === 'b1' ? { ...item, title: 'Tea' } : item), [1]],
        [
            'a new question on the featured card',
            (item: Execution) => (item.id === 'a1' ? { ...item, question: 'Which last longer?' } : item),
            [0],
        ],
    ])('a live update with %s redraws only the cards that changed', async (_case, change, redrawn) => {
        // A card after the changed one shows whether the others stay in place.
        const spaces = [...SNAPSHOT, spaceExecution('c1', 'space-c', { title: 'Wind' })];
        let snapshot = spaces;
        const bridge = new FakeBridge().on('snapshot', () => snapshot);
        await connected(bridge);
        press('research');
        const collection = byId('collection');
        const cards = (): Element[] => [...collection.querySelectorAll('.featured-card, .research-card')];
        const before = cards();
        const records: MutationRecord[] = [];
        const observer = new MutationObserver((batch) => records.push(...batch));
        observer.observe(collection, { subtree: true, childList: true, attributes: true, characterData: true });

        snapshot = spaces.map(change);
        bridge.channels[0]?.send();
        await settle();

        observer.disconnect();
        const mutations = [...records, ...observer.takeRecords()];
        expect(bridge.count('snapshot')).toBe(2);
        const after = cards();
        expect(after.flatMap((node, index) => (node === before[index] ? [] : [index]))).toEqual(redrawn);
        // The only changes to the overview are the redrawn cards swapped in for their old ones.
        expect(mutations.every((record) => record.type === 'childList')).toBe(true);
        const swapped = mutations.flatMap((record) => [...record.addedNodes, ...record.removedNodes]);
        expect(new Set(swapped)).toEqual(new Set(redrawn.flatMap((index) => [before[index], after[index]])));
    });

    it('draws the overview ahead while Explore shows, and the switch to Lumetras shows those very cards', async () => {
        const idle: (() => void)[] = [];
        const bridge = new FakeBridge().on('snapshot', () => SNAPSHOT);
        await connected(bridge, { whenIdle: (task) => idle.push(task) });
        expect([document.querySelector('[aria-pressed="true"]')?.id, byId('collection').hasChildNodes()]).toEqual([
            'explore',
            false,
        ]);

        for (const task of idle.splice(0)) task();
        const collection = byId('collection');
        const cards = [...collection.querySelectorAll('.featured-card, .research-card')];
        expect([collection.hidden, collection.className, cards.length]).toEqual([true, '', 2]);

        press('research');
        expect([...collection.querySelectorAll('.featured-card, .research-card')]).toEqual(cards);
        expect(cards.every((card) => card.isConnected)).toBe(true);
    });

    it('draws nothing ahead for a snapshot of a workspace locked since', async () => {
        const idle: (() => void)[] = [];
        const bridge = new FakeBridge().on('snapshot', () => SNAPSHOT);
        const { shell } = await connected(bridge, { whenIdle: (task) => idle.push(task) });

        shell.lockWorkspace();
        for (const task of idle.splice(0)) task();

        expect([idle.length, byId('collection').hasChildNodes()]).toEqual([0, false]);
    });

    it('keeps the Explore page the user is on, with its typed text, when a snapshot arrives', async () => {
        const snapshot = new Deferred();
        let reads = 0;
        const bridge = new FakeBridge().on('snapshot', () => (++reads === 1 ? [] : snapshot.promise));
        const { shell } = await connected(bridge);
        void shell.refreshWorkspace();
        labelledButton(document, 'Explore a question').click();
        labelledButton(document, 'Compare two approaches').click();
        const text = byId('matrix').querySelector('textarea');
        if (text === null) throw new Error('no composer text');
        text.value = 'My own words';
        text.focus();

        snapshot.resolve(SNAPSHOT);
        await settle();

        expect(shell.state.executions).toHaveLength(3);
        expect(byId('matrix').querySelector('h1')?.textContent).toBe('Commission draft');
        expect(byId('matrix').querySelector('textarea')).toBe(text);
        expect([text.value, document.activeElement]).toEqual(['My own words', text]);
        // The data did arrive: the findings search now has the completed results.
        labelledButton(document, 'Back').click();
        labelledButton(document, 'Back').click();
        labelledButton(document, 'Return to a finding').click();
        expect(byId('matrix').querySelectorAll('.matrix-grid button')).toHaveLength(2);
    });
});

describe('keyboard', () => {
    it('keeps the keyboard and the caret in the overview search across a live update', async () => {
        const bridge = new FakeBridge().on('snapshot', () => SNAPSHOT);
        await connected(bridge);
        press('research');
        const search = byId('collection').querySelector('input');
        if (search === null) throw new Error('no search field');
        search.focus();
        search.value = 'solar';
        search.dispatchEvent(new Event('input'));
        search.setSelectionRange(2, 2);

        bridge.channels[0]?.send();
        await settle();

        const now = byId('collection').querySelector('input');
        expect(bridge.count('snapshot')).toBe(2);
        expect([document.activeElement, now?.value, now?.selectionStart]).toEqual([now, 'solar', 2]);
    });

    it('keeps the keyboard on the records list after a choice there', async () => {
        const bridge = new FakeBridge().on('snapshot', () => SNAPSHOT);
        const { shell } = await connected(bridge);
        openRecord(shell, 'a1');
        const coffee = labelledButton(byId('records'), 'Coffee');
        coffee.focus();

        coffee.click();

        expect(document.activeElement).toBe(labelledButton(byId('records'), 'Coffee'));
        expect(document.activeElement?.getAttribute('aria-current')).toBe('true');
    });
});
