// The product page starting up: in a plain browser from the emulation and inside the plug-in's
// stand-in, its start-up calls and "ready" line, a lit knob that cannot load, and where the page
// places the unit's parts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pageSuite } from './lib/fixture.mjs';
import { uiRoot } from './lib/pages.mjs';
import { openProduct, stageBox, readyLine } from './lib/product.mjs';

const suite = pageSuite();

const near = (actual, expected, tolerance, what) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not ${expected} ± ${tolerance}`);

test('in a plain browser the page starts from the emulation with every image, lit knob and preset', async () => {
  const logged = [];
  const { page, errors } = await openProduct(suite, {
    before: (p) => p.on('console', (m) => logged.push(m.text())),
  });
  await page.waitForFunction(() => document.querySelector('.display .title').textContent === 'Default');
  const state = await page.evaluate(() => ({
    title: document.title,
    drive: document.querySelector('[aria-label="Drive"]').getAttribute('aria-valuetext'),
    power: document.querySelector('[aria-label="Power"]').getAttribute('aria-checked'),
    images: [...document.images].filter((img) => img.naturalWidth > 0).length,
  }));
  assert.deepEqual(state, { title: 'Brindlow', drive: '3.0', power: 'true', images: 46 });
  const line = '[vellLog] ready 864x623 dpr=1 images=46/46 lit=8/8 font=true presets=25+0';
  for (let i = 0; i < 100 && !logged.includes(line); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(logged.includes(line), logged.join('\n'));

  // The drawer's state and a preset saved from the rail are kept in the browser across a reload.
  await page.click('#more');
  await page.click('[aria-label="Save preset"]');
  await page.fill('.save-name', 'Browser Sound');
  await page.press('.save-name', 'Enter');
  await page.waitForFunction(() => document.querySelector('.display .title').textContent === 'Browser Sound');
  await page.waitForFunction(() => localStorage.getItem('vell-ui-/index.html')?.includes('"drawer":true'));
  await page.reload();
  await page.waitForFunction(() => document.body.classList.contains('loaded'));
  await page.click('.display .name');
  assert.deepEqual(await page.evaluate(() => [
    document.body.classList.contains('drawer-open'),
    [...document.querySelectorAll('.user-items .item')].map((b) => b.textContent),
  ]), [true, ['Browser Sound']]);
  assert.deepEqual(errors, []);
});

test('inside the plug-in the page sizes its stage, restores its state, reads the presets and logs ready', async () => {
  const { page, stub, errors } = await openProduct(suite, {
    stub: { ui: '{"drawer":true,"size":1.25}', user: [{ name: 'Mine', values: { drive: 6 } }] },
  });
  // The rail's own saves of its A/B slots come 300 ms after it draws, whenever that is.
  const calls = (await stub.sent()).filter((m) => m.eventId === '__juce__invoke')
    .map((m) => [m.payload.name, ...m.payload.params])
    .filter(([name, text]) => !(name === 'setUiState' && 'ab' in JSON.parse(text)));
  const upToReady = calls.slice(0, calls.findIndex(([name]) => name === 'vellLog') + 1);
  // The page state comes before the first stage size, so that the window takes the drawer's
  // aspect at once.
  assert.deepEqual(upToReady, [
    ['defaults'],
    ['getUiState'],
    ['setStageSize', 1528, 1407],
    ['setUiState', '{"drawer":true,"size":1.25}'],
    ['setStageSize', 1528, 1407],
    ['presets'],
    ['setWindowWidth', 1080],
    ['vellLog', 'ready 864x623 dpr=1 images=46/46 lit=8/8 font=true presets=25+1'],
  ]);
  assert.deepEqual(await page.evaluate(() => [...document.body.classList].sort()),
                   ['drawer-open', 'drawer-out', 'loaded', 'no-anim']);
  assert.deepEqual(await page.$eval('#more', (b) => [b.getAttribute('aria-expanded'), b.textContent.trim()]),
                   ['true', '▲Less▲']);
  assert.deepEqual(errors, []);
});

test('a lit knob that cannot load is logged, and the page still starts', async () => {
  const { page, stub } = await openProduct(suite, {
    stub: true,
    before: (p) => p.route('**/knob-light.png', (route) => route.abort()),
  });
  const lines = (await stub.calls('vellLog')).map(([text]) => text);
  const failed = lines.filter((t) => t.startsWith('lit knob failed'));
  assert.equal(failed.length, 8);
  assert.ok(failed.every((t) => t === 'lit knob failed: vell-lit: cannot load assets/knob-light.png'), failed[0]);
  assert.match(await readyLine(stub), / images=46\/46 lit=0\/8 /);
  // The pointer bar still shows the value.
  await stub.host('drive', 10);
  assert.equal(await page.$eval('#controls .rot', (el) => el.style.transform), 'rotate(135deg)');
});

test('a start that fails is logged as an uncaught error, with its place', async () => {
  const logged = () => (window.__juceStub?.sent || []).some((m) => m.payload?.name === 'vellLog');
  const { page, stub, errors } = await openProduct(suite, {
    stub: true,
    ready: logged,
    // Markup without the drawer's plate: the start stops where it hooks up the plate.
    before: (p) => p.route('**/index.html', async (route) => {
      const response = await route.fetch();
      const body = (await response.text()).replace(/<button id="more"[\s\S]*?<\/button>/, '');
      await route.fulfill({ response, body });
    }),
  });
  const source = readFileSync(join(uiRoot, 'main.js'), 'utf8').split('\n');
  const line = source.findIndex((l) => l.includes('$("#more").addEventListener')) + 1;
  assert.deepEqual((await stub.calls('vellLog')).map(([text]) => text), [
    "error: Uncaught (in promise) TypeError: Cannot read properties of null (reading 'addEventListener')"
      + ` at ${suite.server.url}main.js:${line}`,
  ]);
  assert.equal(await page.evaluate(() => document.body.classList.contains('loaded')), false);
  assert.deepEqual(errors, []);
});

test('the unit, its controls and the top rail sit where the layout puts them', async () => {
  const { page } = await openProduct(suite, { stub: { ui: '{"drawer":true}' } });
  // [selector, left, top, width, height] in stage pixels; the body is 56 below the stage's top.
  const knob = (name, x, y, d) => [`[aria-label="${name}"]`, x - d / 2, y + 56 - d / 2, d, d];
  const sized = (sel, x, y, w, h) => [sel, x - w / 2, y + 56 - h / 2, w, h];
  const rail = (name, x) => [`[aria-label="${name}"]`, x - 82 * 44 / 157, 50.8 - 83.5 * 44 / 157, 165 * 44 / 157, 168 * 44 / 157];
  const boxes = [
    ['.chassis', 0, 56, 1536, 1024],
    ['.tray', 173.071, 870.7, 1187.858, 434.792],
    ['img[alt="Tarrowind"]', 631.451, 203.2, 268.097, 39.6],
    ['img.brand-print:not([alt="Tarrowind"])', 739.679, 165.89, 44.964, 42],
    knob('Style', 300, 588.5, 195),
    knob('Drive', 533.5, 588.5, 186),
    knob('Punish', 767, 588.5, 186),
    knob('Mix', 1000.5, 588.5, 186),
    knob('Output', 1234, 588.5, 186),
    sized('[aria-label="Power"]', 767, 774, 150, 104),
    sized('.snout-img', 767 + (502 - 501.5) * 140 / 943, 774 + (365 - 363.5) * 140 / 943, 1004 * 140 / 943, 730 * 140 / 943),
    knob('Tone', 293.108, 1107.95, 106.352),
    knob('Bias', 429.176, 1107.95, 106.352),
    knob('Low Cut', 565.244, 1107.95, 106.352),
    knob('High Cut', 701.312, 1107.95, 106.352),
    sized('[aria-label="Thump"]', 832.297, 1103.95, 90, 112),
    sized('[aria-label="Steep"]', 955.071, 1103.95, 90, 112),
    sized('[aria-label="Auto Gain"]', 1078.236, 1103.95, 90, 112),
    sized('[aria-label="Quality"]', 1234.636, 1115.95, 150, 86),
    sized('#more', 767, 1236.634, 250, 60),
    ['.rail', 173, 6, 1188, 90.4],
    rail('Undo', 297), rail('Redo', 359), rail('A/B compare', 421),
    rail('Copy to the other slot', 1113), rail('Save preset', 1175), rail('Menu', 1237),
    ['.display', 519.4, 25.2, 495.2, 50.4],
  ];
  for (const [sel, x, y, w, h] of boxes) {
    const b = await stageBox(page, sel);
    for (const [k, v] of Object.entries({ x, y, w, h })) near(b[k], v, 0.05, `${sel} ${k}`);
  }

  // Plaques by their lettering: centred on their points, each only as wide as its text needs.
  const plaques = await page.$$eval('.plaque', (els) => els.map((el) => el.textContent));
  assert.deepEqual(plaques, ['TONE', 'BIAS', 'LOW CUT', 'HIGH CUT', 'THUMP', 'STEEP', 'AUTO GAIN', 'QUALITY',
                             'STYLE', 'DRIVE', 'PUNISH', 'MIX', 'OUTPUT']);
  const plaqueAt = [
    [293.108, 1023.494, 108, 54], [429.176, 1023.494, 108, 54], [565.244, 1023.494, 108, 54],
    [701.312, 1023.494, 108, 54], [832.297, 1023.494, 108, 54], [955.071, 1023.494, 108, 54],
    [1078.236, 1023.494, 108, 54], [1234.636, 1023.494, 124, 54],
    [300, 450, 142, 87], [533.5, 450, 142, 87], [767, 450, 142, 87], [1000.5, 450, 142, 87], [1234, 450, 142, 87],
  ];
  for (const [i, [x, y, w, h]] of plaqueAt.entries()) {
    const b = await stageBox(page, `.plaque >> nth=${i}`);
    for (const [k, v] of Object.entries({ cx: x, cy: y + 56, w, h })) near(b[k], v, 0.05, `${plaques[i]} ${k}`);
  }
  const hits = await page.$$eval('.plaque-hit', (els) => els.map((el) => [el.style.width, el.style.height]));
  assert.deepEqual(hits, [...Array(4).fill(['108px', '29.7px']), ...Array(4).fill(['142px', '47.85px'])]);

  // Lit knobs: centred on their knobs, two canvas pixels per stage pixel.
  const lit = await page.$$eval('canvas.lit', (els) => els.map((c) => [c.width, c.className]));
  assert.deepEqual(lit, [...Array(4).fill([167, 'lit knob-img']), ...Array(4).fill([276, 'lit knob-img'])]);
  for (const [i, [x, y, d]] of [[293.108, 1107.95, 83.114], [533.5, 588.5, 137.847]].entries()) {
    const b = await stageBox(page, `canvas.lit >> nth=${i * 4}`);
    for (const [k, v] of Object.entries({ cx: x, cy: y + 56, w: d })) near(b[k], v, 0.05, `lit knob ${i} ${k}`);
  }

  // The style photos turn by their detent minus their fin angle; pointers and ticks by the knob's size.
  assert.deepEqual(await page.$$eval('.style-img', (els) => els.map((el) => el.style.transform)),
                   ['rotate(1.2deg)', 'rotate(-0.3deg)', 'rotate(-0.5deg)', 'rotate(0.4deg)', 'rotate(-5.5deg)']);
  const pointers = await page.$$eval('.pointer', (els) => els.map((el) => [el.style.width, el.style.height, el.style.top]
    .map((v) => Math.round(parseFloat(v) * 100) / 100)));
  assert.deepEqual([pointers[0], pointers[7]], [[4, 17.22, 0.82], [5.78, 28.56, 1.36]]);
  const tickRadii = await page.$$eval('svg.ticks', (els) => els.map((s) => {
    const l = s.querySelector('line');
    return [s.querySelectorAll('line').length, Math.hypot(l.x1.baseVal.value, l.y1.baseVal.value),
            Math.hypot(l.x2.baseVal.value, l.y2.baseVal.value)].map((v) => Math.round(v * 1000) / 1000);
  }));
  assert.deepEqual([tickRadii[0], tickRadii[4], tickRadii[5]], [[11, 44.653, 50.497], [5, 85, 92], [11, 75.5, 87.5]]);
});
