// The development aids: the page in a plain browser (parameter mirror and backend emulation,
// presets and page state in localStorage, emulated levels) and the alignment overlay.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { runInNewContext } from 'node:vm';
import { pageSuite } from './lib/fixture.mjs';
import { PLUGIN_PARAMS } from './lib/juce-stub.mjs';
import { uiRoot } from './lib/pages.mjs';

const suite = pageSuite();
const RUNTIME = 'fixtures/runtime.html';
const ALIGN = 'fixtures/align.html';

test('the parameter mirror matches the plug-in layout', () => {
  const window = {};
  runInNewContext(readFileSync(join(uiRoot, 'params.js'), 'utf8'), { window });
  const { sliders, toggles, combos } = JSON.parse(JSON.stringify(window.VELL_PARAMS));
  const kinds = { slider: sliders, toggle: toggles, choice: combos };
  for (const [kind, group] of Object.entries(kinds)) {
    assert.deepEqual(Object.keys(group), PLUGIN_PARAMS.filter((p) => p.kind === kind).map((p) => p.id), kind);
  }
  for (const p of PLUGIN_PARAMS) {
    const m = kinds[p.kind][p.id];
    const expected = p.kind === 'slider' ? { start: p.start, end: p.end, skew: 1, label: p.label, name: p.name, def: p.def }
                   : p.kind === 'toggle' ? { name: p.name, def: p.def }
                   : { name: p.name, choices: p.choices, def: p.def };
    assert.deepEqual(m, expected, p.id);
  }
});

test('with no plug-in the page starts from the parameter mirror', async () => {
  const { page } = await suite.open(RUNTIME);
  const logged = page.waitForEvent('console', (m) => m.text() === '[vellLog] hello');
  const start = await page.evaluate(async () => {
    const { param, ready, log } = window.vell;
    const data = window.__JUCE__.initialisationData;
    await log('hello');
    return {
      relays: [data.__juce__sliders.length, data.__juce__toggles.length, data.__juce__comboBoxes.length],
      functions: [...data.__juce__functions].sort(),
      defaults: await ready,
      lowcut: { ...param('lowcut').props },
      quality: { ...param('quality').props },
      drive: document.querySelector('#drive').getAttribute('aria-valuetext'),
      power: document.querySelector('#power').getAttribute('aria-checked'),
    };
  });
  assert.deepEqual(start.relays, [8, 4, 2]);
  assert.equal(start.functions.length, 14);
  const d = start.defaults;
  assert.deepEqual([d.drive, d.lowcut, d.highcut, d.mix, d.output, d.bias, d.autogain, d.bypass, d.style, d.quality],
                   [0.3, 0, 1, 1, 0.5, 0.5, 1, 0, 0, 0.5]);
  assert.deepEqual(start.lowcut, { start: 20, end: 1000, skew: 1, label: 'Hz', name: 'Low Cut',
                                   numSteps: 0x7fffffff, interval: 0, parameterIndex: -1 });
  assert.deepEqual(start.quality, { name: 'Quality', choices: ['2x', '4x', '8x'], parameterIndex: -1 });
  assert.deepEqual([start.drive, start.power], ['3.0', 'true']);
  await logged;
});

test('in the browser a gesture is one undo step, and undo and redo restore every value', async () => {
  const { page } = await suite.open(RUNTIME);
  const result = await page.evaluate(async () => {
    const { param, native } = window.vell;
    const levels = () => window.nextLevels().then((l) => [l.canUndo, l.canRedo]);
    const drive = param('drive'), thump = param('thump');
    const seen = [await levels()];
    drive.begin();
    for (const n of [0.4, 0.5, 0.6]) drive.setNorm(n);
    drive.end();
    drive.begin();                                   // a press without a move is no step
    drive.end();
    thump.set(true);
    await native.presets();                          // every message before it has been handled
    seen.push(await levels());
    await native.undo();
    const afterUndo = [drive.value(), thump.value()];
    await native.undo();
    const afterSecondUndo = [drive.value(), thump.value()];
    await native.undo();                             // nothing left: no change
    seen.push(await levels());
    await native.redo();
    return { seen, afterUndo, afterSecondUndo, afterRedo: [drive.value(), thump.value()] };
  });
  assert.deepEqual(result.seen, [[false, false], [true, false], [false, true]]);
  assert.deepEqual(result.afterUndo, [6, false]);
  assert.deepEqual(result.afterSecondUndo, [3, false]);
  assert.deepEqual(result.afterRedo, [6, false]);
});

test('presets load with their defaults, leave kept parameters alone and bump the revision', async () => {
  const { page } = await suite.open(RUNTIME);
  const result = await page.evaluate(async () => {
    const { param, native } = window.vell;
    const revision = () => window.nextLevels().then((l) => l.preset);
    param('mix').set(0.3);
    param('quality').set(2);
    const before = await revision();
    const loaded = await native.loadPreset('factory', 'Warm Tape');
    const missing = await native.loadPreset('factory', 'No Such Preset');
    const values = ['style', 'drive', 'lowcut', 'thump', 'mix', 'quality'].map((id) => param(id).value());
    await native.loadPreset('factory', 'Crush');
    return { before, after: await revision(), loaded, missing, values, quality: param('quality').value(),
             drive: param('drive').value() };
  });
  assert.equal(result.after, result.before + 2);
  assert.deepEqual(result.loaded.current, { kind: 'factory', name: 'Warm Tape' });
  assert.deepEqual(result.missing, result.loaded, 'a missing name changes nothing');
  assert.deepEqual(result.loaded.keep, ['bypass', 'quality']);
  assert.deepEqual(result.loaded.factory.map((p) => [p.name, p.category]),
                   [['Default', ''], ['Warm Tape', 'Drums'], ['Crush', 'Wild']]);
  const warm = result.loaded.factory[1].values;
  assert.deepEqual(Object.keys(warm).sort(), ['autogain', 'bias', 'drive', 'highcut', 'lowcut', 'mix', 'output',
                                              'punish', 'steep', 'style', 'thump', 'tone']);
  assert.deepEqual([warm.style, warm.drive, warm.lowcut, warm.thump, warm.mix], ['Tube', 5.5, 80, true, 1]);
  // style "tube" → Tube; mix back to its default; quality kept at 8x.
  assert.deepEqual(result.values, [1, 5.5, 80, true, 1, 2]);
  assert.deepEqual([result.drive, result.quality], [9, 2]);
});

test('user presets and the page state survive a reload', async () => {
  const { page } = await suite.open(RUNTIME);
  const saved = await page.evaluate(async () => {
    const { param, native, saveUiState } = window.vell;
    param('drive').set(7.25);
    const blank = await native.savePreset('  /:  ');
    const answer = await native.savePreset(' My/Sound: ');
    await native.savePreset('Kick 10');
    await native.savePreset('Kick 2');
    await saveUiState({ drawer: true, size: 1.25 });
    return { blank: blank.saved, saved: answer.saved, current: answer.current, user: answer.user };
  });
  assert.deepEqual([saved.blank, saved.saved, saved.current], ['', 'MySound', { kind: 'user', name: 'MySound' }]);
  assert.equal(saved.user[0].values.drive, 7.25);

  await page.reload();
  await page.waitForFunction(() => window.fixtureReady);
  const after = await page.evaluate(async () => {
    const { param, native, loadUiState } = window.vell;
    const list = await native.presets();
    await native.loadPreset('user', 'MySound');
    const drive = param('drive').value();
    const deleted = await native.deletePreset('MySound');
    return { ui: await loadUiState(), user: list.user.map((p) => [p.name, p.category]), drive,
             current: deleted.current, left: deleted.user.map((p) => p.name) };
  });
  assert.deepEqual(after.ui, { drawer: true, size: 1.25 });
  assert.deepEqual(after.user, [['Kick 2', 'User'], ['Kick 10', 'User'], ['MySound', 'User']]);
  assert.equal(after.drive, 7.25);
  assert.deepEqual(after.current, { kind: 'factory', name: 'Default' });
  assert.deepEqual(after.left, ['Kick 2', 'Kick 10']);
});

async function levelsFor(path, ticks) {
  const { page } = await suite.open(path, { clock: true });
  await page.clock.pauseAt(2_000_000);
  await page.evaluate(() => {
    window.seen = [];
    window.vell.levels((l) => window.seen.push(l));
  });
  await page.clock.runFor(Math.ceil(ticks * 1000 / 30) + 1);
  return page.evaluate(() => window.seen);
}

test('"?still" fixes the emulated input level', async () => {
  const still = await levelsFor(`${RUNTIME}?still`, 8);
  assert.ok(still.length >= 8);
  for (const l of still) {
    assert.equal(l.in, 0.11);
    assert.ok(Math.abs(l.out - 0.11 * (0.9 + 0.8 * 0.3)) < 1e-12);
    assert.deepEqual([l.canUndo, l.canRedo, l.preset], [false, false, 0]);
  }
  const moving = await levelsFor(RUNTIME, 8);
  assert.ok(new Set(moving.map((l) => l.in)).size > 1, 'without "still" the level moves');
});

test('"?align" shows the overlay once the page has loaded, with its findings', async () => {
  const { page } = await suite.open(`${ALIGN}?align`, {
    clock: true, ready: () => window.fixtureReady && window.vellAlign,
  });
  await page.clock.pauseAt(2_000_000);
  assert.equal(await page.$('.vell-align'), null, 'the overlay waits for the page');
  await page.evaluate(() => window.markLoaded());
  await page.waitForSelector('svg.vell-align');

  // Stage pixels, to a hundredth (the stage is scaled into the window).
  const round = (v) => (typeof v === 'number' ? Math.round(v * 100) / 100 : v);
  const { axes, parts } = await page.evaluate(() => window.vellAlign.data());
  assert.deepEqual(axes.map((a) => [round(a.x), a.source, a.checked]),
                   [[300, 'stage', false], [280, 'art', true], [450, 'given', true]]);
  const names = parts.map((p) => p.name);
  assert.equal(parts.length, 18);
  for (const skipped of ['knob-img', 'ignored', 'chassis']) assert.ok(!names.some((n) => n.includes(skipped)), skipped);
  const byName = (n) => parts.filter((p) => p.name === n);
  // Images count by their opaque pixels, clipped to what shows; anchors come from data-cx/cy.
  assert.deepEqual(byName('img.dot dot.svg').map((p) => [p.w, p.h, p.cx, p.cy].map(round)),
                   [[20, 20, 500, 60], [20, 20, 503, 300]]);
  assert.deepEqual(byName('img.block block.svg').map((p) => [p.x, p.y, p.w, p.h].map(round)), [[520, 150, 30, 50]]);
  assert.deepEqual(byName('img.anchored block.svg').map((p) => [p.cx, p.cy].map(round)), [[222, 111]]);

  const report = await page.evaluate(() => window.vellAlign.report());
  for (const line of [
    'Near misses (1)',
    '  x off by 3.00: img.dot dot.svg (500.00, 60.00) / img.dot dot.svg (503.00, 300.00)',
    'Mirror pairs about x=280.00 (5, 1 off)',
    '  ok  dx -0.50 dy 0.00: div.plaque "LEFT" (180.00, 100.00) / div.plaque "RIGHT" (380.50, 100.00)',
    '  OFF dx -3.00 dy 0.00: div.legend "A" (160.00, 200.00) / div.legend "B" (403.00, 200.00)',
    'Near the axis x=280.00 (1)',
    '  off by 4.00: div.legend "C" (284.00, 250.00)',
    'Uneven rhythm (1)',
    '  row of 3 × img.tick tick.svg: gaps 40.00, 43.00',
    'Mirrored columns about x=280.00 (1, 0 off)',
    '  ok  x=100.00 / x=460.00: 0.00',
  ]) assert.ok(report.split('\n').includes(line), `report lacks: ${line}\n${report}`);
  assert.equal(await page.$$eval('svg.vell-align .near-miss', (els) => els.length), 1);
  assert.equal(await page.$$eval('svg.vell-align .grid line', (els) => els.length), 38 + 26);

  // G toggles the layer, R prints the report.
  const display = () => page.$eval('svg.vell-align', (el) => el.style.display);
  await page.keyboard.press('g');
  assert.equal(await display(), 'none');
  await page.keyboard.press('G');
  assert.equal(await display(), '');
  const printed = page.waitForEvent('console', (m) => m.text().startsWith('vell-align: 18 parts'));
  await page.keyboard.press('r');
  await printed;

  // A change of a class or an image source in the stage, or a resize, redraws the layer 300 ms
  // after the last one.
  const redrawnAfter = async (change) => {
    await page.evaluate(() => { window.drawn = document.querySelector('svg.vell-align .grid line'); });
    await change();
    await page.clock.runFor(290);
    const early = await page.evaluate(() => !window.drawn.isConnected);
    await page.clock.runFor(20);
    return [early, await page.evaluate(() => !window.drawn.isConnected)];
  };
  assert.deepEqual(await redrawnAfter(() => page.$eval('img.dot', (img) => img.classList.add('moved'))), [false, true]);
  assert.ok((await page.evaluate(() => window.vellAlign.data())).parts.some((p) => p.name === 'img.dot.moved dot.svg'));
  assert.deepEqual(await redrawnAfter(() => page.$eval('img.tick', (img) => { img.src = 'dot.svg'; })), [false, true]);
  // The resize event comes with a later frame than the new size, outside the test clock: wait for
  // the event itself. Listeners run in the order they were added, so the overlay has seen it first.
  assert.deepEqual(await redrawnAfter(async () => {
    await page.evaluate(() => {
      window.resized = false;
      addEventListener('resize', () => { window.resized = true; }, { once: true });
    });
    await page.setViewportSize({ width: 700, height: 500 });
    // Polled from here: the page's own timers and frames run on the paused clock.
    while (!await page.evaluate(() => window.resized)) await new Promise((r) => setTimeout(r, 20));
  }), [false, true]);
});

test('inside the plug-in the emulation stays out of the way, and "?align" still loads the overlay', async () => {
  const { page, stub } = await suite.open(`${RUNTIME}?align`, { stub: true, ready: () => window.vellAlign });
  assert.deepEqual(await page.evaluate(() => window.__JUCE__.initialisationData.__juce__platform), ['windows']);
  await page.evaluate(() => window.vell.native.savePreset('x'));
  assert.deepEqual(await stub.calls('savePreset'), [['x']]);
});
