// The page harness itself: a page served over loopback renders in headless chromium.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser } from './lib/browser.mjs';
import { startStaticServer } from './lib/server.mjs';

test('a loopback page runs module scripts and reads canvas pixels', async () => {
  const root = mkdtempSync(join(tmpdir(), 'brindlow-page-'));
  writeFileSync(join(root, 'index.html'), '<canvas id="c" width="2" height="2"></canvas><script type="module" src="m.js"></script>');
  writeFileSync(join(root, 'm.js'), `const g = document.getElementById('c').getContext('2d');
    g.fillStyle = '#ff0000'; g.fillRect(0, 0, 2, 2); window.pixel = [...g.getImageData(0, 0, 1, 1).data];`);
  const server = await startStaticServer({ root });
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    await page.goto(server.url);
    await page.waitForFunction(() => window.pixel);
    assert.deepEqual(await page.evaluate(() => window.pixel), [255, 0, 0, 255]);
  } finally {
    await browser.close();
    await server.close();
    rmSync(root, { recursive: true, force: true });
  }
});
