// Review screenshots of the editor page, in headless chromium against the tests' stand-in for the
// plug-in: the window sizes the editor offers, with the drawer closed and open, and the preset
// list. Run: node tools/page/screenshots.mjs [scale]; a scale of 2 writes double-size pictures to
// /tmp for a closer look.
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { launchBrowser } from '../../tests/page/lib/browser.mjs';
import { startPageServer } from '../../tests/page/lib/pages.mjs';
import { installJuceStub } from '../../tests/page/lib/juce-stub.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const k = Number(process.argv[2] || 1);
const USER = [{ name: 'Late Night Keys', values: { style: 'Triode', drive: 5 } }, { name: 'Vox Crunch', values: {} }];

const shots = [
  { file: 'page-closed-864.png', size: [864, 623] },
  { file: 'page-open-864.png', size: [864, 796], drawer: true },
  { file: 'page-closed-648.png', size: [648, 467] },
  // A preset with one knob moved: the lamp lights and the knob's plaque reads its value.
  { file: 'page-open-1296.png', size: [1296, 1193], drawer: true, preset: 'Smoky Kick',
    act: async (page, stub) => {
      await stub.host('drive', 6.2);
      await page.hover('[aria-label="Drive"]');
    } },
  { file: 'page-presets-1080.png', size: [1080, 778], preset: 'Warm Mic',
    act: (page) => page.click('.display .name') },
  { file: 'page-menu-1080.png', size: [1080, 778], act: (page) => page.click('[aria-label="Menu"]') },
];

const server = await startPageServer();
const browser = await launchBrowser();
try {
  for (const { file, size, drawer, preset, act } of shots) {
    const page = await browser.newPage();
    await page.setViewportSize({ width: size[0] * k, height: size[1] * k });
    const stub = await installJuceStub(page, { ui: JSON.stringify(drawer ? { drawer: true } : {}), user: USER });
    await page.goto(`${server.url}index.html`);
    await page.waitForFunction(() => document.body.classList.contains('loaded'));
    if (preset) {
      // As from the host's program menu: the next "levels" carries the new preset revision.
      await stub.levels({});
      await stub.load('factory', preset);
      await stub.levels({});
    }
    if (act) await act(page, stub);
    // Fades and lit knobs settle.
    await page.waitForTimeout(400);
    const line = (await stub.calls('vellLog')).map(([t]) => t).find((t) => t.startsWith('ready '));
    if (!/images=46\/46 lit=8\/8 font=true/.test(line)) throw new Error(`${file}: ${line}`);
    const out = k === 1 ? join(root, 'docs', file) : join('/tmp', file.replace('.png', `@${k}x.png`));
    await page.screenshot({ path: out });
    console.log(out);
    await page.close();
  }
} finally {
  await browser.close();
  await server.close();
}
