// Writes dist/manifest.json: the SHA-256 of every packaged file (except the manifest itself) and of
// every source the packaged data were generated from. Keys are sorted so the bytes are reproducible.
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { dataSources } from './generate-public.mjs';
import { sha256 } from './sources.mjs';

export const MANIFEST_SCHEMA = 'lumetra.preview-assets/1';

const web = fileURLToPath(new URL('..', import.meta.url));
const dist = join(web, 'dist');

export function packagedFiles(root) {
    return readdirSync(root, { recursive: true, withFileTypes: true })
        .filter((entry) => entry.isFile())
        .map((entry) => relative(root, join(entry.parentPath, entry.name)).replaceAll('\\', '/'))
        .sort();
}

const digests = (paths, root) =>
    Object.fromEntries(paths.map((path) => [path, sha256(readFileSync(join(root, path)))]));

const manifest = {
    schema: MANIFEST_SCHEMA,
    assets: digests(
        packagedFiles(dist).filter((path) => path !== 'manifest.json'),
        dist,
    ),
    sources: digests(dataSources(), web),
};
writeFileSync(join(dist, 'manifest.json'), JSON.stringify(manifest, null, 2) + '\n');
