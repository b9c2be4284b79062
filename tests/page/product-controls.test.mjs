// The product page's controls on the plug-in's stand-in: every knob, the style selector, the power
// button, the bat toggles and the quality slide drive their parameters with the house gestures
// (one gesture, one undo step); the plaques read values while a control is used, and take typed
// values.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from './lib/fixture.mjs';
import { openProduct, stageBox, toWindow, dragBy, sliderGestures } from './lib/product.mjs';

const suite = pageSuite();
const DRAWER_OPEN = { ui: '{"drawer":true}' };

const near = (actual, expected, tolerance, what) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not ${expected} ± ${tolerance}`);

const label = (name) => `[aria-label="${name}"]`;

test('each knob turns its parameter by a drag, as one gesture and one undo step', async () => {
  const { page, stub } = await openProduct(suite, { stub: DRAWER_OPEN });
  // name, id, value before, value after a drag of 40 stage pixels to the right (an eighth of the range)
  const cases = [
    ['Drive', 'drive', 3, 4.25],
    ['Punish', 'punish', 0, 1.25],
    ['Mix', 'mix', 1, 1],
    ['Output', 'output', 0, 6],
    ['Tone', 'tone', 0, 3],
    ['Bias', 'bias', 0, 0.25],
    ['Low Cut', 'lowcut', 20, 20 * Math.pow(50, 0.125)],
    ['High Cut', 'highcut', 20000, 20000],
  ];
  for (const [name, id, before, after] of cases) {
    near(await stub.value(id), before, 1e-4, `${name} before`);
    await stub.clear();
    await dragBy(page, label(name), 40, 0);
    near(await stub.value(id), after, 1e-3, `${name} after the drag`);
    const drag = await sliderGestures(stub, id);
    assert.equal(drag.length, 1, `${name}: one gesture`);
    assert.equal((await stub.undoSteps()).length, after === before ? 0 : 1, `${name}: undo steps`);
  }
  // The pointer bar and the lit material turn together: -135° at the bottom of the range, +135° at the top.
  await stub.host('drive', 0);
  await stub.host('output', 24);
  const turns = await page.$$eval('#controls .rot', (els) => els.map((el) => el.style.transform));
  assert.deepEqual(turns, ['rotate(-135deg)', 'rotate(-101.25deg)', 'rotate(135deg)', 'rotate(135deg)']);
  // A double-click returns to the plug-in's default.
  await stub.clear();
  await page.dblclick(label('Drive'));
  assert.deepEqual((await sliderGestures(stub, 'drive')).filter((g) => g.length), [[3]]);
});

test('the style selector steps by clicks, drags, the wheel and keys, one undo step per style', async () => {
  const { page, stub } = await openProduct(suite, { stub: true });
  const STYLE = label('Style');
  const style = () => stub.value('style');
  const box = await stageBox(page, STYLE);
  const at = await toWindow(page, box.cx, box.cy);

  // A press with at most 4 stage pixels of movement steps on, wrapping from Pentode to Tape.
  await stub.host('style', 4);
  await dragBy(page, STYLE, 3, 0, { steps: 1 });
  assert.equal(await style(), 0);
  await dragBy(page, STYLE, 0, 0);
  assert.equal(await style(), 1);

  // One detent per 24 stage pixels right or up; a drag never steps on release.
  await stub.host('style', 0);
  await dragBy(page, STYLE, 23, 0);
  assert.equal(await style(), 0, '23 px changes nothing');
  await dragBy(page, STYLE, 12.5, -12.5);
  assert.equal(await style(), 1, '25 px right and up selects the next style');

  await stub.host('style', 3);
  await stub.clear();
  let passed = [];
  await dragBy(page, STYLE, -60, 0, {
    steps: 12,
    hold: async () => { passed = (await stub.relay('style')).map((m) => m.value); },
  });
  assert.deepEqual(passed, [0.5, 0.25], 'Triode passes Transformer and ends on Tube');
  assert.equal((await stub.undoSteps()).length, 2);
  assert.equal(await page.$eval(STYLE, (el) => el.getAttribute('aria-valuetext')), 'Tube');

  // The wheel: 40 units down select the previous style, and the ends do not wrap.
  await page.mouse.move(at.x, at.y);
  await page.mouse.wheel(0, 20);
  await page.mouse.wheel(0, 20);
  assert.equal(await style(), 0);
  await page.mouse.wheel(0, 40);
  assert.equal(await style(), 0);
  await page.mouse.wheel(0, -45);
  assert.equal(await style(), 1);

  await page.focus(STYLE);
  for (const [key, expected] of [['ArrowRight', 2], ['ArrowUp', 3], ['ArrowLeft', 2], ['ArrowDown', 1],
                                 ['ArrowDown', 0], ['ArrowDown', 0]]) {
    await page.keyboard.press(key);
    assert.equal(await style(), expected, key);
  }

  // Only the current style's photo and tick show.
  await stub.host('style', 2);
  assert.deepEqual(await page.$$eval('.style-img', (els) => els.map((el) => el.classList.contains('on'))),
                   [false, false, true, false, false]);
  assert.deepEqual(await page.$$eval('.style-ticks line', (els) => els.map((el) => el.classList.contains('on'))),
                   [false, false, true, false, false]);
});

test('the power button, the bat toggles and the quality slide each make one change per action', async () => {
  const { page, stub } = await openProduct(suite, { stub: DRAWER_OPEN });
  const POWER = label('Power');

  // Power drives "bypass" inverted: named "Power", checked while the effect works.
  assert.deepEqual(await page.$eval(POWER, (el) => [el.getAttribute('role'), el.getAttribute('aria-checked')]),
                   ['switch', 'true']);
  const box = await stageBox(page, POWER);
  const at = await toWindow(page, box.cx, box.cy);
  await page.mouse.move(at.x, at.y);
  await page.mouse.down();
  assert.ok(await page.$eval('.snout-img', (el) => el.classList.contains('pressed')), 'sinks while held');
  await page.mouse.up();
  assert.equal(await stub.value('bypass'), true);
  assert.deepEqual(await page.evaluate(() => [
    document.querySelector('.snout-img').classList.contains('pressed'),
    document.querySelector('.snout-img').getAttribute('src'),
    document.body.classList.contains('bypassed'),
    document.querySelector('[aria-label="Power"]').getAttribute('aria-checked'),
  ]), [false, 'assets/snout-off.webp', true, 'false']);
  await stub.host('bypass', false);
  assert.equal(await page.evaluate(() => document.body.classList.contains('bypassed')), false, 'follows the host');

  // Bat toggles: the lever shows the state, the plaque dims while off.
  const lever = (name) => page.evaluate((n) => {
    const hit = document.querySelector(`[aria-label="${n}"]`);
    const [up, down] = [...hit.parentElement.querySelectorAll('.lever')].filter((el) =>
      Math.abs(parseFloat(el.dataset.cx) - parseFloat(hit.style.left) - 45) < 0.01);
    const plaque = [...document.querySelectorAll('.plaque')].find((p) => p.textContent === n.toUpperCase());
    return [hit.getAttribute('aria-checked'), !up.classList.contains('hide'), !down.classList.contains('hide'),
            plaque.classList.contains('off')];
  }, name);
  assert.deepEqual(await lever('Thump'), ['false', false, true, true]);
  assert.deepEqual(await lever('Auto Gain'), ['true', true, false, false]);
  await page.click(label('Thump'));
  await page.focus(label('Auto Gain'));
  await page.keyboard.press('Space');
  assert.deepEqual([await stub.value('thump'), await stub.value('autogain')], [true, false]);
  assert.deepEqual(await lever('Thump'), ['true', true, false, false]);
  assert.deepEqual(await lever('Auto Gain'), ['false', false, true, true]);

  // Quality: a click steps on and wraps; arrows stop at the ends.
  const QUALITY = label('Quality');
  const quality = async () => [await stub.value('quality'),
    await page.$eval(QUALITY, (el) => [el.getAttribute('aria-valuenow'), el.getAttribute('aria-valuetext')]),
    await page.$eval('.thumb-img', (el) => el.style.transform),
    await page.$$eval('.legend', (els) => els.filter((el) => el.classList.contains('on')).map((el) => el.textContent))];
  assert.deepEqual(await quality(), [1, ['1', '4x'], 'translateX(0px)', ['4x']]);
  await page.click(QUALITY);
  assert.deepEqual(await quality(), [2, ['2', '8x'], 'translateX(24.2px)', ['8x']]);
  await page.keyboard.press('ArrowRight');
  assert.equal(await stub.value('quality'), 2, 'ArrowRight at 8x stays');
  await page.click(QUALITY);
  assert.deepEqual(await quality(), [0, ['0', '2x'], 'translateX(-24.2px)', ['2x']]);
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('Enter');
  assert.equal(await stub.value('quality'), 1);

  assert.deepEqual((await stub.undoSteps()).map((step) => step.map((c) => c.id)),
                   [['bypass'], ['thump'], ['autogain'], ['quality'], ['quality'], ['quality']]);
});

test('a plaque reads the value while its control is hovered, focused or turned', async () => {
  const { page, stub } = await openProduct(suite, { stub: DRAWER_OPEN });
  const plaques = () => page.$$eval('.plaque', (els) => Object.fromEntries(els.map((el, i) => [i, {
    text: el.textContent, live: el.classList.contains('live'),
    size: el.querySelector('text').getAttribute('font-size'),
    spacing: el.querySelector('text').style.letterSpacing,
    length: el.querySelector('text').getComputedTextLength(),
  }])));
  const DRIVE = 9, STYLE = 8, TONE = 0;

  const shows = async (i) => { const p = (await plaques())[i]; return [p.text, p.live]; };
  await page.hover(label('Drive'));
  assert.deepEqual(await shows(DRIVE), ['3.0', true]);
  await stub.host('drive', 7.25);
  assert.equal((await plaques())[DRIVE].text, '7.3', 'a live plaque follows the value');
  await page.mouse.move(5, 5);
  assert.deepEqual(await shows(DRIVE), ['DRIVE', false]);

  // Turning keeps the value up until the knob is let go, wherever the pointer went.
  await dragBy(page, label('Drive'), 300, 0, {
    hold: async () => assert.deepEqual(await shows(DRIVE), ['10.0', true]),
  });
  assert.deepEqual(await shows(DRIVE), ['DRIVE', false]);

  // Tone and bias carry a true minus sign; focus shows the value, blur the name.
  await stub.host('tone', -2);
  await page.focus(label('Tone'));
  assert.equal((await plaques())[TONE].text, '\u22122.0');
  await page.focus(label('Bias'));
  assert.deepEqual([(await plaques())[TONE].text, (await plaques())[TONE + 1].text], ['TONE', '0.0']);

  // A long readout first closes its letter spacing, then shrinks its font to fit 118 px.
  await stub.host('style', 2);
  await page.hover(label('Style'));
  const style = (await plaques())[STYLE];
  assert.equal(style.text, 'Transformer');
  assert.equal(style.spacing, '0em');
  assert.ok(Number(style.size) < 29 && style.length <= 118.01, JSON.stringify(style));
  await page.mouse.move(5, 5);
  const name = (await plaques())[STYLE];
  assert.deepEqual([name.text, name.size, name.spacing], ['STYLE', '29', '0.1em']);
});

test('double-clicking a plaque takes a typed value as one gesture; Escape and bad text change nothing', async () => {
  const { page, stub } = await openProduct(suite, { stub: DRAWER_OPEN });
  const HIGHCUT_PLAQUE = '.plaque-hit >> nth=3';
  const field = '.value-entry';

  await page.dblclick(HIGHCUT_PLAQUE);
  assert.deepEqual(await page.$eval(field, (el) => [el.value, el.selectionStart, el.selectionEnd,
    el.getAttribute('aria-label'), document.activeElement === el]), ['20.0 kHz', 0, 8, 'High Cut value', true]);
  assert.equal(await page.$eval('.plaque >> nth=3', (el) => el.style.visibility), 'hidden');
  const b = await stageBox(page, field);
  near(b.w, 92, 0.05, 'field width');
  near(b.cx, 701.312, 0.05, 'field centre');

  // Ctrl+Z inside the field is the field's own.
  await stub.clear();
  await page.keyboard.type('8');
  await page.keyboard.press('Control+z');
  await page.keyboard.press('Control+a');
  await page.keyboard.type('8k');
  await page.keyboard.press('Enter');
  const typed = await sliderGestures(stub, 'highcut');
  assert.equal(typed.length, 1);
  assert.deepEqual(typed[0].map((v) => Math.fround(v)), [8000]);
  assert.equal((await stub.undoSteps()).length, 1);
  assert.deepEqual(await stub.calls('undo'), []);
  assert.equal(await page.$(field), null);
  assert.equal(await page.$eval('.plaque >> nth=3', (el) => el.style.visibility), '');

  for (const finish of ['Escape', 'Enter']) {
    await stub.clear();
    await page.dblclick(HIGHCUT_PLAQUE);
    await page.keyboard.type(finish === 'Escape' ? '2k' : 'loud');
    await page.keyboard.press(finish);
    assert.deepEqual(await stub.relay('highcut'), [], finish);
    assert.equal(await page.$(field), null, finish);
  }

  // Leaving the field commits too; the drive plaque takes plain numbers.
  await page.dblclick('.plaque-hit >> nth=4');
  await page.keyboard.type('6.5');
  await page.mouse.click(5, 5);
  near(await stub.value('drive'), 6.5, 1e-6, 'drive after leaving the field');
});

test('a value field left without typing changes nothing, though it holds the rounded readout', async () => {
  const { page, stub } = await openProduct(suite, { stub: DRAWER_OPEN });
  // plaque, parameter, value, readout in the field, how the field is left
  const cases = [
    ['.plaque-hit >> nth=3', 'highcut', 15678, '15.7 kHz', () => page.keyboard.press('Enter')],
    ['.plaque-hit >> nth=4', 'drive', 3.26, '3.3', () => page.mouse.click(5, 5)],
  ];
  for (const [plaque, id, value, readout, leave] of cases) {
    await stub.host(id, value);
    await stub.clear();
    await page.dblclick(plaque);
    assert.equal(await page.$eval('.value-entry', (el) => el.value), readout, id);
    await leave();
    assert.equal(await page.$('.value-entry'), null, `${id}: the field closed`);
    assert.deepEqual([await stub.relay(id), await stub.undoSteps()], [[], []], `${id}: nothing sent`);
    assert.equal(await stub.value(id), Math.fround(value), id);
  }
});
