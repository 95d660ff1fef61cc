// The library page: totals, the rail of reader tabs and collections, the paged index and the reading pane.
// Every selection is a page address, so the browser's history drives the page.
import { announce } from '../src/announce';
import { el } from '../src/dom';
import {
    buildNoteIndex,
    buildTaskIndex,
    collectionAddress,
    collectionIsCurrent,
    coverage,
    documentAddress,
    readerTab,
    requestFromAddress,
    stampSymbol,
    type Collection,
    type DocumentEntry,
    type DocumentFile,
    type IndexEntry,
    type LibraryIndex,
} from './library';

export const INDEX_URL = '/library/index.json';
export const PAGE_SIZE = 60;
// Below this width the reading pane sits under the index, so a new document is scrolled into view.
const NARROW_VIEWPORT = 980;
const FIRST_COLLECTION = 'reconciled';

export const MESSAGES = {
    missing: 'This document is no longer in the library.',
    unreadable: 'The documentation library could not read this source.',
    otherSource: 'The library returned a different source.',
    reading: 'Reading source…',
    noSelection: 'Select a document',
    untitled: 'Document',
} as const;

class Cancelled extends Error {}

/** The reading pane's title is an h2; the document's own headings come below it. */
const TOP_BODY_LEVEL = 3;
const HEADINGS = 'h1, h2, h3, h4, h5, h6';

/**
 * Nests a document's headings under the reading pane's title: a leading heading that only says the title again
 * goes (unless a link points at it), and the rest move down so the highest is an h3, keeping their order.
 */
export function nestHeadings(body: HTMLElement, title: string): void {
    const first = body.firstElementChild;
    if (first?.matches(HEADINGS) === true && first.id === '' && first.textContent.trim() === title) first.remove();
    const headings = [...body.querySelectorAll(HEADINGS)];
    const top = Math.min(...headings.map((heading) => Number(heading.tagName.slice(1))));
    const shift = TOP_BODY_LEVEL - top;
    if (headings.length === 0 || shift <= 0) return;
    for (const heading of headings) {
        const nested = body.ownerDocument.createElement(
            `h${String(Math.min(6, Number(heading.tagName.slice(1)) + shift))}`,
        );
        for (const { name, value } of heading.attributes) nested.setAttribute(name, value);
        nested.append(...heading.childNodes);
        heading.replaceWith(nested);
    }
}

/** Reads one library file, bypassing the cache; failures carry the sentence the page shows. */
export async function readLibraryFile(url: string, signal?: AbortSignal): Promise<unknown> {
    let response: Response;
    try {
        response = await fetch(url, { cache: 'no-store', signal });
    } catch (error) {
        if (signal?.aborted) throw new Cancelled();
        throw new Error(MESSAGES.unreadable, { cause: error });
    }
    if (response.status === 404) throw new Error(MESSAGES.missing);
    if (!response.ok) throw new Error(MESSAGES.unreadable);
    try {
        return await response.json();
    } catch (error) {
        if (signal?.aborted) throw new Cancelled();
        throw new Error(MESSAGES.unreadable, { cause: error });
    }
}

function isRecord(value: unknown): value is Record<string, unknown> {
    return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function asIndex(value: unknown): LibraryIndex {
    if (
        !isRecord(value) ||
        !Array.isArray(value.collections) ||
        !Array.isArray(value.documents) ||
        !isRecord(value.totals)
    ) {
        throw new Error(MESSAGES.unreadable);
    }
    return value as unknown as LibraryIndex;
}

function asDocumentFile(value: unknown): DocumentFile {
    if (!isRecord(value) || typeof value.id !== 'string' || typeof value.html !== 'string') {
        throw new Error(MESSAGES.unreadable);
    }
    return value as unknown as DocumentFile;
}

function plainClick(event: MouseEvent): boolean {
    return event.button === 0 && !event.ctrlKey && !event.metaKey && !event.shiftKey && !event.altKey;
}

function byId(doc: Document, id: string): HTMLElement {
    const element = doc.getElementById(id);
    if (!element) throw new Error(`The page has no #${id}`);
    return element;
}

export class DocsPage {
    readonly #doc: Document;
    readonly #win: Window;
    readonly #rail: HTMLElement;
    readonly #indexSection: HTMLElement;
    readonly #search: HTMLInputElement;
    readonly #searchLabel: HTMLLabelElement;
    readonly #count: HTMLElement;
    readonly #list: HTMLElement;
    readonly #more: HTMLButtonElement;
    readonly #title: HTMLElement;
    readonly #stamp: HTMLSpanElement;
    readonly #status: HTMLElement;
    readonly #body: HTMLElement;

    #entries = new Map<string, DocumentEntry>();
    #collections: Collection[] = [];
    #activeCollection: string | null = FIRST_COLLECTION;
    #selected = '';
    #readerEntries: IndexEntry[] = [];
    #visibleLimit = PAGE_SIZE;
    #pending: AbortController | null = null;

    constructor(doc: Document) {
        this.#doc = doc;
        const win = doc.defaultView;
        if (!win) throw new Error('The page has no window');
        this.#win = win;
        this.#rail = byId(doc, 'doc-collections');
        this.#indexSection = byId(doc, 'doc-index');
        this.#search = byId(doc, 'doc-search') as HTMLInputElement;
        this.#searchLabel = this.#indexSection.querySelector('label[for="doc-search"]') ?? el('label');
        this.#count = byId(doc, 'doc-count');
        this.#list = byId(doc, 'doc-list');
        this.#more = byId(doc, 'doc-more') as HTMLButtonElement;
        this.#title = byId(doc, 'doc-title');
        this.#stamp = byId(doc, 'doc-stamp');
        this.#status = byId(doc, 'doc-status');
        this.#body = byId(doc, 'doc-body');

        this.#rail.addEventListener('click', (event) => {
            this.#followIndexLink(event, true);
        });
        this.#list.addEventListener('click', (event) => {
            this.#followIndexLink(event, false);
        });
        this.#body.addEventListener('click', (event) => {
            this.#followBodyLink(event);
        });
        this.#search.addEventListener('input', () => {
            this.#visibleLimit = PAGE_SIZE;
            this.draw();
        });
        this.#more.addEventListener('click', () => {
            this.#visibleLimit += PAGE_SIZE;
            this.draw();
        });
        this.#win.addEventListener('popstate', () => {
            void this.restore(false);
        });
    }

    async start(): Promise<void> {
        let index: LibraryIndex;
        try {
            index = asIndex(await readLibraryFile(INDEX_URL));
        } catch (error) {
            announce(this.#count, error instanceof Error ? error.message : MESSAGES.unreadable, 'failure');
            return;
        }
        this.#collections = index.collections;
        this.#entries = new Map(index.documents.map((entry) => [entry.id, entry]));
        const totals = index.totals;
        const number = new Intl.NumberFormat();
        const write = (id: string, text: string): void => {
            byId(this.#doc, id).textContent = text;
        };
        write('total-documents', number.format(totals.documents));
        write('total-words', number.format(totals.words));
        write('total-areas', number.format(totals.areas));
        write('total-processed', number.format(totals.processed));
        write('total-concepts', number.format(totals.concepts));
        write('processed-coverage', coverage(totals.processedWords, totals.words));
        write('concept-coverage', coverage(totals.conceptWords, totals.words));
        await this.restore(false);
        // A page just opened has nothing focused, which a screen reader reads as nothing: it starts on the title of
        // what it shows, unless the user has already moved elsewhere.
        const active = this.#doc.activeElement;
        if (active === null || active === this.#doc.body) this.#title.focus({ preventScroll: true });
    }

    /** Brings the page in line with its address. */
    async restore(moveFocus: boolean): Promise<void> {
        const location = this.#win.location;
        const request = requestFromAddress(location.search, location.hash);
        if (request.replaceWith !== undefined) this.#win.history.replaceState(null, '', request.replaceWith);

        const tab = readerTab(request.doc);
        let active: string | null;
        if (tab) active = null;
        else if (this.#entries.has(request.doc)) active = this.#entries.get(request.doc)?.collection ?? null;
        else if (this.#collections.some((collection) => collection.id === request.collection)) {
            active = request.collection;
        } else active = this.#collections[0]?.id ?? null;

        const target = request.doc || (active !== null ? this.#firstOf(active) : '');
        const wasTab = readerTab(this.#selected) !== undefined;
        if (target !== this.#selected && (wasTab || readerTab(target) !== undefined)) this.#search.value = '';
        if (active !== this.#activeCollection || target !== this.#selected) this.#visibleLimit = PAGE_SIZE;
        this.#activeCollection = active;

        const shown = this.show(target, moveFocus);
        this.draw();
        await shown;
    }

    #firstOf(collection: string): string {
        for (const entry of this.#entries.values()) if (entry.collection === collection) return entry.id;
        return '';
    }

    /** Shows one document in the reading pane; a newer call cancels an older one still reading. */
    async show(id: string, moveFocus: boolean): Promise<void> {
        if (id !== '' && id === this.#selected && this.#body.childNodes.length > 0) {
            this.#scrollToAnchor(moveFocus);
            return;
        }
        this.#selected = id;
        this.#readerEntries = [];
        this.#pending?.abort();
        this.#pending = null;
        this.#stamp.hidden = true;
        this.#status.textContent = '';
        this.#body.replaceChildren();
        if (id === '') {
            this.#title.textContent = MESSAGES.noSelection;
            return;
        }
        const tab = readerTab(id);
        this.#title.textContent = tab?.title ?? this.#entries.get(id)?.title ?? MESSAGES.untitled;
        this.#status.textContent = MESSAGES.reading;
        const request = new AbortController();
        this.#pending = request;
        try {
            const file = asDocumentFile(
                await readLibraryFile(`/library/${encodeURIComponent(id)}.json`, request.signal),
            );
            if (request.signal.aborted) return;
            if (file.id !== id) throw new Error(MESSAGES.otherSource);
            this.#pending = null;
            this.#title.textContent = file.title;
            if (file.stamp) {
                stampSymbol(file.stamp.current, file.stamp.date, this.#stamp);
                this.#stamp.hidden = false;
            }
            this.#status.textContent = '';
            // The body was rendered when the library was packaged; no outside text reaches it.
            this.#body.innerHTML = file.html;
            nestHeadings(this.#body, file.title);
            const tasks = buildTaskIndex(this.#body);
            if (tab) {
                this.#readerEntries = tab.id === 'tasks' ? tasks : buildNoteIndex(this.#body, tab.id);
                this.draw();
            }
            if (moveFocus) this.#title.focus({ preventScroll: true });
            if (this.#win.location.hash !== '') this.#scrollToAnchor(moveFocus);
            else if (moveFocus && this.#win.innerWidth <= NARROW_VIEWPORT) this.#title.scrollIntoView();
        } catch (error) {
            if (error instanceof Cancelled || request.signal.aborted) return;
            this.#pending = null;
            this.#status.textContent = error instanceof Error ? error.message : MESSAGES.unreadable;
            if (tab) this.draw();
        }
    }

    #scrollToAnchor(moveFocus: boolean): void {
        let id: string;
        try {
            id = decodeURIComponent(this.#win.location.hash.slice(1));
        } catch {
            return;
        }
        if (id === '') return;
        const target = [...this.#body.querySelectorAll('[id]')].find((element) => element.id === id);
        if (!(target instanceof HTMLElement)) return;
        if (moveFocus && target.hasAttribute('tabindex')) target.focus({ preventScroll: true });
        target.scrollIntoView();
    }

    /** Redraws the rail and the index from the page state. */
    draw(): void {
        this.#drawRail();
        const tab = readerTab(this.#selected);
        const kind = tab ? tab.title.toLowerCase().slice(0, -1) : 'document';
        const plural = `${kind}s`;
        this.#indexSection.setAttribute('aria-label', tab ? tab.title : 'Documents');
        this.#searchLabel.textContent = `Find a ${kind}`;
        this.#search.placeholder = tab ? `Search ${kind} titles` : 'Search titles and paths';
        this.#more.textContent = `Show more ${plural}`;

        const needle = this.#search.value.trim().toLowerCase();
        const documents = [...this.#entries.values()];
        const candidates: IndexEntry[] = tab
            ? this.#readerEntries
            : (needle === ''
                  ? documents.filter((entry) => entry.collection === this.#activeCollection)
                  : documents
              ).map((entry) => ({
                  title: entry.title,
                  href: documentAddress(entry.id),
                  stamp: entry.stamp,
                  path: entry.path,
                  documentId: entry.id,
              }));
        const matches = candidates.filter(
            (entry) => entry.title.toLowerCase().includes(needle) || (entry.path ?? '').toLowerCase().includes(needle),
        );
        const visible = matches.slice(0, this.#visibleLimit);
        const here = this.#win.location.pathname + this.#win.location.search + this.#win.location.hash;
        this.#list.replaceChildren(
            ...visible.map((entry) => {
                const link = el('a', { attrs: { href: entry.href } }, el('span', { text: entry.title }));
                if (entry.documentId !== undefined && entry.documentId === this.#selected) {
                    link.setAttribute('aria-current', 'page');
                } else if (entry.href === here) link.setAttribute('aria-current', 'location');
                if (entry.stamp) link.append(' ', stampSymbol(entry.stamp.current, entry.stamp.date));
                if (entry.path) link.append(el('small', { text: entry.path }));
                return el('li', {}, link);
            }),
        );
        const readingStatus = tab ? this.#status.textContent : '';
        const count =
            matches.length > 0
                ? `${String(visible.length)} of ${String(matches.length)} ${plural}`
                : readingStatus || `No matching ${plural}.`;
        // Read out when the search changes it, not on every redraw.
        if (this.#count.textContent !== count) announce(this.#count, count);
        this.#more.hidden = matches.length <= this.#visibleLimit;
    }

    #drawRail(): void {
        const tabs = (['concepts', 'lessons', 'tasks'] as const).map((id) => {
            const link = el('a', {
                className: 'docs-library-tab',
                attrs: { href: documentAddress(id) },
                text: readerTab(id)?.title ?? id,
            });
            if (id === this.#selected) link.setAttribute('aria-current', 'page');
            return link;
        });
        const documents = [...this.#entries.values()];
        const collections = this.#collections.map((collection) => {
            const link = el('a', {
                attrs: { href: collectionAddress(collection.id), 'data-collection': collection.id },
                text: collection.title,
            });
            if (collection.id === this.#activeCollection) link.setAttribute('aria-current', 'page');
            if (collectionIsCurrent(collection.id, documents)) link.append(' ', stampSymbol(true));
            return link;
        });
        this.#rail.replaceChildren(...tabs, ...collections);
    }

    #navigate(address: string): void {
        this.#win.history.pushState(null, '', address);
        void this.restore(true);
    }

    #followIndexLink(event: MouseEvent, inRail: boolean): void {
        const link = event.target instanceof Element ? event.target.closest('a') : null;
        if (!link || !plainClick(event)) return;
        event.preventDefault();
        if (inRail && link.hasAttribute('data-collection')) this.#search.value = '';
        this.#navigate(link.getAttribute('href') ?? '');
    }

    #followBodyLink(event: MouseEvent): void {
        const link = event.target instanceof Element ? event.target.closest('a') : null;
        if (!link || !plainClick(event)) return;
        const href = link.getAttribute('href') ?? '';
        const location = this.#win.location;
        if (href.startsWith('#')) {
            event.preventDefault();
            this.#navigate(location.pathname + location.search + href);
            return;
        }
        const url = new URL(href, location.href);
        if (url.origin === location.origin && url.pathname === '/docs.html' && url.searchParams.has('doc')) {
            event.preventDefault();
            this.#navigate(url.pathname + url.search + url.hash);
        }
    }
}
