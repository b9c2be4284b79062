// The window's resize corner, which the page draws because the web view's window covers the
// editor's own: a drag asks the editor for widths through its window sizing, and the size menu's
// factor follows, so that the next start asks for the same width.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from './lib/fixture.mjs';
import { openProduct, nextFrames } from './lib/product.mjs';

const suite = pageSuite();

async function dragCorner(page, dx, dy) {
  const box = await page.$eval('.resize-corner', (el) => {
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await page.mouse.move(box.x, box.y);
  await page.mouse.down();
  await page.mouse.move(box.x + dx, box.y + dy, { steps: 5 });
  await nextFrames(page);
  await page.mouse.up();
}

test('the corner sits at the window\'s bottom right, above the page', async () => {
  const { page, errors } = await openProduct(suite, { stub: true });
  const corner = await page.evaluate(() => {
    const el = document.querySelector('.resize-corner');
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(innerWidth - 4, innerHeight - 4);
    return { right: innerWidth - r.right, bottom: innerHeight - r.bottom, cursor: getComputedStyle(el).cursor, hit: hit === el };
  });
  assert.deepEqual(corner, { right: 0, bottom: 0, cursor: 'nwse-resize', hit: true });
  assert.deepEqual(errors, []);
});

test('dragging the corner asks for widths along the window\'s diagonal and keeps the last as the size', async () => {
  const { page, stub, errors } = await openProduct(suite, { stub: { ui: '{"size":1}' } });
  const [w, h] = await page.evaluate(() => [innerWidth, innerHeight]);
  await stub.clear();
  const cases = [
    { dx: 100, dy: 100, width: Math.round(w + (100 + 100 * (w / h)) / 2) },
    { dx: -120, dy: 0, width: Math.round(w - 60) },
    { dx: 0, dy: 80, width: Math.round(w + (80 * (w / h)) / 2) },
  ];
  for (const c of cases) {
    await stub.clear();
    await dragCorner(page, c.dx, c.dy);
    const widths = (await stub.calls('setWindowWidth')).map(([width]) => width);
    assert.ok(widths.length >= 2, `${JSON.stringify(c)}: ${widths}`);
    assert.equal(widths.at(-1), c.width, JSON.stringify(c));
    const saved = (await stub.calls('setUiState')).map(([text]) => JSON.parse(text)).at(-1);
    assert.equal(saved.size, c.width / 864, JSON.stringify(c));
  }

  // A press that does not move changes nothing.
  await stub.clear();
  await dragCorner(page, 0, 0);
  assert.deepEqual(await stub.calls('setWindowWidth'), []);
  assert.deepEqual(await stub.calls('setUiState'), []);
  assert.deepEqual(errors, []);
});
