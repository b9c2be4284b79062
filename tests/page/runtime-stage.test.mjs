// Stage fitting and help bubbles of the page runtime.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from './lib/fixture.mjs';

const suite = pageSuite();
const RUNTIME = 'fixtures/runtime.html';

// Where the stage's content box and bottom edge land in the window, and the stage's scale.
async function placement(page, bottom) {
  return page.evaluate((contentBottom) => {
    const m = new DOMMatrix(getComputedStyle(document.querySelector('#stage')).transform);
    return {
      scale: m.a,
      left: m.e + 53 * m.a,
      right: innerWidth - (m.e + 1481 * m.a),
      top: m.f + 11 * m.a,
      bottom: innerHeight - (m.f + contentBottom * m.a),
    };
  }, bottom);
}

test('the stage fills each window size with an even margin, drawer closed and open', async () => {
  const { page, stub } = await suite.open(RUNTIME, { stub: true });
  const windows = {
    closed: [[648, 467], [864, 623], [1080, 778], [1296, 934]],
    open: [[648, 597], [864, 796], [1080, 994], [1296, 1193]],
  };
  assert.deepEqual(await stub.calls('setStageSize'), [[1528, 1101]]);
  for (const [state, sizes] of Object.entries(windows)) {
    const bottom = state === 'open' ? 1318 : 1012;
    if (state === 'open') {
      await stub.clear();
      await page.evaluate(() => window.vell.setStageHeight(1318));
      assert.deepEqual(await stub.calls('setStageSize'), [[1528, 1407]]);
    }
    for (const [width, height] of sizes) {
      await page.setViewportSize({ width, height });
      // The stage follows the window's resize event.
      const expected = Math.min(width / 1528, height / (bottom + 89));
      await page.waitForFunction((e) => Math.abs(window.vell.stageScale() - e) < 1e-12, expected);
      const p = await placement(page, bottom);
      assert.ok(Math.abs(p.scale - expected) < 1e-5, `${state} ${width}x${height}: transform scale ${p.scale}`);
      // Every margin is the frame margin of 50 stage pixels, give or take the window's rounding.
      for (const side of ['left', 'right', 'top', 'bottom']) {
        assert.ok(Math.abs(p[side] - 50 * p.scale) < 0.5, `${state} ${width}x${height}: ${side} margin ${p[side]}`);
      }
    }
  }
  // The stage element spans the stage width and the content's bottom plus the margin.
  assert.deepEqual(await page.$eval('#stage', (el) => [el.style.width, el.style.height]), ['1536px', '1368px']);
});

test('a stage without a content box is centred whole and sends its size only when its height changes', async () => {
  const { page, stub } = await suite.open(RUNTIME, { stub: true, viewport: { width: 1000, height: 1000 } });
  await stub.clear();
  await page.evaluate(() => window.vell.stage(document.querySelector('#stage'), 800, 400));
  assert.deepEqual(await stub.calls('setStageSize'), []);
  const m = await page.evaluate(() => {
    const t = new DOMMatrix(getComputedStyle(document.querySelector('#stage')).transform);
    return [t.a, t.e, t.f];
  });
  assert.deepEqual(m, [1.25, 0, 250]);
  await page.evaluate(() => window.vell.setStageHeight(500));
  assert.deepEqual(await stub.calls('setStageSize'), [[800, 500]]);
});

test('a help bubble opens after its delay, below an element near the stage top and above others', async () => {
  const { page } = await suite.open(RUNTIME, { stub: true, clock: true });
  await page.clock.pauseAt(2_000_000);
  const bubble = () => page.$eval('.vell-tip', (el) => ({
    text: el.textContent, classes: [...el.classList].sort(), left: el.style.left, top: el.style.top,
    inStage: el.parentElement.id === 'stage', role: el.getAttribute('role'),
  }));

  await page.hover('#tip-high');
  await page.clock.runFor(650);
  assert.equal(await page.$('.vell-tip'), null, 'no bubble before the delay');
  await page.clock.runFor(100);
  // The element spans 1200…1280 × 120…160: below it, 10 stage pixels from its bottom.
  const high = await bubble();
  assert.deepEqual(high, { text: 'High up', classes: ['below', 'show', 'vell-tip'], left: '1240px', top: '170px',
                           inStage: true, role: 'tooltip' });
  await page.mouse.down();
  assert.deepEqual((await bubble()).classes, ['below', 'vell-tip']);
  await page.mouse.up();

  await page.hover('#tip-low');
  await page.clock.runFor(700);
  const low = await bubble();
  assert.deepEqual([low.text, low.classes, low.top], ['Further down', ['show', 'vell-tip'], '690px']);
  await page.mouse.move(5, 5);
  assert.deepEqual((await bubble()).classes, ['vell-tip']);
});
