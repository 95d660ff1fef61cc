import { describe, expect, it } from 'vitest';
import { commandsModule, readVocabulary } from '../scripts/commands-build.mjs';
import nativeTable from '../../src/broker/command_table.cpp?raw';
import generated from './commands.generated.ts?raw';
import type { Invoke } from './commands';

/** The command names of the native table, in its order. */
function nativeNames(): string[] {
    const start = nativeTable.indexOf(' table{{');
    const rows = nativeTable.slice(start, nativeTable.indexOf('}};', start));
    return [...rows.matchAll(/^\s*\{"(\w+)",/gm)].map((match) => match[1] ?? '');
}

describe('the command vocabulary', () => {
    it('names exactly the commands of the native table', () => {
        expect(nativeNames()).toEqual(readVocabulary().commands.map((command) => command.name));
    });

    it('gives the page the types written from the shared source (else run `npm run generate:commands`)', async () => {
        expect(generated).toBe(await commandsModule(readVocabulary()));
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
