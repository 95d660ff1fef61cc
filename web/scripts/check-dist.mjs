// Checks the build output against what the desktop shell embeds and serves: one page, one
// content-hashed script module and one stylesheet, nothing inline (the page policy refuses it),
// no source maps and no address outside the page's own origin.
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const dist = new URL('../dist/', import.meta.url);
const distPath = fileURLToPath(dist);
const files = readdirSync(distPath, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => relative(distPath, join(entry.parentPath, entry.name)).replaceAll('\\', '/'))
    .sort();

const problems = [];
const scripts = files.filter((file) => /^assets\/index-[\w-]{8,}\.js$/.test(file));
const styles = files.filter((file) => /^assets\/index-[\w-]{8,}\.css$/.test(file));
if (scripts.length !== 1 || styles.length !== 1 || files.length !== 3 || !files.includes('index.html')) {
    problems.push(`expected index.html, one hashed script and one hashed stylesheet, found: ${files.join(', ')}`);
}

const html = readFileSync(new URL('index.html', dist), 'utf8');
if (/<script(?![^>]*\ssrc=)[^>]*>/i.test(html)) problems.push('index.html has an inline script');
if (/<style[\s>]|\sstyle=/i.test(html)) problems.push('index.html has inline style');
if (/\son[a-z]+=/i.test(html)) problems.push('index.html has an inline event handler');
if (/(?:https?:)?\/\/[a-z0-9]/i.test(html.replace(/<!--[\s\S]*?-->/g, ''))) {
    problems.push('index.html names another origin');
}
for (const asset of [...scripts, ...styles]) {
    if (!html.includes(`"/${asset}"`)) problems.push(`index.html does not load /${asset}`);
    if (readFileSync(new URL(asset, dist), 'utf8').includes('sourceMappingURL')) {
        problems.push(`${asset} refers to a source map`);
    }
}

if (problems.length > 0) {
    for (const problem of problems) console.error(`dist: ${problem}`);
    process.exit(1);
}
