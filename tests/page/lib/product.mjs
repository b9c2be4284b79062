// The product page in tests: opening it (with the plug-in's stand-in or the browser emulation)
// and reading or pointing at places in stage pixels.
import { gestures } from './juce-stub.mjs';

export const PRODUCT = 'index.html';

export const loaded = () => document.body.classList.contains('loaded');

// Opens the product page once it has finished starting; `options` as for suite.open.
export const openProduct = (suite, options = {}) => suite.open(PRODUCT, { ready: loaded, ...options });

// An element's box in stage pixels (the stage is 1536 stage pixels wide).
export function stageBox(page, selector) {
  return page.$eval(selector, (el) => {
    const s = document.querySelector('#stage').getBoundingClientRect();
    const k = s.width / 1536;
    const r = el.getBoundingClientRect();
    const x = (r.left - s.left) / k, y = (r.top - s.top) / k, w = r.width / k, h = r.height / k;
    return { x, y, w, h, cx: x + w / 2, cy: y + h / 2 };
  });
}

// Window pixels of a stage point, and the window pixels per stage pixel.
export function toWindow(page, x, y) {
  return page.evaluate(([sx, sy]) => {
    const s = document.querySelector('#stage').getBoundingClientRect();
    const k = s.width / 1536;
    return { x: s.left + sx * k, y: s.top + sy * k, k };
  }, [x, y]);
}

// Presses at the centre of an element, moves by (dx, dy) stage pixels in `steps` and releases.
export async function dragBy(page, selector, dx, dy, { steps = 4, hold } = {}) {
  const box = await stageBox(page, selector);
  const from = await toWindow(page, box.cx, box.cy);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + dx * from.k, from.y + dy * from.k, { steps });
  if (hold) await hold();
  await page.mouse.up();
}

// The gestures one slider relay saw, with checks that nothing was sent outside a gesture.
export async function sliderGestures(stub, id) {
  const g = gestures(await stub.relay(id));
  if (g.loose.length || g.unbalanced) throw new Error(`${id}: values outside gestures ${JSON.stringify(g)}`);
  return g.gestures;
}

// The "ready" line the page logs once started.
export async function readyLine(stub) {
  return (await stub.calls('vellLog')).map(([text]) => text).find((t) => t.startsWith('ready '));
}

export const nextFrames = (page, n = 2) => page.evaluate((count) => new Promise((resolve) => {
  const step = (left) => (left ? requestAnimationFrame(() => step(left - 1)) : resolve());
  step(count);
}), n);
