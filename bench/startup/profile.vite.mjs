// Vite configuration of the page's profiling builds (bench/startup/profile.sh): the page's own
// configuration, not minified, with source maps, so a profile names functions and modules. With
// VLR_PROFILE_EVAL=1 every module's code is also bracketed by two calls that stamp the page's
// clock (globalThis.__vlrModEval), which gives each module's evaluation time in the order the
// page evaluates them. profile.sh runs it from frontend/node_modules/.cache/, where its imports
// resolve.
import { mergeConfig } from 'vite'
import base from '../../vite.config.ts'

const evalMarks = {
  name: 'vlr-module-eval-marks',
  enforce: 'post',
  transform(code, id) {
    if (id.includes('?') && !/\?vue&type=script/.test(id)) return null
    if (!/\.(m?[jt]s|vue)$/.test(id.replace(/\?.*$/, ''))) return null
    const name = JSON.stringify(id.replace(/\?.*$/, ''))
    return {
      code: `globalThis.__vlrModEval?.(${name}, 0);\n${code}\n;globalThis.__vlrModEval?.(${name}, 1);`,
      map: null,
    }
  },
}

export default mergeConfig(base, {
  root: new URL('../../', import.meta.url).pathname,
  plugins: process.env.VLR_PROFILE_EVAL === '1' ? [evalMarks] : [],
  build: { minify: false, sourcemap: true, outDir: process.env.VLR_PROFILE_OUT, emptyOutDir: true },
})
