import { beforeAll, describe, expect, it } from 'vitest';
import type { OfflineWorkspace } from './commands';
import { NEEDS_LUMETRA, offlineLine } from './offline';
import { Shell } from './shell';
import { Deferred, FakeBridge, failure } from './test/fake-bridge';
import { button as labelled, findButton, settle } from './test/dom';
import { execution } from './test/fixtures';
import { buttonById as viewButton, byId, loadPage, quietShellOptions } from './test/page';
import { loadEveryView } from './views/registry';

beforeAll(async () => {
    await loadEveryView();
});

const UNREACHABLE = 'Could not reach Lumetra.';
const READ_AT = new Date(2027, 0, 3, 14, 32).getTime();
const DONE = execution({ id: 'done', artifact: '/files/done/report.pdf', title: 'Probe drift' });
const OPENED_LATER = execution({ id: 'later', sessionId: 'space-2', title: 'Supplier brief' });
const KEPT: OfflineWorkspace = {
    readAt: READ_AT,
    executions: [DONE, OPENED_LATER],
    replies: [{ id: 'done', text: 'The loggers drift after nine months.', truncated: false }],
};

/** The page at load with the service out of reach; `snapshot` answers what the test sets later. */
function offlinePage(kept: OfflineWorkspace | null, { held = false } = {}) {
    let live: unknown = null;
    const bridge = new FakeBridge()
        .on('snapshot', () => (live === null ? failure(UNREACHABLE, 'network') : live))
        .on('offline_workspace', () => kept)
        .on('updates', () => new Deferred().promise);
    loadPage();
    const waits: number[] = [];
    const pending: Deferred<undefined>[] = [];
    const shell = new Shell(
        quietShellOptions({
            bridge,
            wait: (ms) => {
                waits.push(ms);
                if (!held && waits.length <= 5) return Promise.resolve();
                const wait = new Deferred<undefined>();
                pending.push(wait);
                return wait.promise;
            },
        }),
    );
    return {
        shell,
        bridge,
        waits,
        serviceBack: (executions: unknown) => {
            live = executions;
        },
        /** Ends the retry's wait now running. */
        retryNow: () => {
            pending.shift()?.resolve(undefined);
        },
    };
}

describe('the offline line', () => {
    it('names the time of the last read in the reader\u2019s locale', () => {
        expect(offlineLine(READ_AT, 'en-GB')).toBe('Offline \u2014 showing your Lumetras as of 14:32.');
        expect(offlineLine(READ_AT, 'en-US')).toBe('Offline \u2014 showing your Lumetras as of 2:32 PM.');
    });
});

describe('the kept workspace while the service cannot be reached', () => {
    it('shows read-only with its time line, the kept reply readable and what needs the service off', async () => {
        const { shell, bridge, waits } = offlinePage(KEPT);
        // The service stays out of reach: every retry fails until the test's waits stop.
        await shell.start();
        await settle();

        expect(byId('status').textContent).toBe(offlineLine(READ_AT));
        expect(viewButton('research').disabled).toBe(false);
        for (const id of ['business', 'private-room', 'governor', 'refresh']) {
            expect([id, viewButton(id).disabled, viewButton(id).title]).toEqual([id, true, NEEDS_LUMETRA]);
        }
        expect(waits.slice(0, 5)).toEqual([1000, 2000, 4000, 8000, 15000]);

        shell.open('research', { execution: DONE });
        await settle();
        const detail = byId('detail');
        expect(detail.textContent).toContain('The loggers drift after nine months.');
        const save = labelled(detail, 'Save report PDF');
        expect([save.disabled, save.title]).toEqual([true, NEEDS_LUMETRA]);
        const explore = labelled(detail, 'Explore the next move');
        expect([explore.disabled, explore.title]).toEqual([true, NEEDS_LUMETRA]);
        // Nothing of it asked the service for the reply.
        expect(bridge.count('execution_reply')).toBe(0);

        // A reply that was not opened before says so rather than waiting.
        shell.open('research', { execution: OPENED_LATER });
        await settle();
        expect(detail.textContent).toContain('The captured reply is unavailable.');
        const retry = labelled(detail, 'Retry opening the captured reply');
        expect([retry.disabled, retry.title]).toEqual([true, NEEDS_LUMETRA]);
    });

    it('goes live when the service answers again, without a reload', async () => {
        const { shell, bridge, serviceBack, retryNow } = offlinePage(KEPT, { held: true });
        await shell.start();
        await settle();
        shell.open('research', { execution: DONE });
        await settle();
        expect(byId('status').textContent).toBe(offlineLine(READ_AT));

        serviceBack([DONE]);
        bridge.on('execution_reply', () => ({ text: 'Live reply.', truncated: false }));
        // The next retry finds the service.
        retryNow();
        await settle();

        expect(byId('status').textContent).toBe('');
        for (const id of ['business', 'private-room', 'governor', 'refresh']) {
            expect([id, viewButton(id).disabled, viewButton(id).hasAttribute('title')]).toEqual([id, false, false]);
        }
        const detail = byId('detail');
        expect(detail.textContent).toContain('Live reply.');
        expect(labelled(detail, 'Save report PDF').disabled).toBe(false);
    });

    it('takes over from a live page whose refresh finds the service gone', async () => {
        const { shell, bridge, serviceBack } = offlinePage(KEPT, { held: true });
        serviceBack([DONE]);
        bridge.on('execution_reply', () => ({ text: 'Live reply.', truncated: false }));
        await shell.start();
        await settle();
        expect(shell.state.offline).toBeNull();

        serviceBack(null);
        await shell.refreshWorkspace();
        await settle();
        expect(byId('status').textContent).toBe(offlineLine(READ_AT));
        expect(shell.state.executions).toEqual(KEPT.executions);
        expect([viewButton('refresh').disabled, viewButton('governor').disabled]).toEqual([true, true]);
    });

    it('stays locked with the failure when nothing is kept for this account', async () => {
        const { shell } = offlinePage(null);
        await shell.start();
        await settle();
        expect(byId('status').textContent).toBe(UNREACHABLE);
        expect(viewButton('research').disabled).toBe(true);
        expect(findButton(byId('detail'), 'Save report PDF')).toBeUndefined();
    });

    it('forgets the kept workspace on disconnect', async () => {
        const { shell } = offlinePage(KEPT);
        await shell.start();
        await settle();
        await shell.disconnect();
        expect(shell.state.offline).toBeNull();
        expect(shell.state.executions).toEqual([]);
        expect(viewButton('research').disabled).toBe(true);
    });
});
