// Review screenshots of the art laid out as the product page places it, in headless
// chromium: the drawer closed (864 x 623) and open (864 x 796). Run: node tools/art/screenshots.mjs
// [scale]; a scale of 2 writes double-size pictures to /tmp for a closer look.
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { launchBrowser } from '../../tests/page/lib/browser.mjs';
import { startStaticServer } from '../../tests/page/lib/server.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const k = Number(process.argv[2] || 1);
const shots = [
  { file: 'art-closed.png', query: '', size: [864, 623] },
  { file: 'art-open.png', query: '?drawer=open', size: [864, 796] },
  { file: 'art-bypassed.png', query: '?bypassed', size: [864, 623] },
];

const server = await startStaticServer({ root });
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  for (const { file, query, size } of shots) {
    await page.setViewportSize({ width: size[0] * k, height: size[1] * k });
    await page.goto(`${server.url}tests/page/fixtures/art-layout.html${query}`);
    const ready = await page.waitForFunction(() => window.artReady).then((h) => h.jsonValue());
    if (ready.images !== ready.all) throw new Error(`${file}: ${ready.images}/${ready.all} images loaded`);
    const out = k === 1 ? join(root, 'docs', file) : join('/tmp', file.replace('.png', `@${k}x.png`));
    await page.screenshot({ path: out });
    console.log(out);
  }
} finally {
  await browser.close();
  await server.close();
}
