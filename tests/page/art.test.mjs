// The page's art, font and style sheet: files and pixel sizes, the measurements the product
// page places the art by (taken from the decoded pixels), the review screenshots, and the
// style sheet's state rules.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { launchBrowser } from './lib/browser.mjs';
import { startStaticServer } from './lib/server.mjs';
import {
  ANCHORS, DETENTS, FILES, WELLS, WELL_Y, CX, KNOB_FRAC,
} from './lib/art-anchors.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const assets = join(root, 'ui', 'assets');
let server, browser, probe;

before(async () => {
  server = await startStaticServer({ root });
  browser = await launchBrowser();
  probe = await browser.newPage();
  await probe.goto(`${server.url}tests/page/fixtures/art-probe.html`);
  await probe.waitForFunction(() => window.probe);
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const measure = (fn, ...args) => probe.evaluate(([f, a]) => window.probe[f](...a), [fn, args]);
const src = (name) => `/ui/assets/${name}`;
const near = (actual, expected, tol, what) =>
  assert.ok(Math.abs(actual - expected) <= tol, `${what}: ${actual} is not within ${tol} of ${expected}`);

// RIFF chunk ids of a WebP file, in order.
function webpChunks(bytes) {
  assert.equal(bytes.toString('latin1', 0, 4), 'RIFF');
  assert.equal(bytes.toString('latin1', 8, 12), 'WEBP');
  const chunks = [];
  for (let at = 12; at + 8 <= bytes.length;) {
    const size = bytes.readUInt32LE(at + 4);
    chunks.push({ id: bytes.toString('latin1', at, at + 4), flags: bytes[at + 8] });
    at += 8 + size + (size & 1);
  }
  return chunks;
}

test('every image decodes at its exact pixel size, and every WebP is lossy with alpha', async () => {
  for (const [name, [w, h]] of Object.entries(FILES)) {
    const b = await measure('box', src(name));
    assert.deepEqual([b.w, b.h], [w, h], name);
    if (!name.endsWith('.webp')) continue;
    const chunks = webpChunks(readFileSync(join(assets, name)));
    assert.equal(chunks[0].id, 'VP8X', `${name} has an extended header`);
    assert.ok(chunks[0].flags & 0x10, `${name} declares alpha`);
    assert.deepEqual(chunks.filter((c) => c.id !== 'VP8X').map((c) => c.id), ['ALPH', 'VP8 '], `${name} is lossy with an alpha chunk`);
    assert.ok(b.clear > 0, `${name} has see-through pixels`);
  }
});

test('knob-light.png is an 8-bit grey gain map: byte = gain x 100, unity outside the knob', async () => {
  const png = readFileSync(join(assets, 'knob-light.png'));
  assert.equal(png.toString('latin1', 12, 16), 'IHDR');
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]], [400, 400, 8, 0],
    'width, height, bit depth 8, colour type grey');
  const g = await measure('grey', src('knob-light.png'), [[0, 0], [399, 399], [200, 200], [200, 60], [200, 340]]);
  assert.equal(g.coloured, 0);
  const [corner1, corner2, centre, upper, lower] = g.at;
  assert.deepEqual([corner1, corner2], [100, 100], 'gain 1 outside the knob');
  assert.ok(centre > 40 && centre < 255, `cap gain ${centre / 100}`);
  assert.ok(upper > lower, 'the fixed light comes from above');
});

test('the brand SVGs are one cream path in their view boxes, titled with the maker', () => {
  for (const [name, box] of [['brand-mark.svg', '0 0 2048 1913'], ['brand-wordmark.svg', '0 0 1042.6 154']]) {
    const svg = readFileSync(join(assets, name), 'utf8');
    assert.match(svg, new RegExp(`viewBox="${box}"`), name);
    assert.equal(svg.match(/<path\b/g)?.length, 1, `${name}: one path`);
    assert.match(svg, /<path[^>]*\bfill="#F8E6BF"/, name);
    assert.match(svg, /<title>Tarrowind<\/title>/, name);
    assert.doesNotMatch(svg, /<(rect|circle|ellipse|polygon|text|g)\b/, `${name}: nothing but the path`);
  }
});

test('the font is a WOFF2 file and the style sheet loads it as Fredoka 500 to 700', async () => {
  const font = readFileSync(join(root, 'ui', 'fonts', 'fredoka.woff2'));
  assert.equal(font.toString('latin1', 0, 4), 'wOF2');
  assert.match(readFileSync(join(root, 'ui', 'fonts', 'OFL.txt'), 'utf8'), /SIL OPEN FONT LICENSE/);
  await onCasesPage(async (page) => {
    const ok = await page.evaluate(async () => {
      await document.fonts.load('700 20px Fredoka');
      await document.fonts.load('500 20px Fredoka');
      return document.fonts.check('700 20px Fredoka') && [...document.fonts].some((f) => f.family.replace(/"/g, '') === 'Fredoka' && f.status === 'loaded' && f.weight === '500 700');
    });
    assert.ok(ok);
  });
});

test('the chassis mirrors about the knob row axis and its wells sit where the knobs go', async () => {
  const m = await measure('mirrorAxis', src('chassis.webp'), CX - 8, CX + 8);
  assert.equal(m.axis, CX);
  for (const x of WELLS) {
    const c = await measure('darkCentre', src('chassis.webp'), x, WELL_Y, 45);
    near(c.x, x, 1, `well at ${x}: x`);
    near(c.y, WELL_Y, 1, `well at ${x}: y`);
    assert.ok(c.width > 186 && c.height > 186, `the well floor at ${x} holds a knob and its ticks`);
  }
});

test('trimmed bodies match the widths and anchors the page places each image by', async () => {
  for (const [n, [w, h, ax, ay, body]] of Object.entries(ANCHORS)) {
    const b = await measure('box', src(`${n}.webp`));
    const sx = b.w / w, sy = b.h / h;
    near(sx, sy, 0.01, `${n} keeps its cutout's proportions`);
    near((b.x0 + b.x1) / 2, ax * sx, 1, `${n} body centred on its anchor`);
    if (n.startsWith('toggle-lever')) {
      // each lever hinges on the base's pivot: its ball is round it, the bat points away
      const up = n.endsWith('up');
      near(up ? b.y1 : b.y0, ay * sy, 70 * sy, `${n} grows out of the pivot`);
      assert.ok(up ? b.y0 < (ay - 250) * sy : b.y1 > (ay + 250) * sy, `${n} points ${up ? 'up' : 'down'}`);
      continue;
    }
    near(b.x1 - b.x0, body * sx, Math.max(1.5, body * sx * 0.008), `${n} body width`);
  }
  const k = await measure('box', src('knob-albedo.webp'));
  near(k.x1 - k.x0, KNOB_FRAC * 400, 1.5, 'knurl-tip diameter of the knob');
});

test('each style photo points its fin at its detent angle', async () => {
  for (let i = 0; i < 5; i++) {
    const n = `style-${i}`;
    const [w, , ax, ay, body, fin] = ANCHORS[n];
    const b = await measure('box', src(`${n}.webp`));
    const s = b.w / w;
    const r = await measure('reach', src(`${n}.webp`), ax * s, ay * s, 1.06 * (body / 2) * s);
    assert.ok(r.count > 50, `${n}: the fin reaches past the skirt`);
    near(r.angle, fin, 1.5, `${n} fin angle`);
    // turned by the page's correction, it lands on the detent
    near(r.angle + Math.round((DETENTS[i] - fin) * 10) / 10, DETENTS[i], 1.5, `${n} detent`);
  }
});

test('the review screenshots are there and show the unit', async () => {
  for (const [file, w, h] of [['art-closed.png', 864, 623], ['art-open.png', 864, 796]]) {
    const png = readFileSync(join(root, 'docs', file));
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [w, h], file);
    const s = await measure('spread', `/docs/${file}`);
    assert.ok(s.sd > 25 && s.colours > 2000, `${file} is not blank (sd ${s.sd}, ${s.colours} colours)`);
  }
});

// ---- style sheet rules ----

// Runs body on a fresh page of the style-sheet fixture.
async function onCasesPage(body) {
  const page = await browser.newPage();
  try {
    await page.goto(`${server.url}tests/page/fixtures/style-cases.html`);
    await page.evaluate(() => document.fonts.ready);
    await body(page);
  } finally {
    await page.close();
  }
}

test('the page is invisible until loaded, then fades in over 160 ms', async () => {
  await onCasesPage(async (page) => {
    const before = await page.evaluate(() => getComputedStyle(document.body).opacity);
    assert.equal(before, '0');
    const fade = await page.evaluate(() => {
      document.body.classList.add('loaded');
      const cs = getComputedStyle(document.body);
      const start = Number(cs.opacity);
      const timing = [cs.transitionDuration, cs.transitionTimingFunction];
      for (const animation of document.getAnimations()) animation.finish();
      return { start, end: cs.opacity, timing };
    });
    assert.ok(fade.start < 1, 'fading, not popping in');
    assert.equal(fade.end, '1');
    assert.deepEqual(fade.timing, ['0.16s', 'ease-out']);
  });
});

test('the drawer, the More plate and the levers move at once under no-anim, and animate without it', async () => {
  await onCasesPage(async (page) => {
    const run = (noAnim) => page.evaluate((na) => {
      const b = document.body;
      const drawer = document.getElementById('drawer');
      const more = document.getElementById('more');
      const lever = document.getElementById('lever');
      const flush = () => [drawer, more, lever].forEach((e) => getComputedStyle(e).transform + getComputedStyle(e).top);
      document.documentElement.style.setProperty('--plate-closed', '878px');
      document.documentElement.style.setProperty('--plate-open', '1236.634px');
      // start closed, with the lever up, without animating the reset
      b.className = 'loaded no-anim';
      lever.classList.remove('hide');
      flush();
      if (!na) b.classList.remove('no-anim');
      flush();
      b.classList.add('drawer-out', 'drawer-open');
      lever.classList.add('hide');
      return {
        drawer: getComputedStyle(drawer).transform,
        visibility: getComputedStyle(drawer).visibility,
        more: getComputedStyle(more).top,
        lever: getComputedStyle(lever).visibility,
        origin: getComputedStyle(lever).transformOrigin,
      };
    }, noAnim);
    const instant = await run(true);
    assert.equal(instant.drawer, 'none', 'drawer in place at once');
    assert.equal(instant.visibility, 'visible');
    assert.equal(instant.more, '1236.63px');
    assert.equal(instant.lever, 'hidden', 'old lever gone at once');
    assert.equal(instant.origin, '50px 103.9px', 'levers pivot at 50 % / 51.95 %');
    const animated = await run(false);
    assert.match(animated.drawer, /^matrix\(1, 0, 0, 1, 0, -3\d\d(\.\d+)?\)$/, 'drawer still raised when the slide starts');
    assert.equal(animated.more, '878px');
    assert.equal(animated.lever, 'visible', 'old lever still folding');
    const settled = await page.evaluate(() => {
      // Run the transitions to their end instead of waiting for them: a loaded machine lags.
      for (const animation of document.getAnimations()) animation.finish();
      return [getComputedStyle(document.getElementById('drawer')).transform,
        getComputedStyle(document.getElementById('lever')).visibility];
    });
    assert.deepEqual(settled, ['none', 'hidden']);
  });
});

test('a help bubble hangs above its element, or under it with "below"', async () => {
  await onCasesPage(async (page) => {
    const place = (below) => page.evaluate((bl) => {
      const el = document.getElementById('target').getBoundingClientRect();
      const tip = document.getElementById('tip');
      const stage = document.getElementById('stage').getBoundingClientRect();
      tip.className = 'vell-tip show' + (bl ? ' below' : '');
      tip.style.left = `${el.left + el.width / 2 - stage.left}px`;
      tip.style.top = `${(bl ? el.bottom + 10 : el.top - 10) - stage.top}px`;
      const t = tip.getBoundingClientRect();
      return { el: [el.top, el.bottom, el.left + el.width / 2], tip: [t.top, t.bottom, t.left + t.width / 2], width: t.width };
    }, below);
    const above = await place(false);
    near(above.tip[1], above.el[0] - 10, 0.5, 'bubble bottom 10 px above the element');
    near(above.tip[2], above.el[2], 0.5, 'bubble centred on the element');
    const under = await place(true);
    near(under.tip[0], under.el[1] + 10, 0.5, 'bubble top 10 px below the element');
    near(under.tip[2], under.el[2], 0.5, 'bubble centred on the element');
    assert.ok(under.width <= 360);
  });
});

test('bypassed fades plaques and ticks to 0.6, whatever their own colour', async () => {
  await onCasesPage(async (page) => {
    const read = () => page.evaluate(() => [...document.querySelectorAll('.plaque, .ticks')]
      .map((e) => getComputedStyle(e).opacity));
    assert.deepEqual(await read(), ['1', '1', '1', '1']);
    const fades = await page.evaluate(() => {
      document.body.classList.add('bypassed');
      const faded = [...document.querySelectorAll('.plaque, .ticks')].map((e) => {
        const cs = getComputedStyle(e);
        return [cs.transitionProperty, cs.transitionDuration, Number(cs.opacity) > 0.6];
      });
      // Run the fades to their end instead of waiting for them: a loaded machine lags.
      for (const animation of document.getAnimations()) animation.finish();
      return faded;
    });
    assert.deepEqual(fades, Array(4).fill(['opacity', '0.16s', true]), 'fading over 160 ms');
    assert.deepEqual(await read(), ['0.6', '0.6', '0.6', '0.6']);
    const colours = await page.evaluate(() => [...document.querySelectorAll('.plaque')].map((e) => getComputedStyle(e).color));
    assert.deepEqual(colours, ['rgb(255, 61, 149)', 'rgba(244, 230, 200, 0.38)'], 'live and off keep their colours');
  });
});
