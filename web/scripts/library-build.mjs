// Builds the library data from the Markdown sources in library/: one JSON file per document (its
// body rendered to HTML here, once, so the page never renders anything) and the index with totals.
//
// library.json names the collections in rail order, the listed documents in index order, and the
// unlisted reader documents. Each source starts with front matter: `title`, `collection`, optional
// `derived: true`, optional `stamp: YYYY-MM-DD current|changed`, and `areas` (comma-separated topics).
//
// Totals, over the listed documents:
// - words: in each source after its front matter, with URLs removed (link targets, <…> autolinks,
//   bare scheme://… runs) and HTML tags removed, the whitespace-separated runs that hold at least one
//   letter or digit. Code blocks count.
// - areas: the number of distinct `areas` topics.
// - processed / processedWords: the documents whose stamp is current, and their words.
// - concepts / conceptWords: the titled entries of the concepts document (top-level list items or
//   paragraphs opening with a bold title that ends in a full stop), and that document's words.
import { marked } from 'marked';
import { listOf, required, splitFrontMatter } from './sources.mjs';

const URLS = [/\]\([^)\s]*(?:\s+"[^"]*")?\)/g, /<[a-z][a-z0-9+.-]*:[^>\s]*>/gi, /\b[a-z][a-z0-9+.-]*:\/\/\S+/gi];
const TAGS = /<\/?[a-z][^>]*>/gi;
const STAMP = /^(\d{4}-\d{2}-\d{2})\s+(current|changed)$/;
const NOTE_TITLE = /^(?:(?:[-*+]|\d+[.)])\s+)?\*\*([^*]+?)\*\*/;

export function countWords(markdown) {
    let text = markdown;
    for (const pattern of URLS) text = text.replace(pattern, (match) => (match.startsWith(']') ? ']' : ' '));
    text = text.replace(TAGS, ' ');
    return text.split(/\s+/).filter((token) => /[\p{L}\p{N}]/u.test(token)).length;
}

/** Titled notes: bold openings of top-level list items or paragraphs whose title ends with a full stop. */
export function countNotes(markdown) {
    let count = 0;
    let previousBlank = true;
    let inFence = false;
    for (const line of markdown.split('\n')) {
        if (/^(```|~~~)/.test(line)) inFence = !inFence;
        const item = /^(?:[-*+]|\d+[.)])\s/.test(line);
        if (!inFence && (item || previousBlank)) {
            const title = NOTE_TITLE.exec(line)?.[1].trim();
            if (title?.endsWith('.') && title.slice(0, -1).trim() !== '') count += 1;
        }
        previousBlank = line.trim() === '';
    }
    return count;
}

function stampOf(value, path) {
    if (value === undefined || value === '') return null;
    const match = STAMP.exec(value);
    if (!match) throw new Error(`${path}: stamp must read "YYYY-MM-DD current" or "YYYY-MM-DD changed"`);
    return { date: match[1], current: match[2] === 'current' };
}

export function renderMarkdown(markdown) {
    return marked.parse(markdown, { async: false, gfm: true });
}

/**
 * config: the parsed library.json; sources: { path, bytes } for every document, named "library/" + id + ".md".
 * Returns the index and the document files by id.
 */
export function buildLibrary(config, sources) {
    const byId = new Map();
    for (const source of sources) {
        const id = /^library\/([a-z0-9-]+)\.md$/.exec(source.path)?.[1];
        if (!id) throw new Error(`${source.path}: not a library source`);
        const { meta, body } = splitFrontMatter(new TextDecoder().decode(source.bytes), source.path);
        const collection = required(meta, 'collection', source.path);
        if (!config.collections.some((entry) => entry.id === collection)) {
            throw new Error(`${source.path}: unknown collection ${collection}`);
        }
        byId.set(id, {
            id,
            path: source.path,
            title: required(meta, 'title', source.path),
            collection,
            stamp: stampOf(meta.stamp, source.path),
            derived: meta.derived === 'true',
            areas: listOf(meta.areas),
            body,
        });
    }
    const pick = (id) => {
        const document = byId.get(id);
        if (!document) throw new Error(`library.json names ${id}, which has no source`);
        return document;
    };
    const listed = config.documents.map(pick);
    const all = [...listed, ...config.unlisted.map(pick)];
    if (all.length !== byId.size) throw new Error('every library source must be listed or unlisted in library.json');

    const words = (document) => countWords(document.body);
    const processed = listed.filter((document) => document.stamp?.current === true);
    const concepts = listed.find((document) => document.id === 'concepts');
    const index = {
        collections: config.collections.map(({ id, title }) => ({ id, title })),
        documents: listed.map((document) => ({
            id: document.id,
            title: document.title,
            collection: document.collection,
            stamp: document.stamp,
            path: document.path,
            ...(document.derived ? { derived: true } : {}),
        })),
        totals: {
            documents: listed.length,
            words: listed.reduce((sum, document) => sum + words(document), 0),
            areas: new Set(listed.flatMap((document) => document.areas)).size,
            processed: processed.length,
            processedWords: processed.reduce((sum, document) => sum + words(document), 0),
            concepts: concepts ? countNotes(concepts.body) : 0,
            conceptWords: concepts ? words(concepts) : 0,
        },
    };
    const files = new Map(
        all.map((document) => [
            document.id,
            {
                id: document.id,
                title: document.title,
                collection: document.collection,
                stamp: document.stamp,
                html: renderMarkdown(document.body),
            },
        ]),
    );
    return { index, files };
}
