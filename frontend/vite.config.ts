/// <reference types="vitest/config" />
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

export default defineConfig({
  base: '/',
  plugins: [vue()],
  define: {
    __VUE_OPTIONS_API__: false,
    __VUE_PROD_DEVTOOLS__: false,
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: false,
    // messages become functions through the app's own compiler (services/i18n.ts): no eval
    // under the page's hash-based CSP, and the general message compiler stays out of the bundle
    // (the unit tests keep it, to read every message through both)
    __INTLIFY_JIT_COMPILATION__: true,
    __INTLIFY_DROP_MESSAGE_COMPILER__: !process.env.VITEST,
    __INTLIFY_PROD_DEVTOOLS__: false,
  },
  // scripts as ASCII (other characters as escapes): one character beyond Latin-1 makes the
  // engine keep a script's whole text at two bytes a character, for as long as the page lives
  esbuild: { charset: 'ascii' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2020',
    // the boot document must stay free of inline scripts
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  test: {
    // plain node by default; a file that needs a document says so on its first line
    // (`// @vitest-environment jsdom`)
    environment: 'node',
    include: ['tests/unit/**/*.test.ts'],
    // the first import of a lazy view compiles it; on a busy machine that alone can pass 5 s
    testTimeout: 20_000,
  },
})
