// The lit rotor: the knob's material turns with the value while its light stays, rendered only
// when the angle changes, with its images loaded once per base.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from './lib/fixture.mjs';

const suite = pageSuite();
const LIT = 'fixtures/lit.html';
const KNOB = '../assets/knob';

test('the colour turns by the angle, clockwise, and each pixel keeps its own light', async () => {
  const { page } = await suite.open(LIT);
  const result = await page.evaluate(async (base) => {
    const pending = window.litRotor(window.stage, base, { cx: 200, cy: 150, size: 137.847, cls: 'knob-img' });
    const canvas = window.stage.querySelector('canvas');
    const placed = canvas && [canvas.className, canvas.width, canvas.height, canvas.style.left, canvas.style.top,
                              canvas.style.width, getComputedStyle(canvas).pointerEvents];
    const rotor = await pending;
    const n = canvas.width;
    const { albedo, light } = await window.scaledArt(base, n);
    const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));

    // Largest difference from the expected picture over the inner pixels, and whether the
    // outermost ring (where the source leaves the image) is clear.
    const compare = (got, source) => {
      let worst = 0, opaque = 0;
      for (let y = 1; y < n - 2; y++) {
        for (let x = 1; x < n - 2; x++) {
          const o = 4 * (y * n + x), s = 4 * source(x, y), gain = light[o] * 0.01;
          // Colours of see-through pixels lose precision in the canvas's premultiplied store.
          if (albedo[s + 3] === 255) for (let k = 0; k < 3; k++) worst = Math.max(worst, Math.abs(got[o + k] - Math.min(255, Math.round(albedo[s + k] * gain))));
          worst = Math.max(worst, Math.abs(got[o + 3] - albedo[s + 3]));
          if (got[o + 3] > 200) opaque++;
        }
      }
      const corner = got[3] + got[4 * (n - 1) + 3] + got[4 * (n * n - 1) + 3];
      return { worst, opaque, corner };
    };
    const at0 = compare(window.pixelsOf(canvas), (x, y) => y * n + x);
    rotor.set(90);
    await frames();
    // Turned 90° clockwise, the output pixel (x, y) shows the source pixel (y, n − 1 − x).
    const at90 = compare(window.pixelsOf(canvas), (x, y) => (n - 1 - x) * n + y);
    return { placed, at0, at90, same: rotor.el === canvas, n };
  }, KNOB);

  assert.deepEqual(result.placed, ['lit knob-img', 276, 276, '131.077px', '81.0765px', '137.847px', 'none']);
  assert.equal(result.same, true);
  for (const at of ['at0', 'at90']) {
    assert.ok(result[at].worst <= 1, `${at}: off by ${result[at].worst}`);
    assert.ok(result[at].opaque > 0.6 * result.n * result.n, `${at}: the knob shows`);
    assert.equal(result[at].corner, 0, `${at}: the corners stay clear`);
  }
});

test('a rotor repaints only for a new angle, once per frame, and its images load once per base', async () => {
  const { page } = await suite.open(LIT);
  const result = await page.evaluate(async (base) => {
    const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const rotor = await window.litRotor(window.stage, base, { cx: 100, cy: 100, size: 83.114 });
    const ctx = rotor.el.getContext('2d');
    let paints = 0;
    const put = ctx.putImageData.bind(ctx);
    ctx.putImageData = (...args) => { paints++; put(...args); };
    const counts = [];
    rotor.set(0);                              // the angle drawn at creation
    await frames();
    counts.push(paints);
    rotor.set(10); rotor.set(20); rotor.set(30);
    await frames();
    counts.push(paints);
    rotor.set(30);
    await frames();
    counts.push(paints);

    const second = await window.litRotor(window.stage, base, { cx: 300, cy: 100, size: 83.114 });
    const big = await window.litRotor(window.stage, base, { cx: 300, cy: 300, size: 400 });
    const coarse = await window.litRotor(window.stage, base, { cx: 300, cy: 300, size: 100, density: 1 });
    const loads = performance.getEntriesByType('resource').map((e) => e.name.split('/').pop())
      .filter((name) => name.startsWith('knob-'));
    return { counts, sizes: [rotor.el.width, second.el.width, big.el.width, coarse.el.width], loads };
  }, KNOB);
  assert.deepEqual(result.counts, [0, 1, 1]);
  assert.deepEqual(result.sizes, [167, 167, 512, 100]);
  assert.deepEqual(result.loads.sort(), ['knob-albedo.webp', 'knob-light.png']);
});

test('art that cannot load rejects with its address and leaves the canvas empty', async () => {
  const { page } = await suite.open(LIT);
  const result = await page.evaluate(async () => {
    const pending = window.litRotor(window.stage, '../assets/none', { cx: 100, cy: 100, size: 50 });
    const canvas = window.stage.querySelector('canvas');
    const message = await pending.then(() => 'resolved', (e) => e.message);
    return { message, blank: window.pixelsOf(canvas).every((v) => v === 0) };
  });
  assert.match(result.message, /^vell-lit: cannot load \.\.\/assets\/none-(albedo\.webp|light\.png)$/);
  assert.equal(result.blank, true);
});
