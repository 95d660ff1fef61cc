// The palettes as the style sheet defines them, light and dark: every text 4.5:1 against what it is drawn on, every
// control edge and state 3:1.
import { describe, expect, it } from 'vitest';
import sheet from './styles.css?raw';

function properties(block: string): Map<string, string> {
    return new Map([...block.matchAll(/--([\w-]+):\s*(#[0-9a-f]{6})\s*;/gi)].map((m) => [m[1] ?? '', m[2] ?? '']));
}

function block(pattern: RegExp): string {
    const found = pattern.exec(sheet);
    if (found?.[1] === undefined) throw new Error(`No block ${String(pattern)} in styles.css`);
    return found[1];
}

const light = properties(block(/^:root\s*\{([^}]*)\}/m));
const dark = new Map([...light, ...properties(block(/prefers-color-scheme:\s*dark\)\s*\{\s*:root\s*\{([^}]*)\}/))]);

function luminance(hex: string): number {
    const channels = [1, 3, 5].map((start) => parseInt(hex.slice(start, start + 2), 16) / 255);
    const [r = 0, g = 0, b = 0] = channels.map((c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function ratio(a: string, b: string): number {
    const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return ((high ?? 0) + 0.05) / ((low ?? 0) + 0.05);
}

const BACKGROUNDS = ['bg', 'surface', 'sidebar'];
// [foreground, backgrounds, least ratio]
const PAIRS: [string, string[], number][] = [
    ['text', [...BACKGROUNDS, 'accent-soft'], 4.5],
    ['muted', BACKGROUNDS, 4.5], // secondary text and placeholders
    ['accent', [...BACKGROUNDS, 'accent-soft'], 4.5], // links and the pressed view's label
    ['accent-text', ['accent'], 4.5],
    ['lock-text', ['lock-bg'], 4.5],
    ['control-edge', BACKGROUNDS, 3], // the edge of every button and field
    ['accent', BACKGROUNDS, 3], // the focus ring, a pressed control's edge, a checked box
];

describe.each([
    ['light', light],
    ['dark', dark],
])('the %s palette', (_, palette) => {
    const cases = PAIRS.flatMap(([fg, bgs, least]) => bgs.map((bg) => [fg, bg, least] as const));
    it.each(cases)('%s on %s reaches %s:1', (fg, bg, least) => {
        const [a, b] = [palette.get(fg), palette.get(bg)];
        if (a === undefined || b === undefined) throw new Error(`--${fg} or --${bg} is not in styles.css`);
        expect(ratio(a, b)).toBeGreaterThanOrEqual(least);
    });
});

describe('the style sheet', () => {
    it('draws control edges and placeholders in the checked colours', () => {
        expect(block(/^button\s*\{([^}]*)\}/m)).toContain('border: 1px solid var(--control-edge)');
        expect(block(/^input,\s*select,\s*textarea\s*\{([^}]*)\}/m)).toContain('border: 1px solid var(--control-edge)');
        expect(block(/^::placeholder\s*\{([^}]*)\}/m)).toContain('color: var(--muted)');
    });
});
