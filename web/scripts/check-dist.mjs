// Checks the build output against what the desktop shell embeds and serves: the fourteen fixed
// packaged files (the library page with its script and stylesheets, the method catalogue, the library
// data and the manifest, and the interface page) with one content-hashed entry script module, the
// content-hashed chunks of the views it fetches on demand and one stylesheet; nothing inline (the page
// policy refuses it), no source maps, no address outside the page's own origin, and a manifest that
// matches the files.
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const dist = new URL('../dist/', import.meta.url);
const distPath = fileURLToPath(dist);
const files = readdirSync(distPath, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => relative(distPath, join(entry.parentPath, entry.name)).replaceAll('\\', '/'))
    .sort();

const FIXED = [
    'index.html',
    'assets/business.css',
    'docs.html',
    'docs-library.js',
    'docs-library.css',
    'methods.json',
    'manifest.json',
    'library/index.json',
    'library/concepts.json',
    'library/lessons.json',
    'library/synthesis.json',
    'library/cross-topic.json',
    'library/reconciled.json',
    'library/tasks.json',
];

const problems = [];
const scripts = files.filter((file) => /^assets\/index-[\w-]{8,}\.js$/.test(file));
const chunks = files.filter((file) => /^assets\/(?!index-)[a-z-]+-[\w-]{8,}\.js$/.test(file));
const styles = files.filter((file) => /^assets\/style-[\w-]{8,}\.css$/.test(file));
const expected = [...FIXED, ...scripts, ...chunks, ...styles].sort();
if (scripts.length !== 1 || styles.length !== 1 || JSON.stringify(files) !== JSON.stringify(expected)) {
    const missing = FIXED.filter((file) => !files.includes(file));
    const extra = files.filter((file) => !expected.includes(file));
    problems.push(
        `expected the fourteen fixed packaged files, one entry script and one stylesheet; scripts: ${String(scripts.length)}, ` +
            `stylesheets: ${String(styles.length)}, missing: ${missing.join(', ') || 'none'}, unexpected: ${extra.join(', ') || 'none'}`,
    );
}
// The views other than the first are fetched when opened, so the entry script must leave them out.
if (chunks.length === 0) problems.push('the views are not split from the entry script');

const read = (file) => readFileSync(new URL(file, dist), 'utf8');

function checkPage(page, loads) {
    const html = read(page);
    if (/<script(?![^>]*\ssrc=)[^>]*>/i.test(html)) problems.push(`${page} has an inline script`);
    if (/<style[\s>]|\sstyle=/i.test(html)) problems.push(`${page} has inline style`);
    if (/\son[a-z]+=/i.test(html)) problems.push(`${page} has an inline event handler`);
    if (/(?:https?:)?\/\/[a-z0-9]/i.test(html.replace(/<!--[\s\S]*?-->/g, ''))) {
        problems.push(`${page} names another origin`);
    }
    for (const asset of loads) {
        if (!html.includes(`"/${asset}"`)) problems.push(`${page} does not load /${asset}`);
    }
}

if (problems.length === 0) {
    checkPage('index.html', [...scripts, ...styles]);
    for (const chunk of chunks) {
        if (read('index.html').includes(chunk)) problems.push(`index.html loads ${chunk} before its view is opened`);
    }
    checkPage('docs.html', ['docs-library.js', 'docs-library.css', 'assets/business.css']);
    for (const asset of [
        ...scripts,
        ...chunks,
        ...styles,
        'docs-library.js',
        'docs-library.css',
        'assets/business.css',
    ]) {
        if (read(asset).includes('sourceMappingURL')) problems.push(`${asset} refers to a source map`);
    }

    const manifest = JSON.parse(read('manifest.json'));
    const listed = Object.keys(manifest.assets ?? {}).sort();
    const packaged = files.filter((file) => file !== 'manifest.json');
    if (manifest.schema !== 'lumetra.preview-assets/1') problems.push('manifest.json has the wrong schema');
    if (JSON.stringify(listed) !== JSON.stringify(packaged)) problems.push('manifest.json does not list every file');
    for (const file of packaged) {
        const digest = createHash('sha256')
            .update(readFileSync(new URL(file, dist)))
            .digest('hex');
        if (manifest.assets?.[file] !== digest) problems.push(`manifest.json has a stale digest for ${file}`);
    }

    const catalogue = JSON.parse(read('methods.json'));
    const assigned = catalogue.slots?.filter((slot) => slot.assigned).length;
    if (catalogue.slots?.length !== 256 || assigned !== 64) problems.push('methods.json needs 256 slots, 64 assigned');
}

if (problems.length > 0) {
    for (const problem of problems) console.error(`dist: ${problem}`);
    process.exit(1);
}
