import { defineConfig } from 'vitest/config';

// The shell embeds dist/ as-is and serves it under a strict content security policy,
// so the output must be one page, one entry script module with the chunks of the views it
// fetches on demand, and one stylesheet, with nothing inline.
export default defineConfig({
    base: '/',
    build: {
        outDir: 'dist',
        emptyOutDir: true,
        target: 'es2022',
        sourcemap: false,
        // Inlined assets would become data: URLs in the script or stylesheet.
        assetsInlineLimit: 0,
        // The polyfill is an inline script, which script-src 'self' refuses.
        modulePreload: { polyfill: false },
        // One stylesheet for every view, so a view fetched later is styled the moment it draws.
        cssCodeSplit: false,
    },
    // The vocabulary test compares the page's command names with the native command table.
    server: { fs: { allow: ['.', '../src/broker'] } },
    test: {
        environment: 'jsdom',
        include: ['src/**/*.test.ts', 'docs/**/*.test.ts', 'scripts/**/*.test.ts'],
        restoreMocks: true,
        setupFiles: ['src/test/setup.ts'],
        // The contrast test reads the style sheet's text; every other import of it stays empty.
        css: { include: [/styles\.css\?raw/] },
    },
});
