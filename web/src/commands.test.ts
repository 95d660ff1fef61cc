import { describe, expect, it } from 'vitest';
import nativeTable from '../../src/broker/command_table.cpp?raw';
import type { CommandName, Invoke } from './commands';

/** Every name of the vocabulary, in the order of the native table. */
const NAMES = [
    'snapshot',
    'unlock_workspace',
    'workspace_session_ready',
    'disconnect',
    'open_lumetras',
    'updates',
    'execution_reply',
    'download_report',
    'business_reference',
    'business_tasks',
    'portfolio_inventory',
    'matrix_profiles',
    'matrix_recent_drafts',
    'save_matrix_draft',
    'open_reviewed_draft',
    'image_commission',
    'crew_rooms',
    'crew_history',
    'crew_delivery',
    'crew_events',
    'stop_crew_events',
    'governor_routes',
    'governor_connect',
    'governor_operation',
    'vast_shortlist',
    'open_external_link',
    'save_image',
] as const satisfies readonly CommandName[];

// A name added to the vocabulary but not to the list above stops the type check here.
const listsEveryName: [Exclude<CommandName, (typeof NAMES)[number]>] extends [never] ? true : false = true;

/** The command names of the native table, in its order. */
function nativeNames(): string[] {
    const start = nativeTable.indexOf(' table{{');
    const rows = nativeTable.slice(start, nativeTable.indexOf('}};', start));
    return [...rows.matchAll(/^\s*\{"(\w+)",/gm)].map((match) => match[1] ?? '');
}

describe('the command vocabulary', () => {
    it('names exactly the commands of the native table', () => {
        expect(listsEveryName).toBe(true);
        expect(nativeNames()).toEqual(NAMES);
    });

    it('does not compile a call the native side would refuse for its name or arguments', () => {
        // Never called: the type check is the test, each line must fail it.
        const refused = (invoke: Invoke) => [
            // @ts-expect-error: no command of this name
            invoke('snapshots'),
            // @ts-expect-error: the execution's id is required
            invoke('execution_reply'),
            // @ts-expect-error: the execution's id is a string
            invoke('execution_reply', { id: 7 }),
            // @ts-expect-error: a channel is required for the feed
            invoke('updates', {}),
            // @ts-expect-error: no such image operation
            invoke('image_commission', { operation: 'cancel' }),
        ];
        expect(refused).toBeTypeOf('function');
    });
});
