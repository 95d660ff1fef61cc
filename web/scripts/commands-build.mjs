// Writes the page's command types from the vocabulary both sides share (src/commands.json). Run as a script,
// it writes src/commands.generated.ts; the vocabulary test compares that file with what this makes.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import prettier from 'prettier';

const src = join(dirname(fileURLToPath(import.meta.url)), '..', 'src');
export const VOCABULARY_PATH = join(src, 'commands.json');
export const GENERATED_PATH = join(src, 'commands.generated.ts');

// The page's type for each native argument type.
const PAGE_TYPES = {
    string: 'string',
    boolean: 'boolean',
    u16: 'number',
    u64: 'number',
    f64: 'number',
    any: 'unknown',
    gpu_profile: 'string',
    matrix_plan: 'MatrixPlan',
    channel: 'Channel',
};

const quoted = (text) => `'${text.replaceAll('\\', '\\\\').replaceAll("'", "\\'")}'`;

function argumentType(arg, command) {
    const type = arg.page ?? PAGE_TYPES[arg.type];
    if (type === undefined) {
        throw new Error(`${command}: argument ${arg.key} has the unknown type ${arg.type}`);
    }
    if (!arg.optional) return `readonly ${arg.key}: ${type}`;
    // The native side takes a null for a left-out argument, except where any value, null too, is one.
    return `readonly ${arg.key}?: ${arg.type === 'any' ? type : `${type} | null`}`;
}

function argumentsType(command) {
    if (command.args.length === 0) return 'NoArgs';
    return `{ ${command.args.map((arg) => argumentType(arg, command.name)).join('; ')} }`;
}

/** The text of commands.generated.ts for this vocabulary, formatted as the project formats TypeScript. */
export async function commandsModule(vocabulary) {
    const members = vocabulary.commands.map((command) => {
        const doc = command.doc ? `/** ${command.doc} */\n` : '';
        return `${doc}${command.name}: Command<${argumentsType(command)}, ${command.result}>;`;
    });
    const body = members.join('\n');
    // The page's own types the commands name, imported from the hand-written part of the vocabulary.
    const types = vocabulary.commands.flatMap((command) => [
        command.result,
        ...command.args.map((arg) => arg.page ?? PAGE_TYPES[arg.type] ?? ''),
    ]);
    const used = new Set(['NoArgs', ...types.flatMap((type) => type.match(/\b[A-Z]\w*\b/g) ?? [])]);
    const text = `// Written by scripts/commands-build.mjs from commands.json: change that file, then run
// \`npm run generate:commands\`.
import type { ${[...used].sort().join(', ')} } from './commands';

/** Why a command failed, as the native side names it; the page decides locking and retrying on these. */
export const FAILURE_KINDS = [${vocabulary.failureKinds.map(quoted).join(', ')}] as const;

/** The sentence for a call that got no answer from the native side (its handler or the page went). */
export const REQUEST_FAILED = ${quoted(vocabulary.requestFailed)};

interface Command<Args, Result> {
    args: Args;
    result: Result;
}

export interface Commands {
${body}
}
`;
    const options = await prettier.resolveConfig(GENERATED_PATH);
    return prettier.format(text, { ...options, filepath: GENERATED_PATH });
}

export function readVocabulary() {
    return JSON.parse(readFileSync(VOCABULARY_PATH, 'utf8'));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
    writeFileSync(GENERATED_PATH, await commandsModule(readVocabulary()));
}
