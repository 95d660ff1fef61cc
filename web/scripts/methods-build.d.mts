export interface SourceFile {
    path: string;
    bytes: Uint8Array;
}

export interface Stage {
    operations: string[];
    stage: number;
    mode: 'parallel' | 'sequential';
    dependsOn: number[];
    completion: string;
}

export interface MappedStage extends Stage {
    operationChanges: ('unchanged' | 'added' | 'regrouped' | 'resequenced')[];
}

export interface Slot {
    code: number;
    ascii: string;
    assigned: boolean;
    command: string | null;
    commandName: string;
    compact: string;
    prose: string;
    description: string;
    sequence: string[];
    parallelSequence: MappedStage[];
    phases?: { number: number; title: string }[];
    source?: string | null;
    sourceURL?: string | null;
    sourceSHA256?: string | null;
    changedForLumetra?: boolean;
    controlFlowChanges?: string[];
    previousParallelSequence?: Stage[];
    removedOperations?: string[];
    addedForLumetra?: boolean;
    origin?: string;
}

export interface Catalogue {
    name: string;
    version: string;
    status: string;
    filled: number;
    reserved: number;
    capacity: number;
    sourceCommit: string;
    entryScope: string;
    slots: Slot[];
    parallelMapping: Record<string, string>;
}

export const CAPACITY: number;
export const ASSIGNED_SLOTS: number;
export const BASELINE_PATH: string;
export function byteLabel(code: number): string;
export function stageObjects(groups: string[][]): Stage[];
export function compareStages(
    groups: string[][],
    previous: Stage[],
): {
    stages: MappedStage[];
    changedForLumetra: boolean;
    controlFlowChanges: string[];
    previousParallelSequence: Stage[];
    removedOperations: string[];
};
export function sourceCommit(sources: SourceFile[]): string;
export function buildCatalogue(sources: {
    commands: SourceFile[];
    added: SourceFile[];
    baseline: SourceFile;
}): Catalogue;
