// The scripts the native windows inject into pages, linted as the interface is. Paths are the work tree's: run
// from there (npm run lint does).
import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default defineConfig(
    {
        files: [
            'src/hosted/scripts/*.js',
            'src/platform/scripts/bridge.js',
            'tests/support/page.js',
            'web/page-scripts.d.ts',
        ],
        extends: [js.configs.recommended, tseslint.configs.strictTypeChecked, tseslint.configs.stylisticTypeChecked],
        languageOptions: {
            sourceType: 'script',
            globals: globals.browser,
            parserOptions: { project: 'tsconfig.page-scripts.json', tsconfigRootDir: import.meta.dirname },
        },
        rules: {
            // The scripts turn whatever a page or WebKit hands them into text on purpose.
            '@typescript-eslint/no-base-to-string': 'off',
        },
    },
    {
        // The headless-Chromium check of the workspace window's scripts runs under Node.
        files: ['tests/page_scripts/check-in-chromium.mjs'],
        extends: [js.configs.recommended],
        languageOptions: { globals: globals.node },
    },
);
