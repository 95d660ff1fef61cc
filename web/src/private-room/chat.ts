// The one place where message text becomes markup: Markdown from the crew, sanitised to a small set of elements.

import DOMPurify from 'dompurify';
import { Marked } from 'marked';

import { el } from '../dom';

const ALLOWED_TAGS = [
    'p',
    'br',
    'em',
    'strong',
    'del',
    'h1',
    'h2',
    'h3',
    'h4',
    'h5',
    'h6',
    'ul',
    'ol',
    'li',
    'blockquote',
    'pre',
    'code',
    'hr',
    'table',
    'thead',
    'tbody',
    'tr',
    'th',
    'td',
    'a',
];
const ALLOWED_ATTR = ['href', 'title', 'start'];
const WEB_LINK = /^https?:\/\//i;
const LINK_REL = 'noopener noreferrer';

// A private instance, so options another module sets on the shared one never reach chat messages.
const markdown = new Marked();

/** Markdown converted and sanitised; throws when either step fails. */
export function renderMarkdown(text: string): DocumentFragment {
    const html = markdown.parse(text, { async: false });
    const fragment = DOMPurify.sanitize(html, {
        ALLOWED_TAGS,
        ALLOWED_ATTR,
        ALLOW_DATA_ATTR: false,
        ALLOW_ARIA_ATTR: false,
        ALLOWED_URI_REGEXP: WEB_LINK,
        // Every attribute not marked URI-safe must pass the link pattern, which a list's start number never does.
        ADD_URI_SAFE_ATTR: ['start'],
        RETURN_DOM_FRAGMENT: true,
    });
    if (fragment === null) throw new Error('The message could not be sanitised');
    for (const link of fragment.querySelectorAll('a[href]')) {
        link.setAttribute('target', '_blank');
        link.setAttribute('rel', LINK_REL);
    }
    return fragment;
}

type LinkOpener = (url: string, link: HTMLAnchorElement) => void;
const linkOpeners = new WeakMap<HTMLElement, LinkOpener>();

/**
 * Links in the messages under `root` go to `open` (the system browser) and never navigate or open a window of
 * this page. Called again for the same root, only the opener changes.
 */
export function openLinksWith(root: HTMLElement, open: LinkOpener): void {
    const known = linkOpeners.has(root);
    linkOpeners.set(root, open);
    if (known) return;
    const follow = (event: MouseEvent): void => {
        // A right click leaves the context menu to the user.
        if (event.type === 'auxclick' && event.button !== 1) return;
        const link = event.target instanceof Element ? event.target.closest('.shared-chat-words a') : null;
        if (!(link instanceof HTMLAnchorElement) || !root.contains(link)) return;
        event.preventDefault();
        const url = link.getAttribute('href') ?? '';
        if (WEB_LINK.test(url)) linkOpeners.get(root)?.(url, link);
    };
    root.addEventListener('click', follow);
    root.addEventListener('auxclick', follow);
}

function plainBody(text: string): HTMLElement {
    return el('div', { className: 'shared-chat-words shared-chat-plain', text });
}

/** The body of a message: the user's own words as typed, anything else as sanitised Markdown. */
export function chatBody(text: string, mine: boolean): HTMLElement {
    if (mine) return plainBody(text);
    try {
        return el('div', { className: 'shared-chat-words' }, renderMarkdown(text));
    } catch {
        return plainBody(text);
    }
}

/** One message block: an optional bold label above its body. */
export function chatMessage(label: string | undefined, text: string, mine: boolean): HTMLElement {
    const block = el('div', { className: mine ? 'shared-chat-message mine' : 'shared-chat-message' });
    if (label !== undefined) block.append(el('strong', { className: 'shared-chat-label', text: label }));
    block.append(chatBody(text, mine));
    return block;
}
