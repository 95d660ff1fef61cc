// Writes public/ from the sources: the library page and its stylesheets, the compiled page script,
// the library data and the method catalogue. Same sources, same bytes; nothing is fetched.
import { copyFileSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { buildLibrary } from './library-build.mjs';
import { BASELINE_PATH, buildCatalogue } from './methods-build.mjs';

const web = fileURLToPath(new URL('..', import.meta.url));
const publicDir = join(web, 'public');

function write(path, text) {
    mkdirSync(dirname(join(publicDir, path)), { recursive: true });
    writeFileSync(join(publicDir, path), text);
}

function sourcesIn(folder, prefix) {
    return readdirSync(join(web, folder))
        .filter((name) => name.endsWith('.md'))
        .sort()
        .map((name) => ({ path: `${prefix}${name}`, bytes: readFileSync(join(web, folder, name)) }));
}

/** Every source the packaged data come from, by path relative to web/. */
export function dataSources() {
    const config = JSON.parse(readFileSync(join(web, 'library/library.json'), 'utf8'));
    const library = [...config.documents, ...config.unlisted].map((id) => `library/${id}.md`);
    const methods = readdirSync(join(web, 'methods/commands'))
        .filter((name) => name.endsWith('.md'))
        .map((name) => `methods/commands/${name}`);
    const added = readdirSync(join(web, 'methods/added'))
        .filter((name) => name.endsWith('.md'))
        .map((name) => `methods/added/${name}`);
    return [...library, ...methods, ...added, `methods/${BASELINE_PATH}`].sort();
}

async function main() {
    rmSync(publicDir, { recursive: true, force: true });

    const config = JSON.parse(readFileSync(join(web, 'library/library.json'), 'utf8'));
    const librarySources = [...config.documents, ...config.unlisted].map((id) => ({
        path: `library/${id}.md`,
        bytes: readFileSync(join(web, 'library', `${id}.md`)),
    }));
    const { index, files } = buildLibrary(config, librarySources);
    write('library/index.json', JSON.stringify(index, null, 2) + '\n');
    for (const [id, file] of files) write(`library/${id}.json`, JSON.stringify(file) + '\n');

    const catalogue = buildCatalogue({
        commands: sourcesIn('methods/commands', 'commands/'),
        added: sourcesIn('methods/added', 'added/'),
        baseline: { path: BASELINE_PATH, bytes: readFileSync(join(web, 'methods', BASELINE_PATH)) },
    });
    write('methods.json', JSON.stringify(catalogue, null, 2) + '\n');

    mkdirSync(join(publicDir, 'assets'), { recursive: true });
    copyFileSync(join(web, 'docs/docs.html'), join(publicDir, 'docs.html'));
    copyFileSync(join(web, 'docs/docs-library.css'), join(publicDir, 'docs-library.css'));
    copyFileSync(join(web, 'docs/business.css'), join(publicDir, 'assets/business.css'));

    // The library page loads one unhashed module of its own, outside the interface's bundle.
    await build({
        configFile: false,
        root: web,
        logLevel: 'warn',
        publicDir: false,
        build: {
            outDir: publicDir,
            emptyOutDir: false,
            copyPublicDir: false,
            target: 'es2022',
            sourcemap: false,
            minify: true,
            lib: { entry: join(web, 'docs/main.ts'), formats: ['es'], fileName: () => 'docs-library.js' },
        },
    });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) await main();
