// Checks the three page scripts of the workspace window in headless Chromium against the development service's
// hosted pages: the scripts are injected at document start, in order, as the application does, with the placeholder
// replaced by the service origin. The end-to-end tier sees them on the service's own pages in the real window; this
// drives each rule through its edge cases there is no page for: fetch calls the catalogue routing must leave alone,
// the routed feed constructor, nested and missing app bars, a sign-in page whose Google link is not the exact one,
// and the same pages on another origin or in a frame.
//
// Run from the work tree (needs python3, openssl and Chromium; CHROMIUM overrides /usr/bin/chromium):
//     node --experimental-websocket tests/page_scripts/check-in-chromium.mjs
// Prints one line per failed check and exits non-zero when any check fails.

import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const SCRIPT_DIR = path.join(ROOT, "src/hosted/scripts");
const SCRIPTS = ["catalogue-routing.js", "workspace-links.js", "sign-in-page.js"];
const PLACEHOLDER = '"__LUMETRA_SERVICE_ORIGIN__"';
const TOKEN = "dev-session-token";
const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";

// Recorded at document start after the page scripts, before the page's own: what the page's scripts will find.
const PROBE = `(() => {
    const d = Object.getOwnPropertyDescriptor(window, "LumetraEvents");
    window.__probe = {
        events: d ? { get: typeof d.get, set: typeof d.set, configurable: d.configurable, value: "value" in d } : null,
        nativeFetch: Function.prototype.toString.call(window.fetch).includes("[native code]"),
    };
})();`;

const failures = [];
let checks = 0;

function check(name, ok, detail) {
    checks += 1;
    if (!ok) {
        failures.push(name);
        console.log("FAIL " + name + (detail === undefined ? "" : ": " + JSON.stringify(detail)));
    }
}

function same(name, actual, expected) {
    const ok = JSON.stringify(actual) === JSON.stringify(expected);
    check(name, ok, ok ? undefined : { actual, expected });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(what, probe, timeoutMs = 10000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
        const value = await probe();
        if (value) {
            return value;
        }
        if (Date.now() > deadline) {
            throw new Error("timed out waiting for " + what);
        }
        await sleep(100);
    }
}

// --- development service -------------------------------------------------------------------------------------------

function startService(work) {
    const certs = path.join(work, "certs");
    execFileSync(path.join(ROOT, "devservice/make-certs"), [certs]);
    const child = spawn(
        "python3",
        [
            path.join(ROOT, "devservice/lumetra-devservice"),
            "--cert", path.join(certs, "server.pem"),
            "--key", path.join(certs, "server.key"),
            "--port", "0",
            "--business-port", "0",
        ],
        { stdio: ["ignore", "pipe", "inherit"] },
    );
    const ca = fs.readFileSync(path.join(certs, "ca.pem"));
    return new Promise((resolve, reject) => {
        let text = "";
        child.on("exit", (code) => reject(new Error("development service exited with " + code)));
        child.stdout.on("data", (chunk) => {
            text += chunk;
            const service = /on https:\/\/localhost:(\d+)/.exec(text);
            const business = /on http:\/\/127\.0\.0\.1:(\d+)\/business/.exec(text);
            if (service && business) {
                resolve({ child, ca, port: Number(service[1]), businessPort: Number(business[1]) });
            }
        });
    });
}

function control(service, method, route, body) {
    return new Promise((resolve, reject) => {
        const request = https.request(
            { host: "localhost", port: service.port, path: route, method, ca: service.ca },
            (reply) => {
                let text = "";
                reply.setEncoding("utf8");
                reply.on("data", (chunk) => (text += chunk));
                reply.on("end", () => {
                    if (reply.statusCode !== 200) {
                        reject(new Error(method + " " + route + " answered " + reply.statusCode + ": " + text));
                    } else {
                        resolve(JSON.parse(text));
                    }
                });
            },
        );
        request.on("error", reject);
        if (body !== undefined) {
            request.setHeader("Content-Type", "application/json");
            request.write(JSON.stringify(body));
        }
        request.end();
    });
}

// Pages served by the service's fault table: any markup, on any path, on both listeners.
function fixture(route, body) {
    return { path: route, headers: { "Content-Type": "text/html; charset=utf-8" }, body };
}

// --- Chromium over the DevTools protocol ---------------------------------------------------------------------------

async function startChromium(work) {
    const profile = path.join(work, "profile");
    const child = spawn(
        CHROMIUM,
        [
            "--headless",
            "--no-sandbox",
            "--disable-gpu",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--no-first-run",
            "--ignore-certificate-errors",
            "--remote-debugging-port=0",
            "--user-data-dir=" + profile,
            "about:blank",
        ],
        { stdio: "ignore" },
    );
    const file = path.join(profile, "DevToolsActivePort");
    const [port, target] = await until("Chromium's debugging port", () =>
        fs.existsSync(file) ? fs.readFileSync(file, "utf8").trim().split("\n").filter(Boolean) : null,
    ).then((lines) => (lines.length === 2 ? lines : Promise.reject(new Error("unreadable DevToolsActivePort"))));
    const socket = new WebSocket("ws://127.0.0.1:" + port + target);
    await new Promise((resolve, reject) => {
        socket.onopen = resolve;
        socket.onerror = () => reject(new Error("cannot reach Chromium's debugging port"));
    });
    return { child, cdp: new Cdp(socket) };
}

class Cdp {
    #socket;
    #next = 1;
    #calls = new Map();
    #listeners = new Set();

    constructor(socket) {
        this.#socket = socket;
        socket.onmessage = (event) => {
            const message = JSON.parse(event.data);
            if (message.id !== undefined) {
                const call = this.#calls.get(message.id);
                this.#calls.delete(message.id);
                if (message.error) {
                    call.reject(new Error(call.method + ": " + message.error.message));
                } else {
                    call.resolve(message.result);
                }
            } else {
                for (const listener of this.#listeners) {
                    listener(message);
                }
            }
        };
    }

    send(method, params = {}, sessionId = undefined) {
        const id = this.#next++;
        this.#socket.send(JSON.stringify({ id, method, params, sessionId }));
        return new Promise((resolve, reject) => this.#calls.set(id, { method, resolve, reject }));
    }

    listen(listener) {
        this.#listeners.add(listener);
        return () => this.#listeners.delete(listener);
    }

    close() {
        this.#socket.close();
    }
}

// Opens `url` in a fresh browser context (own cookies) with the page scripts injected at document start.
async function openPage(cdp, origin, url, { signIn = null } = {}) {
    const { browserContextId } = await cdp.send("Target.createBrowserContext");
    const { targetId } = await cdp.send("Target.createTarget", { url: "about:blank", browserContextId });
    const { sessionId } = await cdp.send("Target.attachToTarget", { targetId, flatten: true });
    const session = (method, params) => cdp.send(method, params, sessionId);
    const errors = [];
    let loaded = 0;
    const stop = cdp.listen((message) => {
        if (message.sessionId !== sessionId) {
            return;
        }
        if (message.method === "Runtime.exceptionThrown") {
            errors.push(message.params.exceptionDetails.exception?.description ?? message.params.exceptionDetails.text);
        } else if (message.method === "Page.loadEventFired") {
            loaded += 1;
        }
    });
    await session("Page.enable");
    await session("Runtime.enable");
    for (const name of SCRIPTS) {
        const source = fs.readFileSync(path.join(SCRIPT_DIR, name), "utf8").replace(PLACEHOLDER, JSON.stringify(origin));
        await session("Page.addScriptToEvaluateOnNewDocument", { source });
    }
    await session("Page.addScriptToEvaluateOnNewDocument", { source: PROBE });

    const go = async (address) => {
        const before = loaded;
        const { errorText } = await session("Page.navigate", { url: address });
        if (errorText) {
            throw new Error("cannot load " + address + ": " + errorText);
        }
        await until("the load of " + address, () => loaded > before);
    };
    if (signIn) {
        await go(signIn);
    }
    await go(url);

    const evaluate = async (expression) => {
        const reply = await session("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true });
        if (reply.exceptionDetails) {
            throw new Error("page evaluation failed: " + JSON.stringify(reply.exceptionDetails));
        }
        return reply.result.value;
    };
    const close = async () => {
        stop();
        await cdp.send("Target.disposeBrowserContext", { browserContextId });
    };
    return { evaluate, errors, close };
}

// --- what the pages show -------------------------------------------------------------------------------------------

const LINKS_STATE = `(() => {
    const describe = (a) => [a.localName, a.getAttribute("href"), a.textContent, a.id, a.getAttribute("style")];
    const slot = document.getElementById("lumetra-workspace-links");
    const copies = [...document.querySelectorAll('[id^="lumetra-native-"]')];
    return {
        slot: slot ? [...slot.children].map(describe) : null,
        // Parent, and place counted from the parent's end: the copies are appended in order.
        copies: copies.map((a) => [...describe(a), a.parentElement.id || a.parentElement.localName,
                                   [...a.parentElement.children].reverse().indexOf(a),
                                   a.getAttribute("aria-hidden"), a.tabIndex]),
        appLinks: document.querySelectorAll('a[href^="/_lumetra_app/"]').length,
    };
})()`;

const SIGN_IN_STATE = `(() => {
    const options = document.querySelector(".signin-options");
    const after = [];
    for (let node = options && options.nextElementSibling; node && after.length < 3; node = node.nextElementSibling) {
        after.push([node.localName, node.id, node.className, node.getAttribute("href"), node.getAttribute("role"),
                    node.textContent]);
    }
    const note = document.getElementById("google-signin-note");
    return {
        banners: document.querySelectorAll(".desktop-download").length,
        firstBanner: document.querySelector(".desktop-download")?.id ?? null,
        note: note ? note.textContent : null,
        after,
        statusElements: document.querySelectorAll("#lumetra-desktop-auth-status").length,
        operatorLinks: document.querySelectorAll('a[href="/operator/login"]').length,
    };
})()`;

const NOTE = "You will choose a Google account on the next page.";
const ROUTED_NOTE = "Opens your browser and returns you to Lumetra.";
const GUEST_LINK = ["p", "", "guest-link", null, null, "New here? Look around as a guest."];
const OPERATOR = ["a", "", "local-link", "/operator/login", null, "Operator sign-in"];
const STATUS = ["p", "lumetra-desktop-auth-status", "signin-note", null, "status", ""];
const COPY_STYLE = "min-height:44px;display:flex;align-items:center;padding:0 8px;white-space:nowrap;";
const SLOT_LINKS = [
    ["a", "/_lumetra_app/explore", "Explore", "", null],
    ["a", "/_lumetra_app/chat", "Crew Chat", "", null],
    ["a", "/_lumetra_app/governor", "Governor", "", null],
];
const copies = (parent) => [
    ["a", "/_lumetra_app/chat", "Crew Chat", "lumetra-native-chat", "margin-left:auto;" + COPY_STYLE, parent, 1,
     "true", -1],
    ["a", "/_lumetra_app/governor", "Governor", "lumetra-native-governor", COPY_STYLE, parent, 0, "true", -1],
];
const UNTOUCHED_LINKS = { slot: [], copies: [], appLinks: 0 };

const LOGIN_MARKUP =
    '<main><aside class="desktop-download" id="first-banner">Get the app</aside>' +
    '<aside class="desktop-download" id="second-banner">Get the app</aside>' +
    '<div class="signin-options"><a href="/auth/google">Continue with Google</a>' +
    '<p id="google-signin-note">' + NOTE + "</p></div>" +
    '<p class="guest-link">New here? <a href="/guest">Look around as a guest</a>.</p></main>';
const APPBAR_MARKUP =
    '<header class="appbar"><nav><span id="lumetra-workspace-links"></span></nav></header>';

// --- the checks ----------------------------------------------------------------------------------------------------

async function checkCatalogue(cdp, service, origin) {
    await control(service, "DELETE", "/__dev/requests");
    const page = await openPage(cdp, origin, origin + "/lumetras", {
        signIn: origin + "/__dev/login?token=" + TOKEN + "&next=/guest",
    });
    try {
        same("lumetras: at document start LumetraEvents is a configurable setter and fetch is wrapped",
            await page.evaluate("window.__probe"),
            { events: { get: "undefined", set: "function", configurable: true, value: false }, nativeFetch: false });
        await until("the catalogue to render", () =>
            page.evaluate('document.getElementById("jobs").getAttribute("aria-busy") === "false"'));
        check("lumetras: the catalogue renders its cards",
            (await page.evaluate('document.querySelectorAll("article.job").length')) > 0);
        const streams = await control(service, "GET", "/__dev/streams?path=/native/api/app-events&count=1&timeout=10");
        same("lumetras: the live feed is open on /native/api/app-events only", streams,
            { "/native/api/app-events": 1 });

        // A change on the feed makes the page read the catalogue again, through the routed fetch.
        await control(service, "POST", "/__dev/events", { lines: ["data: {}", ""], path: "/native/api/app-events" });
        const reads = await control(service, "GET",
            "/__dev/requests?path=/native/api/view/lumetras&count=2&timeout=10");
        same("lumetras: the catalogue and its re-read after a feed event go to /native",
            reads.map((r) => r.method), ["GET", "GET"]);
        const hosted = (await control(service, "GET", "/__dev/requests")).filter((r) => r.path.startsWith("/api/"));
        same("lumetras: the hosted catalogue and feed are never asked for", hosted.map((r) => r.path), []);

        same("lumetras: LumetraEvents became a configurable writable data property holding a routed subclass",
            await page.evaluate(`(() => {
                const d = Object.getOwnPropertyDescriptor(window, "LumetraEvents");
                return [typeof d.get, d.configurable, d.writable, d.value !== EventSource,
                        d.value.prototype instanceof EventSource];
            })()`),
            ["undefined", true, true, true, true]);
        same("lumetras: the subclass routes only the exact feed address and keeps further arguments",
            await page.evaluate(`(() => {
                const opened = [new LumetraEvents("/api/app-events", { withCredentials: true }),
                                new LumetraEvents("/api/app-events?x=1"), new LumetraEvents("/native/api/app-events")];
                const seen = opened.map((s) => [new URL(s.url).pathname + new URL(s.url).search, s.withCredentials]);
                opened.forEach((s) => s.close());
                let bare = "accepted";
                try { new LumetraEvents(); } catch (error) { bare = error.name; }
                return [...seen, bare];
            })()`),
            [["/native/api/app-events", true], ["/api/app-events?x=1", false], ["/native/api/app-events", false],
             "TypeError"]);

        await control(service, "DELETE", "/__dev/requests");
        await page.evaluate(`(async () => {
            await fetch("/api/view/lumetras", { method: "POST", body: "{}" });
            await fetch("/api/view/lumetras", { method: "HEAD" });
            await fetch("/api/view/lumetras?probe=query");
            await fetch(new Request("/api/view/lumetras?probe=request"));
            await fetch(new URL("/api/view/lumetras?probe=url", location.href));
            await window.fetch("/api/view/lumetras", { method: "get", headers: { "X-Probe": "options" } });
            await fetch("/api/view/lumetras");
        })()`);
        const probes = (await control(service, "GET", "/__dev/requests")).filter((r) => r.path.includes("/view/"));
        same("lumetras: only string GETs of exactly /api/view/lumetras are routed, with their options",
            probes.map((r) => [r.method, r.path, r.headers["x-probe"] ?? null]),
            [
                ["POST", "/api/view/lumetras", null],
                ["HEAD", "/api/view/lumetras", null],
                ["GET", "/api/view/lumetras?probe=query", null],
                ["GET", "/api/view/lumetras?probe=request", null],
                ["GET", "/api/view/lumetras?probe=url", null],
                ["GET", "/native/api/view/lumetras", "options"],
                ["GET", "/native/api/view/lumetras", null],
            ]);
        same("lumetras: workspace links", await page.evaluate(LINKS_STATE),
            { slot: SLOT_LINKS, copies: copies("header"), appLinks: 5 });
        same("lumetras: no page errors", page.errors, []);
    } finally {
        await page.close();
    }
}

async function checkOtherServicePaths(cdp, service, origin) {
    for (const route of ["/guest", "/lumetras/", "/login"]) {
        const page = await openPage(cdp, origin, origin + route);
        try {
            same(route + ": no catalogue routing", await page.evaluate("window.__probe"),
                { events: null, nativeFetch: true });
            await control(service, "DELETE", "/__dev/requests");
            await page.evaluate('fetch("/api/view/lumetras").then(() => undefined)');
            same(route + ": the catalogue address passes unchanged",
                (await control(service, "GET", "/__dev/requests"))
                    .map((r) => r.path)
                    .filter((p) => p.includes("/view/")),
                ["/api/view/lumetras"]);
            same(route + ": no page errors", page.errors, []);
        } finally {
            await page.close();
        }
    }
}

async function checkWorkspaceLinks(cdp, service, origin) {
    await control(service, "POST", "/__dev/faults", [
        fixture("/nested-bars",
            '<div class="appbar" id="outer-bar"><header class="appbar" id="inner-bar"><nav>' +
            '<span id="lumetra-workspace-links"></span></nav></header></div>'),
        fixture("/no-bar", '<nav><span id="lumetra-workspace-links"></span></nav>'),
    ]);
    const cases = [
        ["/guest", { slot: SLOT_LINKS, copies: copies("header"), appLinks: 5 }],
        ["/nested-bars", { slot: SLOT_LINKS, copies: copies("inner-bar"), appLinks: 5 }],
        ["/no-bar", { slot: SLOT_LINKS, copies: [], appLinks: 3 }],
        ["/login", { slot: null, copies: [], appLinks: 0 }],
    ];
    try {
        for (const [route, expected] of cases) {
            const page = await openPage(cdp, origin, origin + route);
            try {
                same(route + ": workspace links", await page.evaluate(LINKS_STATE), expected);
            } finally {
                await page.close();
            }
        }
    } finally {
        await control(service, "DELETE", "/__dev/faults");
    }
}

async function checkSignInPage(cdp, service, origin) {
    const adjusted = { banners: 0, firstBanner: null, note: ROUTED_NOTE, after: [OPERATOR, STATUS, GUEST_LINK],
                       statusElements: 1, operatorLinks: 1 };
    for (const route of ["/login", "/login/"]) {
        const page = await openPage(cdp, origin, origin + route);
        try {
            same(route + ": sign-in adjustments", await page.evaluate(SIGN_IN_STATE), adjusted);
            same(route + ": no page errors", page.errors, []);
        } finally {
            await page.close();
        }
    }

    // The note is rewritten only under the Google sign-in link itself; the rest still happens.
    await control(service, "POST", "/__dev/faults", [
        { ...fixture("/login", LOGIN_MARKUP.replace('href="/auth/google"', 'href="/auth/google?x=1"')), times: 1 },
        fixture("/signin", LOGIN_MARKUP),
    ]);
    try {
        let page = await openPage(cdp, origin, origin + "/login");
        try {
            same("/login with another link before the note", await page.evaluate(SIGN_IN_STATE),
                { banners: 1, firstBanner: "second-banner", note: NOTE, after: [OPERATOR, STATUS, GUEST_LINK],
                  statusElements: 1, operatorLinks: 1 });
        } finally {
            await page.close();
        }
        page = await openPage(cdp, origin, origin + "/signin");
        try {
            same("/signin: only the first banner goes", await page.evaluate(SIGN_IN_STATE),
                { banners: 1, firstBanner: "second-banner", note: NOTE, after: [GUEST_LINK], statusElements: 0,
                  operatorLinks: 0 });
        } finally {
            await page.close();
        }
    } finally {
        await control(service, "DELETE", "/__dev/faults");
    }
}

// Pages of other origins, and service pages inside frames, are left exactly as served.
async function checkElsewhere(cdp, service, origin) {
    const untouchedLogin = { banners: 2, firstBanner: "first-banner", note: NOTE, after: [GUEST_LINK],
                             statusElements: 0, operatorLinks: 0 };
    const pageMarkup = APPBAR_MARKUP + LOGIN_MARKUP;
    const other = "https://127.0.0.1:" + service.port;
    const business = "http://127.0.0.1:" + service.businessPort;

    // The real service on another host name: the hosted catalogue and feed stay where the page asks.
    await control(service, "DELETE", "/__dev/requests");
    let page = await openPage(cdp, origin, other + "/lumetras", {
        signIn: other + "/__dev/login?token=" + TOKEN + "&next=/guest",
    });
    try {
        same("other host /lumetras: no catalogue routing", await page.evaluate("window.__probe"),
            { events: null, nativeFetch: true });
        await control(service, "GET", "/__dev/streams?path=/api/app-events&count=1&timeout=10");
        const paths = (await control(service, "GET", "/__dev/requests")).map((r) => r.path);
        check("other host /lumetras: the hosted catalogue and feed are read unrouted",
            paths.includes("/api/view/lumetras") && paths.includes("/api/app-events") &&
            !paths.some((p) => p.startsWith("/native/")), paths);
        same("other host /lumetras: workspace links", await page.evaluate(LINKS_STATE), UNTOUCHED_LINKS);
    } finally {
        await page.close();
    }
    page = await openPage(cdp, origin, other + "/login");
    try {
        same("other host /login: untouched", await page.evaluate(SIGN_IN_STATE),
            { banners: 1, firstBanner: "", note: NOTE, after: [GUEST_LINK], statusElements: 0, operatorLinks: 0 });
    } finally {
        await page.close();
    }

    page = await openPage(cdp, origin, business + "/business");
    try {
        same("business page: no catalogue routing", await page.evaluate("window.__probe"),
            { events: null, nativeFetch: true });
        same("business page: no page errors", page.errors, []);
    } finally {
        await page.close();
    }

    await control(service, "POST", "/__dev/faults", [
        fixture("/lumetras", pageMarkup),
        fixture("/login", pageMarkup),
        fixture("/frames", '<iframe src="/lumetras"></iframe><iframe src="/login"></iframe>'),
    ]);
    try {
        for (const route of ["/lumetras", "/login"]) {
            page = await openPage(cdp, origin, business + route);
            try {
                same("business origin " + route + ": untouched",
                    await page.evaluate(`[window.__probe, ${LINKS_STATE}, ${SIGN_IN_STATE}]`),
                    [{ events: null, nativeFetch: true }, UNTOUCHED_LINKS, untouchedLogin]);
            } finally {
                await page.close();
            }
        }
        page = await openPage(cdp, origin, origin + "/frames");
        try {
            const inFrame = (index) =>
                `(() => { const window = frames[${index}], document = window.document;
                          return [window.__probe, ${LINKS_STATE}, ${SIGN_IN_STATE}]; })()`;
            for (const [index, route] of [[0, "/lumetras"], [1, "/login"]]) {
                same("framed service page " + route + ": untouched", await page.evaluate(inFrame(index)),
                    [{ events: null, nativeFetch: true }, UNTOUCHED_LINKS, untouchedLogin]);
            }
        } finally {
            await page.close();
        }
    } finally {
        await control(service, "DELETE", "/__dev/faults");
    }
}

function checkSources() {
    for (const name of SCRIPTS) {
        const source = fs.readFileSync(path.join(SCRIPT_DIR, name), "utf8");
        check(name + ": carries the origin placeholder exactly once", source.split(PLACEHOLDER).length === 2);
    }
}

async function main() {
    if (typeof WebSocket !== "function") {
        console.error("Run with node --experimental-websocket (Node 20) or Node 22 or later.");
        process.exit(2);
    }
    checkSources();
    const work = fs.mkdtempSync(path.join(os.tmpdir(), "lumetra-page-scripts-"));
    let service = null;
    let chromium = null;
    try {
        service = await startService(work);
        chromium = await startChromium(work);
        const origin = "https://localhost:" + service.port;
        const { cdp } = chromium;
        await checkCatalogue(cdp, service, origin);
        await checkOtherServicePaths(cdp, service, origin);
        await checkWorkspaceLinks(cdp, service, origin);
        await checkSignInPage(cdp, service, origin);
        await checkElsewhere(cdp, service, origin);
    } catch (error) {
        failures.push("run");
        console.log("FAIL the run stopped: " + (error.stack || error));
    } finally {
        service?.child.removeAllListeners("exit");
        const children = [chromium?.child, service?.child].filter((child) => child !== undefined);
        const ended = children.map((child) =>
            child.exitCode !== null || child.signalCode !== null
                ? Promise.resolve()
                : new Promise((resolve) => child.once("exit", resolve)),
        );
        // Closed as a user closes it, so the browser has finished with its profile when it exits.
        await chromium?.cdp.send("Browser.close").catch(() => chromium.child.kill());
        chromium?.cdp.close();
        service?.child.kill();
        await Promise.all(ended);
        fs.rmSync(work, { recursive: true, force: true });
    }
    console.log(failures.length === 0 ? `ok: ${checks} checks passed` : `${failures.length} of ${checks} failed`);
    process.exit(failures.length === 0 ? 0 : 1);
}

await main();
