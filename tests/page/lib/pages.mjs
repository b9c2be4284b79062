// The page server of the tests: one seam through which every test gets its pages.
//
//   const server = await startPageServer();   // { url, close }
//   await page.goto(server.url + 'fixtures/runtime.html');
//
// "/fixtures/<file>" comes from tests/page/fixtures; every other path is a page file, answered
// by `servePageFile`, which stands for the plug-in's resource provider: it takes the request path
// (query included) and gives the bytes and MIME type the plug-in would serve, or null for a
// failed request. For now it reads the ui/ folder with the plug-in's MIME table; linking the
// generated resource tables and the C++ provider replaces only `servePageFile`.
import { fileURLToPath } from 'node:url';
import { dirname, extname, join } from 'node:path';
import { readUnder, startServer } from './server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = join(here, '..', '..', '..');
export const uiRoot = join(repoRoot, 'ui');
export const fixturesRoot = join(here, '..', 'fixtures');

// The plug-in's MIME table; anything else is served as "application/octet-stream".
const pluginMimeTypes = {
  html: 'text/html', js: 'text/javascript', css: 'text/css', svg: 'image/svg+xml', png: 'image/png',
  webp: 'image/webp', jpg: 'image/jpeg', json: 'application/json', woff2: 'font/woff2',
};
export const mimeTypeOf = (name) => pluginMimeTypes[extname(name).slice(1).toLowerCase()] || 'application/octet-stream';

// Request paths are taken as they come, not percent-decoded, as the plug-in takes them.
async function fromFolder(root, path) {
  const found = await readUnder(root, path);
  return found && { body: found.body, mimeType: mimeTypeOf(found.file) };
}

export async function servePageFile(path) {
  const cut = path.split('?')[0];
  return fromFolder(uiRoot, cut === '' || cut === '/' ? '/index.html' : cut);
}

export async function startPageServer({ fixtures = fixturesRoot } = {}) {
  return startServer(async (req, res) => {
    const path = new URL(req.url, 'http://localhost').pathname;
    const answer = path.startsWith('/fixtures/')
      ? await fromFolder(fixtures, path.slice('/fixtures'.length))
      : await servePageFile(req.url);
    if (!answer) { res.writeHead(404).end(); return; }
    res.writeHead(200, { 'Content-Type': answer.mimeType, 'Cache-Control': 'no-store' });
    res.end(answer.body);
  });
}
