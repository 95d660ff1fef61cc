import type { DocumentFile, LibraryIndex } from '../docs/library';

export interface LibraryConfig {
    collections: { id: string; title: string }[];
    documents: string[];
    unlisted: string[];
}

export function countWords(markdown: string): number;
export function countNotes(markdown: string): number;
export function renderMarkdown(markdown: string): string;
export function buildLibrary(
    config: LibraryConfig,
    sources: { path: string; bytes: Uint8Array }[],
): { index: LibraryIndex; files: Map<string, DocumentFile> };
