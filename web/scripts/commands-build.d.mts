export interface VocabularyArgument {
    key: string;
    type: string;
    optional?: boolean;
    page?: string;
}

export interface VocabularyCommand {
    name: string;
    doc?: string;
    session: string;
    mode: string;
    args: VocabularyArgument[];
    result: string;
}

export interface Vocabulary {
    requestFailed: string;
    failureKinds: string[];
    commands: VocabularyCommand[];
}

export const VOCABULARY_PATH: string;
export const GENERATED_PATH: string;
export function commandsModule(vocabulary: Vocabulary): Promise<string>;
export function readVocabulary(): Vocabulary;
