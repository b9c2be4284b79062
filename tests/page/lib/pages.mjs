// The page server of the tests: one seam through which every test gets its pages.
//
//   const server = await startPageServer();   // { url, close }
//   await page.goto(server.url + 'fixtures/runtime.html');
//
// "/fixtures/<file>" comes from tests/page/fixtures; every other path is a page file, answered
// by `servePageFile` through the plug-in's own resource provider: the built brindlow-pageserver
// (under BRINDLOW_BUILD_DIR, else build/) links the compiled-in resource tables and the editor's
// provider, so pages in tests get exactly the bytes and MIME types the plug-in serves, or a
// failed request where the plug-in gives none.
import { fileURLToPath } from 'node:url';
import { dirname, extname, join } from 'node:path';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { readUnder, startServer } from './server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = join(here, '..', '..', '..');
export const uiRoot = join(repoRoot, 'ui');
export const fixturesRoot = join(here, '..', 'fixtures');
export const buildDir = process.env.BRINDLOW_BUILD_DIR || join(repoRoot, 'build');
export const pageServerPath = join(buildDir, 'tools', 'pageserver', 'brindlow-pageserver');

// The MIME table for fixture files, the plug-in's own; anything else is "application/octet-stream".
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

// One resource-provider process per test process, started on first use. It answers requests in
// order; its output keeps the event loop alive only while an answer is awaited, so it never keeps
// a test process from ending, and it ends itself when its input closes with that process.
let provider = null;

function startProvider() {
  if (!existsSync(pageServerPath)) {
    throw new Error(`${pageServerPath} is missing: build the project first (scripts/test, or cmake --build build)`);
  }
  const child = spawn(pageServerPath, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const state = { child, pending: [], buffer: Buffer.alloc(0), failed: null };
  const fail = (error) => {
    state.failed = error;
    for (const { reject } of state.pending.splice(0)) reject(error);
    if (provider === state) provider = null;
  };
  child.on('error', fail);
  child.on('exit', (code, signal) => fail(new Error(`brindlow-pageserver ended (${signal || code})`)));
  child.stdin.on('error', fail);
  child.stdout.on('data', (chunk) => {
    state.buffer = Buffer.concat([state.buffer, chunk]);
    for (;;) {
      const end = state.buffer.indexOf(10);
      if (end < 0 || !state.pending.length) return;
      const [status, mimeType, length] = state.buffer.subarray(0, end).toString('utf8').split(' ');
      const size = status === '200' ? Number(length) : 0;
      if (state.buffer.length < end + 1 + size) return;
      const body = Buffer.from(state.buffer.subarray(end + 1, end + 1 + size));
      state.buffer = state.buffer.subarray(end + 1 + size);
      state.pending.shift().resolve(status === '200' ? { body, mimeType } : null);
      if (!state.pending.length) child.stdout.unref();
    }
  });
  child.unref();
  child.stdin.unref();
  child.stdout.unref();
  return state;
}

// What the plug-in serves for a request path (query included): { body, mimeType } or null.
export function servePageFile(path) {
  provider ||= startProvider();
  const state = provider;
  if (/[\r\n]/.test(path)) return Promise.resolve(null); // no such request reaches a web view
  return new Promise((resolve, reject) => {
    state.pending.push({ resolve, reject });
    state.child.stdout.ref();
    state.child.stdin.write(Buffer.from(path + '\n', 'utf8'));
  });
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
