// A tiny static server for dist/ with the same fallback as the desktop shell's asset
// scheme: a path that names no file is answered with the boot document.
import { createServer } from 'node:http'
import { readFile, stat } from 'node:fs/promises'
import { extname, join, normalize, resolve } from 'node:path'

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
}

export function startServer(root, port = 0) {
  const base = resolve(root)
  const server = createServer(async (req, res) => {
    try {
      let path = decodeURIComponent(new URL(req.url, 'http://x').pathname)
      if (path.endsWith('/') && path.length > 1) path = path.slice(0, -1)
      const candidate = normalize(join(base, path === '/' ? 'index.html' : path))
      let file = join(base, 'index.html')
      if (candidate.startsWith(base)) {
        try {
          if ((await stat(candidate)).isFile()) file = candidate
        } catch {
          /* fall back to the boot document */
        }
      }
      const body = await readFile(file)
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' })
      res.end(body)
    } catch (err) {
      res.writeHead(500)
      res.end(String(err))
    }
  })
  return new Promise((ok) => server.listen(port, '127.0.0.1', () => ok(server)))
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const server = await startServer(process.argv[2] ?? 'dist', Number(process.argv[3] ?? 4173))
  console.log(`serving on http://127.0.0.1:${server.address().port}/`)
}
