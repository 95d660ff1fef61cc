// The library's data shapes and the rules that read them: addresses, stamps, and the indexes
// built from a shown document's body. Nothing here keeps state.
import { el } from '../src/dom';

export interface Stamp {
    date: string;
    current: boolean;
}

export interface Collection {
    id: string;
    title: string;
}

export interface DocumentEntry {
    id: string;
    title: string;
    collection: string;
    stamp: Stamp | null;
    path?: string;
    derived?: boolean;
}

export interface Totals {
    documents: number;
    words: number;
    areas: number;
    processed: number;
    processedWords: number;
    concepts: number;
    conceptWords: number;
}

export interface LibraryIndex {
    collections: Collection[];
    documents: DocumentEntry[];
    totals: Totals;
}

export interface DocumentFile {
    id: string;
    title: string;
    collection: string;
    stamp: Stamp | null;
    html: string;
}

/** One line of the document index: a listed document or an entry of a reader tab. */
export interface IndexEntry {
    title: string;
    href: string;
    stamp?: Stamp | null;
    path?: string;
    /** Set for listed documents, so the selected one can be marked. */
    documentId?: string;
}

export const READER_TABS = [
    { id: 'concepts', title: 'Concepts' },
    { id: 'lessons', title: 'Lessons' },
    { id: 'tasks', title: 'Tasks' },
] as const;

export type ReaderTabId = (typeof READER_TABS)[number]['id'];

export const PAGE_PATH = '/docs.html';
export const TASK_MAP_ID = 'launch-task-map';

const STAMP_CURRENT = { symbol: 'ℂ', label: 'Conceptualized' } as const;
const STAMP_CHANGED = { symbol: '↻', label: 'Source changed since conceptualization' } as const;
const TASK_CODE = /^LUM-LAUNCH-(\d{2})$/;
// Asking for a launch task on the concepts document lands on the tasks document instead.
const LAUNCH_FRAGMENT = /^#(?:launch-task-map|launch-task-\d{2}|tasks-\d{2})/;

export function readerTab(id: string): (typeof READER_TABS)[number] | undefined {
    return READER_TABS.find((tab) => tab.id === id);
}

export function documentAddress(id: string): string {
    return `${PAGE_PATH}?${new URLSearchParams({ doc: id }).toString()}`;
}

export function collectionAddress(id: string): string {
    return `${PAGE_PATH}?${new URLSearchParams({ collection: id }).toString()}`;
}

export interface AddressRequest {
    doc: string;
    collection: string;
    /** The address to put in place of the current one, without a new history entry. */
    replaceWith?: string;
}

/** Reads `doc` and `collection` from a query and fragment, applying the launch-task redirect. */
export function requestFromAddress(search: string, hash: string): AddressRequest {
    const query = new URLSearchParams(search);
    const doc = query.get('doc') ?? '';
    const collection = query.get('collection') ?? '';
    if (doc === 'concepts' && LAUNCH_FRAGMENT.test(hash)) {
        return { doc: 'tasks', collection, replaceWith: documentAddress('tasks') + hash };
    }
    return { doc, collection };
}

/** The stamp shown beside a document or collection title. */
export function stampSymbol(current: boolean, date?: string, target?: HTMLSpanElement): HTMLSpanElement {
    const kind = current ? STAMP_CURRENT : STAMP_CHANGED;
    const label = date ? `${kind.label} · ${date}` : kind.label;
    const span = target ?? el('span');
    span.className = 'doc-stamp';
    span.setAttribute('role', 'img');
    span.title = label;
    span.setAttribute('aria-label', label);
    span.textContent = kind.symbol;
    return span;
}

/** A share of the word total as a percentage with at most two decimals; no words give 0%. */
export function coverage(part: number, words: number): string {
    const share = words === 0 ? 0 : part / words;
    return new Intl.NumberFormat(undefined, { style: 'percent', maximumFractionDigits: 2 }).format(share);
}

/** True when the collection has non-derived members and every one of them carries a current stamp. */
export function collectionIsCurrent(collection: string, documents: readonly DocumentEntry[]): boolean {
    const members = documents.filter((entry) => entry.collection === collection && entry.derived !== true);
    return members.length > 0 && members.every((entry) => entry.stamp?.current === true);
}

export function slug(title: string): string {
    const text = title
        .toLowerCase()
        .replace(/[^\p{L}\p{N}]+/gu, '-')
        .replace(/^-+|-+$/g, '');
    return text === '' ? 'entry' : text;
}

/** The first child node of an element, skipping whitespace-only text, when it is a bold element. */
function leadingBold(element: Element): HTMLElement | null {
    for (const node of element.childNodes) {
        if (node.nodeType === Node.TEXT_NODE && (node.textContent ?? '').trim() === '') continue;
        return node instanceof HTMLElement && (node.tagName === 'STRONG' || node.tagName === 'B') ? node : null;
    }
    return null;
}

function idsIn(body: Element): Set<string> {
    return new Set([...body.querySelectorAll('[id]')].map((element) => element.id));
}

/**
 * Gives every titled top-level item of a concepts or lessons body an anchor and returns the entries.
 * A title is bold text at the start of a list item (of a list directly in the body) or of a paragraph,
 * ending with a full stop.
 */
export function buildNoteIndex(body: Element, tab: 'concepts' | 'lessons'): IndexEntry[] {
    const prefix = tab === 'concepts' ? 'concept-' : 'lesson-';
    const used = idsIn(body);
    const entries: IndexEntry[] = [];
    const candidates = [...body.children].flatMap((child) => {
        if (child.tagName === 'UL' || child.tagName === 'OL') {
            return [...child.children].filter((item) => item.tagName === 'LI');
        }
        return child.tagName === 'P' ? [child] : [];
    });
    for (const item of candidates) {
        const bold = leadingBold(item);
        const text = bold?.textContent.trim() ?? '';
        if (!text.endsWith('.')) continue;
        const title = text.slice(0, -1).trim();
        if (title === '') continue;
        const base = prefix + slug(title);
        let anchor = base;
        for (let n = 2; used.has(anchor); n += 1) anchor = `${base}-${String(n)}`;
        used.add(anchor);
        item.id = anchor;
        (item as HTMLElement).tabIndex = -1;
        entries.push({ title, href: `${documentAddress(tab)}#${encodeURIComponent(anchor)}` });
    }
    return entries;
}

/** Anchors the launch tasks of a body that holds the task map, and returns their entries. */
export function buildTaskIndex(body: Element): IndexEntry[] {
    if (!idsIn(body).has(TASK_MAP_ID)) return [];
    const entries: IndexEntry[] = [];
    for (const item of body.querySelectorAll('li')) {
        // Only items that are not nested inside another item of the body.
        const outer = item.parentElement?.closest('li');
        if (outer && body.contains(outer)) continue;
        const bold = leadingBold(item);
        const code = bold?.textContent ?? '';
        const digits = TASK_CODE.exec(code)?.[1];
        if (digits === undefined) continue;
        const anchor = `launch-task-${digits}`;
        item.id = anchor;
        item.tabIndex = -1;
        const second = item.querySelectorAll('strong, b')[1]?.textContent ?? '';
        entries.push({ title: `${code} · ${second}`, href: `${documentAddress('tasks')}#${anchor}` });
    }
    return entries;
}
