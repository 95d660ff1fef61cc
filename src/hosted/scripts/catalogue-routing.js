// Catalogue routing for the Lumetras page of the workspace window: the page's catalogue and its live feed are read
// from the service's "/native/" interface, the one the application's own service client uses.
// Injected at document start, before the page's own scripts.
(() => {
    "use strict";
    // The application replaces the placeholder with the JSON-encoded service origin before injecting.
    const SERVICE_ORIGIN = "__LUMETRA_SERVICE_ORIGIN__";

    const CATALOGUE = "/api/view/lumetras";
    const NATIVE_CATALOGUE = "/native/api/view/lumetras";
    const FEED = "/api/app-events";
    const NATIVE_FEED = "/native/api/app-events";

    function isServicePage() {
        if (window.top !== window) {
            return false;
        }
        // Normalised, so a default port or a trailing slash in the setting still matches.
        const origin = new URL(SERVICE_ORIGIN).origin;
        return origin !== "null" && window.location.origin === origin;
    }

    /** @param {unknown[]} args */
    function isCatalogueRead(args) {
        if (args[0] !== CATALOGUE) {
            return false;
        }
        const options = /** @type {{ method?: unknown } | null | undefined} */ (args[1]);
        const method = options === undefined || options === null ? undefined : options.method;
        return method === undefined || String(method).toUpperCase() === "GET";
    }

    function routeFetch() {
        // eslint-disable-next-line @typescript-eslint/unbound-method -- applied to the receiver ours is called on
        const pageFetch = window.fetch;
        if (typeof pageFetch !== "function") {
            return;
        }
        /** @this {unknown} @param {Parameters<typeof pageFetch>} args */
        window.fetch = function fetch(...args) {
            try {
                if (isCatalogueRead(args)) {
                    args[0] = NATIVE_CATALOGUE;
                }
            } catch {
                // An options object that cannot be read is left for fetch itself to reject.
            }
            return Reflect.apply(pageFetch, this, args);
        };
    }

    /** @param {typeof EventSource} Base */
    function routedEventSource(Base) {
        return class extends Base {
            /** @param {ConstructorParameters<typeof EventSource>} args */
            constructor(...args) {
                if (args.length > 0 && args[0] === FEED) {
                    args[0] = NATIVE_FEED;
                }
                super(...args);
            }
        };
    }

    // The page publishes its event-source constructor here before it opens the feed; the first assignment
    // turns the property into an ordinary one holding the routed constructor.
    function routeEvents() {
        Object.defineProperty(window, "LumetraEvents", {
            configurable: true,
            /** @param {unknown} value */
            set(value) {
                let routed = value;
                try {
                    routed = routedEventSource(/** @type {typeof EventSource} */ (value));
                } catch {
                    // Not a constructor: kept as given, so the page fails as it would without us.
                }
                try {
                    Object.defineProperty(window, "LumetraEvents", {
                        configurable: true,
                        writable: true,
                        value: routed,
                    });
                } catch {
                    // The page keeps working without the live feed being routed.
                }
            },
        });
    }

    try {
        if (!isServicePage() || window.location.pathname !== "/lumetras") {
            return;
        }
        routeFetch();
        routeEvents();
    } catch {
        // Never disturb the page.
    }
})();
