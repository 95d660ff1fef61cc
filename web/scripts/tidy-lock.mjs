// Keeps package-lock.json free of web addresses: npm records funding links (and, without the
// .npmrc setting beside package.json, download addresses) that the lock file does not need.
// Runs after every install; `--check` only reports. Integrity hashes stay, so `npm ci` still verifies.
import { readFileSync, writeFileSync } from 'node:fs';

const lockPath = new URL('../package-lock.json', import.meta.url);
const dropped = ['resolved', 'funding'];

const text = readFileSync(lockPath, 'utf8');
const lock = JSON.parse(text);
for (const entry of Object.values(lock.packages ?? {})) {
    for (const key of dropped) Reflect.deleteProperty(entry, key);
}
const tidy = JSON.stringify(lock, null, 2) + '\n';

if (process.argv.includes('--check')) {
    if (tidy !== text || /https?:\/\//.test(tidy)) {
        console.error('package-lock.json holds web addresses; run: node scripts/tidy-lock.mjs');
        process.exit(1);
    }
} else if (tidy !== text) {
    writeFileSync(lockPath, tidy);
}
