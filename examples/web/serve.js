// Puts the viewer together in one folder and serves that folder, and only
// that folder, on 127.0.0.1.
//
//   node examples/web/serve.js [--port N] [--package DIR] [FILE.tif ...]
//
// The folder (a new one under the system's temporary directory) holds this
// page, the built rowpack-wasm package (DIR, by default build/default/wasm/
// package), geotiff.js's browser build from wasm/node_modules, and copies of
// the TIFFs named, which the page opens as ?tiff=NAME.
import { copyFileSync, cpSync, mkdirSync, mkdtempSync, realpathSync } from 'node:fs';
import { open } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { basename, extname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const repository = resolve(here, '..', '..');

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
  '.tif': 'image/tiff',
  '.tiff': 'image/tiff',
  '.json': 'application/json',
};

/** Copies the page, the package, geotiff's browser build and `files` into `dir`. */
export function assemble(dir, { packageDir = join(repository, 'build', 'default', 'wasm', 'package'), files = [] } = {}) {
  mkdirSync(join(dir, 'vendor'), { recursive: true });
  for (const name of ['index.html', 'app.js']) copyFileSync(join(here, name), join(dir, name));
  cpSync(packageDir, join(dir, 'rowpack-wasm'), { recursive: true, dereference: true });
  copyFileSync(join(repository, 'wasm', 'node_modules', 'geotiff', 'dist-browser', 'geotiff.js'),
    join(dir, 'vendor', 'geotiff.js'));
  for (const file of files) copyFileSync(file, join(dir, basename(file)));
  return dir;
}

/**
 * Serves the files below `root` (GET and HEAD only) on 127.0.0.1, on `port`
 * (0: any free one). Resolves to { url, close }. A path that leads outside
 * the folder, by `..`, an encoded separator or a symbolic link, is a 404.
 */
export function serve(root, port = 0) {
  const top = realpathSync(root);
  const server = createServer(async (request, response) => {
    const fail = (code) => { response.writeHead(code, { 'Content-Type': 'text/plain' }); response.end(`${code}\n`); };
    if (request.method !== 'GET' && request.method !== 'HEAD') return fail(405);
    let path;
    try {
      path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    } catch {
      return fail(400);
    }
    if (path.includes('\0') || path.includes('\\')) return fail(404);
    if (path.endsWith('/')) path += 'index.html';
    let file;
    try {
      file = realpathSync(join(top, path));
    } catch {
      return fail(404);
    }
    const inside = relative(top, file);
    if (!inside || inside.startsWith('..') || inside.startsWith(sep) || resolve(top, inside) !== file) return fail(404);
    let handle;
    try {
      handle = await open(file, 'r');
      const info = await handle.stat();
      if (!info.isFile()) return fail(404);
      response.writeHead(200, {
        'Content-Type': types[extname(file).toLowerCase()] || 'application/octet-stream',
        'Content-Length': info.size,
        'Cache-Control': 'no-store',
        'X-Content-Type-Options': 'nosniff',
      });
      if (request.method === 'HEAD') return response.end();
      response.end(await handle.readFile());
    } catch {
      if (!response.headersSent) fail(500);
      else response.destroy();
    } finally {
      await handle?.close();
    }
  });
  return new Promise((done, failed) => {
    server.once('error', failed);
    server.listen(port, '127.0.0.1', () => {
      const { port: bound } = server.address();
      done({
        url: `http://127.0.0.1:${bound}/`,
        close: () => new Promise((closed) => { server.closeAllConnections?.(); server.close(closed); }),
      });
    });
  });
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const options = { files: [] };
  let port = 8000;
  for (let i = 0; i < args.length; ++i) {
    if (args[i] === '--port') port = Number(args[++i]);
    else if (args[i] === '--package') options.packageDir = resolve(args[++i]);
    else options.files.push(resolve(args[i]));
  }
  const root = assemble(mkdtempSync(join(tmpdir(), 'rowpack-web-')), options);
  const { url } = await serve(root, port);
  const first = options.files[0] ? `?tiff=${encodeURIComponent(basename(options.files[0]))}` : '';
  console.log(`serving ${root} at ${url}${first} (Ctrl-C stops)`);
}
