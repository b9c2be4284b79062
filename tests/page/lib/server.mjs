// Loopback HTTP servers for page tests (pages must not come from file://: modules and canvas
// pixel reads fail there).
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';

const mimeTypes = {
  '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css',
  '.json': 'application/json', '.svg': 'image/svg+xml', '.png': 'image/png', '.webp': 'image/webp',
  '.woff2': 'font/woff2', '.txt': 'text/plain',
};

// Serves `handler(req, res)` on a free loopback port.
export async function startServer(handler) {
  const server = createServer(handler);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((resolve) => {
      server.close(resolve);
      server.closeAllConnections();
    }),
  };
}

// Reads the file at a request path under `root`, or null (also for paths that leave `root`).
export async function readUnder(root, path) {
  const file = normalize(join(root, path.endsWith('/') ? path + 'index.html' : path));
  if (!(file + sep).startsWith(normalize(root + sep))) return null;
  try {
    return { body: await readFile(file), file };
  } catch {
    return null;
  }
}

// Serves files under `root`; `routes` maps extra paths to handlers.
export async function startStaticServer({ root, routes = {} }) {
  return startServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://localhost').pathname);
    if (routes[path]) return routes[path](req, res);
    const found = await readUnder(root, path);
    if (!found) { res.writeHead(404).end(); return; }
    res.writeHead(200, { 'Content-Type': mimeTypes[extname(found.file)] || 'application/octet-stream',
                         'Cache-Control': 'no-store' });
    res.end(found.body);
  });
}
