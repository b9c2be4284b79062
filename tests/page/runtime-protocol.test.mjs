// The page runtime against a scripted plug-in backend, with JUCE's own frontend library: what the
// relays carry, how user actions become gestures and undo steps, the native functions, the undo
// keys, "levels", the page state and the error log.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pageSuite, centreOf } from './lib/fixture.mjs';
import { gestures, NATIVE_FUNCTIONS } from './lib/juce-stub.mjs';
import { fixturesRoot } from './lib/pages.mjs';

const suite = pageSuite();
const RUNTIME = 'fixtures/runtime.html';

const near = (actual, expected, tolerance, what) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not ${expected} ± ${tolerance}`);

const lastValue = (messages) => messages.filter((m) => m.eventType === 'valueChanged').at(-1)?.value;

test('relays carry scaled slider values, normalised choice indices and toggle booleans', async () => {
  const { page, stub } = await suite.open(RUNTIME, { stub: true });
  const cases = [
    // id, how the page sets it, what the plug-in receives
    ['drive', 'setNorm', 0.5, 5],
    ['lowcut', 'setNorm', 0.5, 20 * Math.sqrt(50)],
    ['highcut', 'setNorm', 0.5, 4472.136],
    ['lowcut', 'set', 100, 100],
    ['output', 'setNorm', 0.25, -12],
    ['mix', 'set', 0.4, 0.4],
    ['drive', 'set', 12, 10],
    ['thump', 'set', 1, true],
    ['bypass', 'setNorm', 0.7, true],
    ['autogain', 'set', false, false],
    ['quality', 'set', 2, 1],
    ['style', 'set', 1, 0.25],
    ['style', 'setNorm', 0.5, 0.5],
  ];
  for (const [id, method, arg, expected] of cases) {
    await stub.clear();
    await page.evaluate(([i, m, a]) => window.vell.param(i)[m](a), [id, method, arg]);
    const sent = lastValue(await stub.relay(id));
    if (typeof expected === 'boolean') assert.equal(sent, expected, `${id}.${method}(${arg})`);
    else near(sent, expected, 1e-3, `${id}.${method}(${arg})`);
  }
  // The plug-in's echo (single precision) leaves the wrapper on the value it sent.
  near(await page.evaluate(() => window.vell.param('lowcut').value()), 100, 1e-4, 'lowcut after the echo');
});

test('one drag is one gesture and one undo step, scaled by the stage', async () => {
  const { page, stub } = await suite.open(RUNTIME, { stub: true });
  const s = await page.evaluate(() => window.vell.stageScale());
  const c = await centreOf(page, '#drive');
  const norm = () => page.evaluate(() => window.vell.param('drive').norm());

  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  assert.equal(await page.getAttribute('#drive', 'data-active'), 'true');
  // 80 stage pixels right and 80 up: d = 160, half the range.
  await page.mouse.move(c.x + 40 * s, c.y - 40 * s, { steps: 3 });
  await page.mouse.move(c.x + 80 * s, c.y - 80 * s, { steps: 3 });
  near(await norm(), 0.8, 1e-6, 'drive after d = 160');
  // Far past the top end, then 16 stage pixels back: the turn acts at once.
  await page.mouse.move(c.x + 600 * s, c.y - 80 * s, { steps: 2 });
  near(await norm(), 1, 1e-9, 'drive past the end');
  await page.mouse.move(c.x + 584 * s, c.y - 80 * s);
  near(await norm(), 0.95, 1e-6, 'drive turned back');
  await page.mouse.up();
  assert.equal(await page.getAttribute('#drive', 'data-active'), 'false');

  const drag = gestures(await stub.relay('drive'));
  assert.equal(drag.gestures.length, 1);
  assert.deepEqual([drag.loose, drag.unbalanced], [[], 0]);
  near(drag.gestures[0].at(-1), 9.5, 1e-4, 'last value sent');
  const steps = await stub.undoSteps();
  assert.equal(steps.length, 1);
  assert.ok(steps[0].every((change) => change.id === 'drive'));

  // With Shift the full range takes 1600 stage pixels.
  await stub.clear();
  await page.keyboard.down('Shift');
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  await page.mouse.move(c.x - 160 * s, c.y, { steps: 4 });
  await page.mouse.up();
  await page.keyboard.up('Shift');
  near(await norm(), 0.85, 1e-6, 'drive after a fine drag');
  assert.equal(gestures(await stub.relay('drive')).gestures.length, 1);
});

test('a wheel burst is one gesture that ends 350 ms after its last notch', async () => {
  const { page, stub } = await suite.open(RUNTIME, { stub: true, clock: true });
  await page.clock.pauseAt(2_000_000);
  const c = await centreOf(page, '#mix');
  await page.mouse.move(c.x, c.y);
  const notch = async (deltaY, wait) => {
    await page.mouse.wheel(0, deltaY);
    await page.clock.runFor(wait);
  };

  // Three notches 100 ms apart.
  await notch(100, 100);
  await notch(100, 100);
  await notch(100, 100);
  let mix = gestures(await stub.relay('mix'));
  assert.equal(mix.gestures.length, 0, 'the burst is still open');
  assert.equal(await page.getAttribute('#mix', 'data-active'), 'true');
  await page.clock.runFor(249);
  assert.equal(gestures(await stub.relay('mix')).gestures.length, 0, 'open until 350 ms after the last notch');
  await page.clock.runFor(1);
  mix = gestures(await stub.relay('mix'));
  assert.equal(mix.gestures.length, 1);
  assert.equal(mix.gestures[0].length, 3);
  near(mix.gestures[0][2], 1 - 3 * 0.012, 1e-6, 'scrolling down lowers the value');
  assert.equal(await page.getAttribute('#mix', 'data-active'), 'false');
  assert.equal((await stub.undoSteps()).length, 1);

  // Two notches 400 ms apart are two gestures; scrolling up raises the value.
  await stub.clear();
  await notch(-100, 400);
  await notch(-100, 400);
  mix = gestures(await stub.relay('mix'));
  assert.deepEqual([mix.gestures.length, mix.loose, mix.unbalanced], [2, [], 0]);
  assert.equal((await stub.undoSteps()).length, 2);
  near(await page.evaluate(() => window.vell.param('mix').norm()), 1 - 0.012, 1e-6, 'mix after two notches up');
});

test('overlapping gestures on one parameter reach the plug-in as single, balanced gestures', async () => {
  const { page, stub } = await suite.open(RUNTIME, { stub: true, clock: true });
  await page.clock.pauseAt(2_000_000);
  const s = await page.evaluate(() => window.vell.stageScale());
  const c = await centreOf(page, '#drive');
  const norm = () => page.evaluate(() => window.vell.param('drive').norm());
  const notch = () => page.mouse.wheel(0, -100);
  // A drag of 20 stage pixels right and 20 up (d = 40) that outlasts a wheel burst's 350 ms.
  const drag = async (during = async () => {}) => {
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    await page.mouse.move(c.x + 10 * s, c.y - 10 * s);
    await during();
    await page.clock.runFor(400);
    await page.mouse.move(c.x + 20 * s, c.y - 20 * s);
    await page.mouse.up();
  };
  // name, actions, gestures with values, drive's position afterwards
  const cases = [
    ['wheel, then a drag', async () => { await notch(); await page.clock.runFor(100); await drag(); }, 2, 0.3 + 0.012 + 0.125],
    ['a key during a drag', () => drag(() => page.keyboard.press('ArrowUp')), 1, 0.3 + 0.02 + 0.125],
    ['wheel during a drag', () => drag(notch), 1, 0.3 + 0.012 + 0.125],
    ['wheel, then a key', async () => { await notch(); await page.keyboard.press('ArrowUp'); }, 2, 0.3 + 0.012 + 0.02],
    ['wheel, then a double-click', async () => { await notch(); await page.mouse.dblclick(c.x, c.y); }, 2, 0.3],
    ['wheel, then a typed value', async () => {
      await notch();
      await page.fill('#entry', '5');
      await page.press('#entry', 'Enter');
    }, 1, 0.5],
  ];
  await page.$eval('#entry', (el) => { el.dataset.param = 'drive'; });
  await page.focus('#drive');
  // Wheel notches go to what is under the pointer.
  await page.mouse.move(c.x, c.y);
  for (const [name, act, count, after] of cases) {
    await stub.host('drive', 3);
    await stub.clear();
    await act();
    await page.clock.runFor(400);
    const g = gestures(await stub.relay('drive'));
    assert.deepEqual([g.loose, g.unbalanced], [[], 0], `${name}: ${JSON.stringify(g)}`);
    assert.equal(g.gestures.filter((values) => values.length).length, count, `${name}: gestures ${JSON.stringify(g)}`);
    assert.equal((await stub.undoSteps()).length, count, `${name}: undo steps`);
    near(await norm(), after, 1e-6, `${name}: drive afterwards`);
    assert.equal(await page.getAttribute('#drive', 'data-active'), 'false', `${name}: no longer active`);
  }
});

test('each key press, double-click and typed value is one gesture; bad text changes nothing', async () => {
  const { page, stub } = await suite.open(RUNTIME, { stub: true });
  const norm = (id) => page.evaluate((i) => window.vell.param(i).norm(), id);

  await page.focus('#drive');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Shift+ArrowDown');
  near(await norm('drive'), 0.3 + 0.04 - 0.002, 1e-6, 'drive after the keys');
  await page.keyboard.press('Home');                         // other keys pass through
  let drive = gestures(await stub.relay('drive'));
  assert.deepEqual(drive.gestures.map((g) => g.length), [1, 1, 1]);
  assert.equal((await stub.undoSteps()).length, 3);

  // A double-click returns to the plug-in's default in one gesture; the two presses that make it
  // up send no value.
  await stub.host('drive', 8);
  await stub.clear();
  await page.dblclick('#drive');
  drive = gestures(await stub.relay('drive'));
  assert.deepEqual(drive.gestures.filter((g) => g.length), [[3]]);
  assert.deepEqual([drive.loose, drive.unbalanced], [[], 0]);
  assert.equal((await stub.undoSteps()).length, 1);

  // Value entry: one typed value, one gesture.
  await stub.clear();
  await page.fill('#entry', '8k');
  await page.press('#entry', 'Enter');
  const highcut = gestures(await stub.relay('highcut'));
  assert.equal(highcut.gestures.length, 1);
  near(highcut.gestures[0].at(-1), 8000, 1e-3, 'typed 8k');
  await stub.clear();
  await page.fill('#entry', 'loud');
  await page.press('#entry', 'Enter');
  assert.deepEqual(await stub.relay('highcut'), []);
});

test('switches and choices are one complete change each, without drag messages', async () => {
  const { page, stub } = await suite.open(RUNTIME, { stub: true });
  await stub.clear();
  await page.click('#thump');
  await page.click('#quality > button:nth-child(3)');
  await page.focus('#power');
  await page.keyboard.press('Space');
  await page.focus('#quality > button:nth-child(1)');
  await page.keyboard.press('Enter');

  assert.deepEqual(await stub.relay('thump'), [{ eventType: 'valueChanged', value: true }]);
  assert.deepEqual(await stub.relay('bypass'), [{ eventType: 'valueChanged', value: true }]);
  assert.deepEqual((await stub.relay('quality')).map((m) => m.value), [1, 0]);
  assert.deepEqual((await stub.undoSteps()).map((step) => step.map((c) => c.id)),
                   [['thump'], ['quality'], ['bypass'], ['quality']]);
  assert.equal(await page.getAttribute('#quality', 'data-index'), '0');
  assert.deepEqual(await page.$$eval('#quality > button', (els) => els.map((e) => e.getAttribute('aria-checked'))),
                   ['true', 'false', 'false']);
});

test('plug-in updates reach the controls and their listeners', async () => {
  const { page, stub } = await suite.open(RUNTIME, { stub: true });
  await page.evaluate(() => {
    window.heard = [];
    window.vell.param('output').onChange((p) => window.heard.push(p.value()));
  });
  await stub.host('drive', 7);
  await stub.host('output', -6);
  await stub.host('bypass', true);
  await stub.host('thump', true);

  assert.deepEqual(await page.$eval('#drive', (el) => [el.dataset.norm, el.getAttribute('aria-valuenow'),
                                                       el.getAttribute('aria-valuetext'), el.getAttribute('aria-label')]),
                   ['0.7', '70', '7.0', 'Drive']);
  assert.deepEqual(await page.evaluate(() => window.heard), [0, -6]);
  // The power switch reads as on while the effect is not bypassed, and keeps its own name.
  assert.deepEqual(await page.$eval('#power', (el) => [el.getAttribute('role'), el.getAttribute('aria-checked'),
                                                       el.getAttribute('aria-label')]),
                   ['switch', 'false', 'Power']);
  assert.deepEqual(await page.$eval('#thump', (el) => [el.dataset.on, el.getAttribute('aria-checked'),
                                                       el.getAttribute('aria-label')]),
                   ['true', 'true', 'Thump']);
  // The page's own edits reach its listeners at once.
  await page.evaluate(() => window.vell.param('output').set(3));
  assert.deepEqual(await page.evaluate(() => window.heard.at(-1)), 3);
});

test('an empty "defaults" answer makes every default 0', async () => {
  const { page, stub } = await suite.open(RUNTIME, { stub: { answers: { defaults: null } } });
  await stub.host('drive', 8);
  await stub.clear();
  await page.dblclick('#drive');
  assert.deepEqual(gestures(await stub.relay('drive')).gestures.filter((g) => g.length), [[0]]);
  assert.deepEqual(await page.evaluate(() => window.vell.ready), {});
});

test('native handles send each function by name and resolve with its answer', async () => {
  const { page, stub } = await suite.open(RUNTIME, { stub: true });
  assert.deepEqual(await page.evaluate(() => Object.keys(window.vell.native)).then((k) => [...k].sort()),
                   [...NATIVE_FUNCTIONS].sort());
  await stub.answer('loadPreset', { current: { kind: 'factory', name: 'Crush' } });
  await stub.clear();
  const answer = await page.evaluate(() => window.vell.native.loadPreset('factory', 'Crush'));
  assert.deepEqual(answer, { current: { kind: 'factory', name: 'Crush' } });
  assert.deepEqual(await stub.calls('loadPreset'), [['factory', 'Crush']]);
  // Functions that answer nothing resolve with no value.
  assert.equal(await page.evaluate(() => window.vell.native.undo()), null);

  await page.evaluate(() => window.vell.log('hello'));
  assert.deepEqual(await stub.calls('vellLog'), [['hello']]);
});

test('Ctrl/Cmd+Z and Shift variants reach undo and redo, but not from inside a text field', async () => {
  const { page, stub } = await suite.open(RUNTIME, { stub: true });
  const count = async () => [(await stub.calls('undo')).length, (await stub.calls('redo')).length];
  const cases = [
    ['Control+z', [1, 0]], ['Control+Shift+Z', [0, 1]], ['Meta+z', [1, 0]], ['Meta+Shift+z', [0, 1]],
    ['Control+Z', [1, 0]], ['z', [0, 0]], ['Control+y', [0, 0]],
  ];
  await page.focus('#drive');
  for (const [keys, expected] of cases) {
    await stub.clear();
    await page.keyboard.press(keys);
    assert.deepEqual(await count(), expected, keys);
  }
  await page.focus('#entry');
  await stub.clear();
  await page.keyboard.press('Control+z');
  await page.keyboard.press('Control+Shift+Z');
  assert.deepEqual(await count(), [0, 0]);
});

test('"levels" events reach their listeners', async () => {
  const { page, stub } = await suite.open(RUNTIME, { stub: true });
  await page.evaluate(() => {
    window.seen = [];
    window.vell.levels((l) => window.seen.push(l));
  });
  await stub.levels({ in: 0.5, out: 0.25, canUndo: true, preset: 3 });
  await stub.levels({ in: 0, out: 0, canRedo: true, preset: 4 });
  assert.deepEqual(await page.evaluate(() => window.seen), [
    { in: 0.5, out: 0.25, canUndo: true, canRedo: false, preset: 3 },
    { in: 0, out: 0, canUndo: false, canRedo: true, preset: 4 },
  ]);
});

test('the page state is read as an object whatever the stored text', async () => {
  const cases = [
    ['', {}], ['{"drawer":true,"size":1.25}', { drawer: true, size: 1.25 }], ['{drawer', {}],
    ['null', {}], ['[1,2]', {}], ['7', {}],
  ];
  const { page, stub } = await suite.open(RUNTIME, { stub: true });
  for (const [text, expected] of cases) {
    await stub.answer('getUiState', text);
    assert.deepEqual(await page.evaluate(() => window.vell.loadUiState()), expected, JSON.stringify(text));
  }
  await page.evaluate(() => window.vell.saveUiState({ drawer: true, ab: { side: 'B' } }));
  assert.deepEqual(await stub.calls('setUiState'), [['{"drawer":true,"ab":{"side":"B"}}']]);
});

test('a thrown page error is logged with its message, file and line', async () => {
  const { page, stub, errors } = await suite.open(RUNTIME, { stub: true });
  const source = readFileSync(join(fixturesRoot, 'runtime.js'), 'utf8').split('\n');
  const line = source.findIndex((l) => l.includes('// throw-line')) + 1;
  await stub.clear();
  await page.evaluate(() => window.throwLater('boom'));
  await page.waitForFunction(() => window.__juceStub.sent.some((m) => m.payload?.name === 'vellLog'));
  assert.deepEqual(await stub.calls('vellLog'),
                   [[`error: Uncaught Error: boom at ${suite.server.url}fixtures/runtime.js:${line}`]]);
  assert.deepEqual(errors, ['boom']);
});
