import pageHtml from '../../index.html?raw';

/** The packaged page as the browser would parse it. */
export function parsePage(): Document {
    return new DOMParser().parseFromString(pageHtml, 'text/html');
}

/** Replaces the test document with a fresh copy of the packaged page (its script tag never runs here). */
export function loadPage(): void {
    const page = document.importNode(parsePage().documentElement, true);
    document.replaceChild(page, document.documentElement);
}
