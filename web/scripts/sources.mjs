// Reading the hand-written sources of the packaged data: a small front-matter block of `key: value`
// lines between two "---" lines, then Markdown. Lists in front matter are comma-separated.
import { createHash } from 'node:crypto';

export function sha256(bytes) {
    return createHash('sha256').update(bytes).digest('hex');
}

export function splitFrontMatter(text, path) {
    const match = /^---\n([\s\S]*?)\n---\n?/.exec(text.replaceAll('\r\n', '\n'));
    if (!match) throw new Error(`${path}: no front matter`);
    const meta = {};
    for (const line of match[1].split('\n')) {
        if (line.trim() === '') continue;
        const pair = /^([A-Za-z][\w-]*):\s*(.*)$/.exec(line);
        if (!pair) throw new Error(`${path}: cannot read front matter line ${JSON.stringify(line)}`);
        meta[pair[1]] = pair[2].trim();
    }
    return { meta, body: text.replaceAll('\r\n', '\n').slice(match[0].length) };
}

export function listOf(value) {
    return (value ?? '')
        .split(',')
        .map((item) => item.trim())
        .filter((item) => item !== '');
}

export function required(meta, key, path) {
    const value = meta[key];
    if (value === undefined || value === '') throw new Error(`${path}: front matter needs ${key}`);
    return value;
}
