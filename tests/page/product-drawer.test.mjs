// The drawer of further controls: opening grows the window before the slide, closing shrinks it
// after the slide, and its state is kept in the page state through "setUiState"/"getUiState".
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from './lib/fixture.mjs';
import { openProduct, stageBox } from './lib/product.mjs';

const suite = pageSuite();

const classes = (page) => page.evaluate(() => ['drawer-out', 'drawer-open', 'no-anim']
  .filter((c) => document.body.classList.contains(c)));
const savedDrawer = async (stub) => (await stub.calls('setUiState')).map(([text]) => JSON.parse(text).drawer);
const plate = (page) => page.$eval('#more', (b) => [b.getAttribute('aria-expanded'), b.textContent.trim()]);

test('the drawer slides open after the window grows, and the window shrinks after it slides shut', async () => {
  const { page, stub } = await openProduct(suite, { stub: true, clock: true });
  await page.clock.pauseAt(2_000_000);
  assert.deepEqual(await classes(page), []);
  assert.deepEqual(await plate(page), ['false', '▼More▼']);
  const closedPlate = await stageBox(page, '#more');
  assert.ok(Math.abs(closedPlate.cx - 767) < 0.05 && Math.abs(closedPlate.cy - 934) < 0.05, JSON.stringify(closedPlate));

  await stub.clear();
  await page.click('#more');
  // The window takes the open aspect at once; the drawer shows raised and slides two frames later.
  assert.deepEqual(await stub.calls('setStageSize'), [[1528, 1407]]);
  assert.deepEqual(await savedDrawer(stub), [true], 'saved at once');
  assert.deepEqual(await classes(page), ['drawer-out']);
  assert.deepEqual(await plate(page), ['true', '▲Less▲']);
  await page.clock.runFor(40);
  assert.deepEqual(await classes(page), ['drawer-out', 'drawer-open']);

  await stub.clear();
  await page.click('#more');
  assert.deepEqual(await classes(page), ['drawer-out']);
  assert.deepEqual(await plate(page), ['false', '▼More▼']);
  assert.deepEqual(await savedDrawer(stub), [false]);
  await page.clock.runFor(259);
  assert.deepEqual([await classes(page), await stub.calls('setStageSize')], [['drawer-out'], []]);
  await page.clock.runFor(1);
  assert.deepEqual([await classes(page), await stub.calls('setStageSize')], [[], [[1528, 1101]]]);

  // A click during the closing slide takes over: the drawer opens and stays open.
  await page.click('#more');
  await page.clock.runFor(40);
  await page.click('#more');
  await page.clock.runFor(100);
  await page.click('#more');
  await page.clock.runFor(400);
  assert.deepEqual(await classes(page), ['drawer-out', 'drawer-open']);
  assert.deepEqual((await stub.calls('setStageSize')).at(-1), [1528, 1407]);
});

test('a drawer saved open comes back open without animation, and the next click animates', async () => {
  const { page, stub } = await openProduct(suite, { stub: { ui: '{"drawer":true,"ab":{"side":"B","A":null,"B":null}}' } });
  assert.deepEqual(await classes(page), ['drawer-out', 'drawer-open', 'no-anim']);
  assert.deepEqual((await stub.calls('setStageSize')).at(-1), [1528, 1407]);
  const openPlate = await stageBox(page, '#more');
  assert.ok(Math.abs(openPlate.cy - 1292.634) < 0.05, `open plate at ${openPlate.cy}`);
  // The drawer's controls are live: a toggle in it works.
  await page.click('[aria-label="Steep"]');
  assert.equal(await stub.value('steep'), true);

  await stub.clear();
  await page.click('#more');
  // The slide is animated now (and may already be over: this page runs on the real clock).
  assert.deepEqual((await classes(page)).filter((c) => c !== 'drawer-out'), []);
  // Only the drawer key changes; the rail's keys stay as they were (the rail saves them too, late).
  assert.deepEqual((await stub.calls('setUiState')).at(-1), ['{"drawer":false,"ab":{"side":"B","A":null,"B":null}}']);
  assert.equal(await page.$eval('#drawer', (el) => getComputedStyle(el).transitionDuration), '0.26s');
});

test('an unreadable page state starts with the drawer closed', async () => {
  const { page, stub } = await openProduct(suite, { stub: { ui: '{"drawer":tr' } });
  assert.deepEqual(await classes(page), []);
  assert.deepEqual(await stub.calls('setStageSize'), [[1528, 1101], [1528, 1101]]);
  assert.deepEqual(await plate(page), ['false', '▼More▼']);
});
