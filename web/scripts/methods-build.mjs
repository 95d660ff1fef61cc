// Builds the method catalogue from one Markdown file per method and the earlier 61-method stage map.
//
// A method file carries front matter (`slot`, `command`, `name`, `description`, optional `compact`,
// and for methods added directly to the table `origin`), then prose paragraphs and the sections
// "## Phases", "## Sequence" and optionally "## Stages" as numbered lists. A stage line lists the
// step numbers it runs ("2, 3"); without a Stages section every step is its own stage.
//
// sourceCommit: the first 40 hexadecimal digits of the SHA-256 of every catalogue source (method
// files and the baseline), each as its path, a NUL, its own SHA-256 and a line feed, sorted by path.
// It changes exactly when a source changes. sourceURL is null: the sources have no public address.
import { listOf, required, sha256, splitFrontMatter } from './sources.mjs';

export const CAPACITY = 256;
export const ASSIGNED_SLOTS = 64;
export const BASELINE_PATH = 'Protocols/tessellane61-baseline.json';
export const STAGE_COMPLETION = 'join all operations before next stage';

const CONTROL_NAMES = [
    'NUL',
    'SOH',
    'STX',
    'ETX',
    'EOT',
    'ENQ',
    'ACK',
    'BEL',
    'BS',
    'HT',
    'LF',
    'VT',
    'FF',
    'CR',
    'SO',
    'SI',
    'DLE',
    'DC1',
    'DC2',
    'DC3',
    'DC4',
    'NAK',
    'SYN',
    'ETB',
    'CAN',
    'EM',
    'SUB',
    'ESC',
    'FS',
    'GS',
    'RS',
    'US',
];

const RESERVED = {
    commandName: 'Reserved',
    compact: 'Reserved',
    prose: 'Unassigned. No workflow meaning has been allocated to this slot.',
    description: 'No method assigned.',
};

export const TABLE = {
    name: 'Tessellane byte table',
    version: 'lumetra-draft-2',
    status: 'Lumetra standardization candidate; review map, no live dispatcher changes',
    entryScope:
        'The mapped methods are historical working methods. Naming one does not authorise it: running a method ' +
        'stays subject to the current task’s scope, policy, permissions and spending authorisation.',
    parallelMapping: {
        status: 'Review map: stage groupings proposed for Lumetra; dispatchers keep their current order.',
        semantics:
            'Stages run in order. Operations of one stage run concurrently only when their inputs are ready and ' +
            'their effects are independent; every stage joins all of its operations before the next begins; ' +
            'conflicting writes or dependencies discovered while running are serialised.',
        scope: 'Applies to the 64 assigned slots; reserved slots carry no operations.',
        resourceRule:
            'Concurrent operations share the task’s budget, rate limits and locks; an operation that would exceed ' +
            'them waits for its stage peers instead of running alongside them.',
        baseline: BASELINE_PATH,
    },
};

/** The label of a byte value: three digits, then the ASCII character name or the non-ASCII note. */
export function byteLabel(code) {
    const digits = String(code).padStart(3, '0');
    if (code >= 128) return `${digits} non-ASCII byte (character unassigned)`;
    let character;
    if (code < 32) character = CONTROL_NAMES[code];
    else if (code === 32) character = 'SPACE';
    else if (code === 127) character = 'DEL';
    else character = String.fromCharCode(code);
    return `${digits} ASCII ${character}`;
}

function sections(body) {
    const parts = body.split(/^## +(.+)$/m);
    const prose = parts[0].trim();
    const named = {};
    for (let i = 1; i < parts.length; i += 2) named[parts[i].trim()] = parts[i + 1] ?? '';
    return { prose, named };
}

function numberedItems(text) {
    return (text ?? '')
        .split('\n')
        .map((line) => /^\s*\d+\.\s+(.*\S)\s*$/.exec(line)?.[1])
        .filter((item) => item !== undefined);
}

export function parseMethodSource(text, path) {
    const { meta, body } = splitFrontMatter(text, path);
    const { prose, named } = sections(body);
    const sequence = numberedItems(named.Sequence);
    const phases = numberedItems(named.Phases).map((title, index) => ({ number: index + 1, title }));
    const groups = named.Stages
        ? numberedItems(named.Stages).map((line) => listOf(line).map(Number))
        : sequence.map((_, index) => [index + 1]);
    const used = groups.flat();
    for (const step of used) {
        if (!Number.isInteger(step) || step < 1 || step > sequence.length) {
            throw new Error(`${path}: stage names step ${String(step)}, which the sequence lacks`);
        }
    }
    if (new Set(used).size !== sequence.length || used.length !== sequence.length) {
        throw new Error(`${path}: stages must use every step exactly once`);
    }
    const slot = Number(required(meta, 'slot', path));
    if (!Number.isInteger(slot) || slot < 0 || slot >= ASSIGNED_SLOTS) throw new Error(`${path}: bad slot`);
    if (prose === '') throw new Error(`${path}: no prose`);
    return {
        slot,
        command: required(meta, 'command', path),
        commandName: required(meta, 'name', path),
        description: required(meta, 'description', path),
        compact: meta.compact ?? phases.map((phase) => phase.title).join(' → '),
        origin: meta.origin,
        prose: prose.replace(/\s*\n\s*/g, ' '),
        sequence,
        phases,
        stages: groups.map((steps) => steps.map((step) => sequence[step - 1])),
    };
}

export function stageObjects(groups) {
    return groups.map((operations, index) => ({
        operations,
        stage: index + 1,
        mode: operations.length > 1 ? 'parallel' : 'sequential',
        dependsOn: index === 0 ? [] : [index],
        completion: STAGE_COMPLETION,
    }));
}

/**
 * Compares a method's stages with its baseline stages. An operation is "added" when the baseline lacks
 * it, "resequenced" when it now runs before or after an operation whose order relative to it was the
 * other way round, "regrouped" when it shares its stage with other operations than before, and
 * "unchanged" otherwise.
 */
export function compareStages(groups, previous) {
    const before = new Map();
    previous.forEach((stage, index) => {
        for (const operation of stage.operations) before.set(operation, index);
    });
    const after = new Map();
    groups.forEach((operations, index) => {
        for (const operation of operations) after.set(operation, index);
    });
    const common = [...after.keys()].filter((operation) => before.has(operation));
    const peers = (stages, operation) =>
        [...stages.entries()]
            .filter(
                ([other, index]) =>
                    other !== operation && index === stages.get(operation) && before.has(other) && after.has(other),
            )
            .map(([other]) => other)
            .sort()
            .join('\n');
    const changeOf = (operation) => {
        if (!before.has(operation)) return 'added';
        const moved = common.some((other) => {
            const was = Math.sign(before.get(operation) - before.get(other));
            const now = Math.sign(after.get(operation) - after.get(other));
            return was !== 0 && now !== 0 && was !== now;
        });
        if (moved) return 'resequenced';
        return peers(before, operation) === peers(after, operation) ? 'unchanged' : 'regrouped';
    };

    const stages = stageObjects(groups).map((stage) => ({
        ...stage,
        operationChanges: stage.operations.map(changeOf),
    }));
    const removedOperations = [...before.keys()].filter((operation) => !after.has(operation));
    const controlFlowChanges = [];
    for (const stage of stages) {
        stage.operations.forEach((operation, index) => {
            const change = stage.operationChanges[index];
            if (change === 'added') controlFlowChanges.push(`Adds “${operation}” in stage ${String(stage.stage)}.`);
            if (change === 'resequenced') {
                controlFlowChanges.push(
                    `Moves “${operation}” from stage ${String(before.get(operation) + 1)} to stage ${String(stage.stage)}.`,
                );
            }
        });
        const regrouped = stage.operations.filter((_, index) => stage.operationChanges[index] === 'regrouped');
        if (regrouped.length > 0 && stage.mode === 'parallel') {
            controlFlowChanges.push(
                `Stage ${String(stage.stage)} runs ${stage.operations.map((o) => `“${o}”`).join(', ')} together.`,
            );
        } else if (regrouped.length > 0) {
            controlFlowChanges.push(`Stage ${String(stage.stage)} now runs “${stage.operations[0]}” on its own.`);
        }
    }
    for (const operation of removedOperations) controlFlowChanges.push(`Drops “${operation}”.`);
    const shape = (list) =>
        JSON.stringify(list.map(({ operations, mode, dependsOn }) => [operations, mode, dependsOn]));
    return {
        stages,
        changedForLumetra: shape(stages) !== shape(previous),
        controlFlowChanges,
        previousParallelSequence: previous.map(({ operations, stage, mode, dependsOn, completion }) => ({
            operations,
            stage,
            mode,
            dependsOn,
            completion,
        })),
        removedOperations,
    };
}

export function sourceCommit(sources) {
    const lines = [...sources]
        .sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0))
        .map((source) => `${source.path}\0${sha256(source.bytes)}\n`)
        .join('');
    return sha256(lines).slice(0, 40);
}

const text = (bytes) => new TextDecoder().decode(bytes);

function reservedSlot(code) {
    return {
        code,
        ascii: byteLabel(code),
        assigned: false,
        command: null,
        commandName: RESERVED.commandName,
        compact: RESERVED.compact,
        prose: RESERVED.prose,
        description: RESERVED.description,
        sequence: [],
        parallelSequence: [],
    };
}

/**
 * commands: method files kept under "commands/" (they have a baseline entry); added: methods added
 * directly to the table; baseline: the earlier map. Each source is { path, bytes }.
 */
export function buildCatalogue({ commands, added, baseline }) {
    const previous = new Map(
        JSON.parse(text(baseline.bytes)).methods.map((method) => [method.command, method.parallelSequence]),
    );
    const slots = new Array(CAPACITY);
    const place = (method, slot) => {
        if (slots[method.slot] !== undefined) throw new Error(`slot ${String(method.slot)} is taken twice`);
        slots[method.slot] = slot;
    };
    for (const source of commands) {
        const method = parseMethodSource(text(source.bytes), source.path);
        if (source.path !== `commands/${method.command.slice(1)}.md`) {
            throw new Error(`${source.path}: the file name must follow the command ${method.command}`);
        }
        const earlier = previous.get(method.command);
        if (!earlier) throw new Error(`${source.path}: ${method.command} has no baseline entry`);
        previous.delete(method.command);
        const compared = compareStages(method.stages, earlier);
        place(method, {
            ...assignedFields(method, compared.stages),
            source: source.path,
            sourceURL: null,
            sourceSHA256: sha256(source.bytes),
            changedForLumetra: compared.changedForLumetra,
            controlFlowChanges: compared.controlFlowChanges,
            previousParallelSequence: compared.previousParallelSequence,
            removedOperations: compared.removedOperations,
        });
    }
    if (previous.size > 0) throw new Error(`baseline methods without a source: ${[...previous.keys()].join(', ')}`);
    for (const source of added) {
        const method = parseMethodSource(text(source.bytes), source.path);
        if (!method.origin) throw new Error(`${source.path}: a method added to the table needs an origin`);
        const compared = compareStages(method.stages, []);
        place(method, {
            ...assignedFields(method, compared.stages),
            source: null,
            sourceURL: null,
            sourceSHA256: null,
            changedForLumetra: true,
            controlFlowChanges: ['Added to the table for Lumetra; there is no earlier stage map.'],
            previousParallelSequence: [],
            removedOperations: [],
            addedForLumetra: true,
            origin: method.origin,
        });
    }
    for (let code = 0; code < CAPACITY; code += 1) {
        if (code < ASSIGNED_SLOTS && slots[code] === undefined) throw new Error(`slot ${String(code)} has no method`);
        slots[code] ??= reservedSlot(code);
    }
    const commandsSeen = new Set();
    for (const slot of slots) {
        if (slot.command === null) continue;
        if (commandsSeen.has(slot.command)) throw new Error(`${slot.command} appears twice`);
        commandsSeen.add(slot.command);
    }
    return {
        name: TABLE.name,
        version: TABLE.version,
        status: TABLE.status,
        filled: ASSIGNED_SLOTS,
        reserved: CAPACITY - ASSIGNED_SLOTS,
        capacity: CAPACITY,
        sourceCommit: sourceCommit([...commands, ...added, baseline]),
        entryScope: TABLE.entryScope,
        slots,
        parallelMapping: TABLE.parallelMapping,
    };
}

function assignedFields(method, stages) {
    return {
        code: method.slot,
        ascii: byteLabel(method.slot),
        assigned: true,
        command: method.command,
        commandName: method.commandName,
        compact: method.compact,
        prose: method.prose,
        description: method.description,
        sequence: method.sequence,
        parallelSequence: stages,
        phases: method.phases,
    };
}
