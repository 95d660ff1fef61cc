// What the end-to-end tests ask of a window's page, by name. The test driver compiles this file in and runs
// `return await lumetraTest.call(name, args)` after it in the page (see tests/e2e/desktop_app.h, Page), so every
// DOM query of the tests lives here once. The finders match what a user sees: a button by its text (a card by its
// bold label), a form control by its accessible or visible label.
/* exported lumetraTest */
'use strict';
const lumetraTest = (() => {
    /** @typedef {HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement} Control */

    // Each call runs this script afresh, so what must outlast a call is kept on the page's own objects.
    const mark = Symbol.for('lumetra-test-mark');

    /** @param {string} selector */
    const one = (selector) => document.querySelector(selector);

    /**
     * The visible button with this text or this bold label.
     * @param {string} text
     * @returns {HTMLButtonElement | undefined}
     */
    const button = (text) =>
        [...document.querySelectorAll('button')].find(
            (b) =>
                !b.closest('[hidden]') && (b.textContent === text || b.querySelector('strong')?.textContent === text),
        );

    /**
     * The form control with this accessible label, or inside the label that reads so.
     * @param {string} name
     * @returns {Control | null}
     */
    const control = (name) =>
        /** @type {Control | null} */ (
            document.querySelector(`[aria-label="${name}"]`) ??
                [...document.querySelectorAll('label')]
                    .find((l) => l.firstChild?.textContent === name)
                    ?.querySelector('input, textarea, select') ??
                null
        );

    /**
     * The overview's card of the execution with this title.
     * @param {string} title
     */
    const card = (title) =>
        [...document.querySelectorAll('#collection button')].find(
            (b) => b.querySelector('strong')?.textContent === title,
        );

    /**
     * Sets the control's value as typing would: the page hears input and change.
     * @param {Control | null} field
     * @param {string} value
     */
    const type = (field, value) => {
        if (!field) {
            return false;
        }
        field.value = value;
        field.dispatchEvent(new Event('input', { bubbles: true }));
        field.dispatchEvent(new Event('change', { bubbles: true }));
        return true;
    };

    /** @param {Element | null | undefined} element */
    const press = (element) => {
        if (!(element instanceof HTMLElement) || (element instanceof HTMLButtonElement && element.disabled)) {
            return false;
        }
        element.click();
        return true;
    };

    const helpers = {
        button,
        control,
        card,

        // Where the page is and whether it has loaded.

        // The local window's page, signed in, with nothing on the status line.
        signedIn: () => {
            const disconnect = document.getElementById('disconnect');
            return disconnect !== null && !disconnect.hidden && document.getElementById('status')?.textContent === '';
        },
        // The packaged page itself has loaded (not the blank document every new view starts with).
        packagedPageLoaded: () => location.protocol === 'lumetra:' && document.readyState === 'complete',
        /**
         * Loaded at this path, or at this whole address when it names its scheme.
         * @param {string} address
         */
        loadedAt: (address) =>
            (address.includes('://') ? location.href : location.pathname) === address &&
            document.readyState === 'complete',
        // Loaded at an address that ends so.
        /** @param {string} tail */
        loadedAtEnd: (tail) => location.href.endsWith(tail) && document.readyState === 'complete',
        loaded: () => document.readyState === 'complete',
        // When the page began and when its document had arrived, on the clock all pages share.
        pageTimes: () => {
            const navigation = /** @type {PerformanceNavigationTiming | undefined} */ (
                performance.getEntriesByType('navigation')[0]
            );
            return {
                began: performance.timeOrigin,
                arrived: navigation ? performance.timeOrigin + navigation.responseEnd : null,
            };
        },
        // The hosted catalogue, signed in, with its cards drawn.
        catalogueShown: () => location.pathname === '/lumetras' && document.querySelectorAll('article.job').length > 0,
        /** @param {"href" | "protocol" | "pathname" | "search" | "hash"} part */
        location: (part) => location[part],
        /** @param {string} address */
        go: (address) => {
            location.href = address;
            return true;
        },

        // What the page shows.

        /** @param {string} selector */
        text: (selector) => one(selector)?.textContent ?? null,
        /** @param {string} selector */
        texts: (selector) => [...document.querySelectorAll(selector)].map((e) => e.textContent),
        // The values of the form controls the selector matches.
        /** @param {string} selector */
        values: (selector) =>
            [...document.querySelectorAll(selector)].map((e) =>
                e instanceof HTMLInputElement || e instanceof HTMLTextAreaElement || e instanceof HTMLSelectElement
                    ? e.value
                    : null,
            ),
        /** @param {string} selector */
        count: (selector) => document.querySelectorAll(selector).length,
        /** @param {string} selector */
        exists: (selector) => one(selector) !== null,
        /** @param {string} selector */
        hidden: (selector) => {
            const element = one(selector);
            return element instanceof HTMLElement ? element.hidden : null;
        },
        /**
         * @param {string} selector
         * @param {string} name
         */
        attribute: (selector, name) => one(selector)?.getAttribute(name) ?? null,
        // The attribute of every element the selector matches.
        /**
         * @param {string} selector
         * @param {string} name
         */
        attributes: (selector, name) => [...document.querySelectorAll(selector)].map((e) => e.getAttribute(name)),
        // The text of the element just before the one the selector matches.
        /** @param {string} selector */
        previousText: (selector) => one(selector)?.previousElementSibling?.textContent ?? null,
        /**
         * @param {string} selector
         * @param {string} part
         */
        textIncludes: (selector, part) => one(selector)?.textContent.includes(part) === true,
        /**
         * @param {string} selector
         * @param {string} start
         */
        textStartsWith: (selector, start) => one(selector)?.textContent.startsWith(start) === true,
        /**
         * @param {string} selector
         * @param {string} end
         */
        textEndsWith: (selector, end) => one(selector)?.textContent.endsWith(end) === true,
        // Whether any element the selector matches reads exactly so.
        /**
         * @param {string} selector
         * @param {string} text
         */
        hasText: (selector, text) => [...document.querySelectorAll(selector)].some((e) => e.textContent === text),
        // Where the link with this text leads, as the page wrote it.
        /** @param {string} text */
        linkTarget: (text) =>
            [...document.querySelectorAll('a')].find((a) => a.textContent === text)?.getAttribute('href') ?? null,
        /** @param {string} part */
        bodyIncludes: (part) => document.body.textContent.includes(part),
        /** @param {string} text */
        hasButton: (text) => button(text) !== undefined,
        // What the line under the button with this text says of its action; null when it has none.
        /** @param {string} text */
        resultBeside: (text) => button(text)?.parentElement?.querySelector('.action-result')?.textContent ?? null,
        // The shown elements that reach past the window's right edge (outside any box that scrolls or clips
        // them), each as its tag, class and right edge; and whether the page itself scrolls sideways.
        widerThanWindow: () => {
            const limit = document.documentElement.clientWidth + 0.5;
            /** @param {Element} element */
            const clippedInside = (element) => {
                for (let box = element.parentElement; box && box !== document.body; box = box.parentElement) {
                    if (getComputedStyle(box).overflowX !== 'visible') {
                        return box.getBoundingClientRect().right <= limit;
                    }
                }
                return false;
            };
            const wide = [...document.querySelectorAll('body *')]
                .filter((element) => {
                    const box = element.getBoundingClientRect();
                    return box.width > 0 && box.right > limit && !clippedInside(element);
                })
                .map((element) => {
                    const right = Math.round(element.getBoundingClientRect().right);
                    return `${element.tagName.toLowerCase()}.${element.className} ${String(right)}`;
                });
            return { pageScrolls: document.documentElement.scrollWidth > limit, wide: wide.slice(0, 10) };
        },
        // The tags of the elements under the selector, in order, each once.
        /** @param {string} selector */
        tagsUnder: (selector) => [...new Set([...document.querySelectorAll(`${selector} *`)].map((e) => e.tagName))],
        // Whether the button is enabled; null when there is none.
        /** @param {string} text */
        buttonEnabled: (text) => {
            const found = button(text);
            return found ? !found.disabled : null;
        },
        /** @param {string} title */
        hasCard: (title) => card(title) !== undefined,
        /** @param {string} name */
        hasControl: (name) => control(name) !== null,
        /** @param {string} name */
        value: (name) => control(name)?.value ?? null,
        // Whether the control is enabled; null when there is none.
        /** @param {string} name */
        controlEnabled: (name) => {
            const field = control(name);
            return field ? !field.disabled : null;
        },
        /** @param {string} name */
        options: (name) => {
            const field = control(name);
            return field instanceof HTMLSelectElement ? [...field.options].map((o) => o.textContent) : null;
        },
        /** @param {string} name */
        hasOptions: (name) => {
            const field = control(name);
            return field instanceof HTMLSelectElement && field.options.length > 0;
        },
        // An image as the page shows it: its text, address, natural width, and for a data address the size of
        // what it holds.
        /** @param {string} selector */
        image: (selector) => {
            const image = one(selector);
            if (!(image instanceof HTMLImageElement)) {
                return null;
            }
            const data = /^data:[^,]*;base64,/.exec(image.src);
            return {
                alt: image.alt,
                source: image.src,
                width: image.naturalWidth,
                size: data ? atob(image.src.slice(data[0].length)).length : null,
            };
        },
        /** @param {string} selector */
        imageLoaded: (selector) => {
            const image = one(selector);
            return image instanceof HTMLImageElement && image.complete;
        },
        // The control as the user left it: its value, whether it is the one markControl marked (not redrawn since),
        // whether it has the focus, and its selection.
        /** @param {string} name */
        controlState: (name) => {
            const field = control(name);
            if (!(field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement)) {
                return null;
            }
            return {
                value: field.value,
                marked: Reflect.get(field, mark) === true,
                focused: document.activeElement === field,
                selection: [field.selectionStart, field.selectionEnd],
            };
        },
        /** @param {string} key */
        stored: (key) => localStorage.getItem(key),
        /** @param {string} prefix */
        storedCount: (prefix) => Object.keys(localStorage).filter((k) => k.startsWith(prefix)).length,

        // What a user does. Each answers false when what it would act on is not there (or is disabled).

        // Presses the enabled button with this text (or the card with this label).
        /** @param {string} text */
        press: (text) => press(button(text)),
        /** @param {string} selector */
        click: (selector) => press(one(selector)),
        /** @param {string} title */
        openCard: (title) => press(card(title)),
        /**
         * @param {string} name
         * @param {string} value
         */
        fill: (name, value) => type(control(name), value),
        // Enter in the control, as a keyboard delivers it.
        /** @param {string} name */
        pressEnter: (name) => {
            const field = control(name);
            if (!field) {
                return false;
            }
            field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
            return true;
        },
        // Sets what the element reads, as the page itself would; for a test that must tell a new text from an old.
        /**
         * @param {string} selector
         * @param {string} text
         */
        setText: (selector, text) => {
            const element = one(selector);
            if (!element) {
                return false;
            }
            element.textContent = text;
            return true;
        },
        // Types into the control (the page hears input, as from a keyboard), keeps the focus there and selects
        // from `start` to `end`.
        /**
         * @param {string} name
         * @param {string} value
         * @param {number} start
         * @param {number} end
         */
        typeAndSelect: (name, value, start, end) => {
            const field = control(name);
            if (!(field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement)) {
                return false;
            }
            field.value = value;
            field.dispatchEvent(new Event('input', { bubbles: true }));
            field.focus();
            field.setSelectionRange(start, end);
            return true;
        },
        // Marks the control, so that controlState tells it from a control drawn again in its place.
        /** @param {string} name */
        markControl: (name) => {
            const field = control(name);
            if (!field) {
                return false;
            }
            Reflect.set(field, mark, true);
            return true;
        },
        /** @param {string} selector */
        scrollToTop: (selector) => {
            const element = one(selector);
            if (!element) {
                return false;
            }
            element.scrollTop = 0;
            return true;
        },
        // Follows a link to this address that asks for a new window, as a page's own link would.
        /** @param {string} address */
        openInNewWindow: (address) => {
            const link = document.createElement('a');
            link.href = address;
            link.target = '_blank';
            document.body.append(link);
            link.click();
            return true;
        },
        /** @param {string} selector */
        scrollTo: (selector) => {
            const element = one(selector);
            element?.scrollIntoView();
            return element !== null;
        },
        // A command through the local window's bridge: its answer as JSON text, or "error: " and its message.
        /**
         * @param {string} command
         * @param {unknown} args
         */
        invoke: async (command, args = {}) => {
            const bridge =
                /** @type {{ call(command: string, args: unknown): Promise<{ ok?: unknown, error?: unknown }> }} */ (
                    window.lumetraBridge
                );
            try {
                const answer = await bridge.call(command, args);
                return Object.hasOwn(answer, 'error') ? `error: ${String(answer.error)}` : JSON.stringify(answer.ok);
            } catch (error) {
                return `error: ${String(error)}`;
            }
        },
    };

    return {
        ...helpers,
        /**
         * Runs the helper of this name with these arguments.
         * @param {string} name
         * @param {unknown[]} args
         */
        call: (name, args) => {
            const helper = /** @type {Record<string, ((...values: unknown[]) => unknown) | undefined>} */ (
                /** @type {unknown} */ (helpers)
            )[name];
            if (!helper) {
                throw new Error(`no page helper named ${name}`);
            }
            return helper(...args);
        },
    };
})();
