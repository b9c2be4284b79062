// The top rail and its preset model on the plug-in's stand-in: the preset list, stepping, saving,
// deleting, the edited lamp, A/B compare, undo and redo availability, preset revisions from
// elsewhere, and the menu's window sizes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from './lib/fixture.mjs';
import { PLUGIN_PARAMS } from './lib/juce-stub.mjs';
import { openProduct, nextFrames, stageBox, toWindow } from './lib/product.mjs';

const suite = pageSuite();
const USER = [{ name: 'Snare', values: { drive: 2 } }, { name: 'Kick 10', values: {} }, { name: 'kick 2', values: { style: 'Tube' } }];
// The model's ids in the relays' order (sliders, toggles, choices), less the kept ones.
const PRESET_IDS = ['slider', 'toggle', 'choice'].flatMap((kind) => PLUGIN_PARAMS.filter((p) => p.kind === kind))
  .map((p) => p.id).filter((id) => id !== 'bypass' && id !== 'quality');

const button = (name) => `.tb-btn[aria-label="${name}"]`;
const option = (page, name) => page.getByRole('option', { name, exact: true });

// The display once every answer in flight has arrived and been drawn.
const display = async (page) => {
  await page.evaluate(() => window.__juceStub.idle());
  await nextFrames(page);
  return page.evaluate(() => {
    const d = document.querySelector('.display');
    return [d.querySelector('.cat').textContent, d.querySelector('.title').textContent,
            d.querySelector('.lamp').classList.contains('on'), d.querySelector('.name').getAttribute('aria-label')];
  });
};

const listed = (page) => page.$eval('.preset-list', (pop) => {
  const names = (sel) => [...pop.querySelectorAll(sel)].map((b) => b.textContent);
  return {
    shown: !pop.hidden,
    top: names('.row-top .item'),
    columns: [...pop.querySelectorAll('.grid .col')].map((c) => [c.querySelector('.head').textContent,
      ...[...c.querySelectorAll('.item')].map((b) => b.textContent)]),
    user: [pop.querySelector('.user .head').textContent, ...names('.user-items .item')],
    empty: pop.querySelector('.user-items .empty')?.textContent ?? null,
    on: names('.item.on'),
    selected: names('[aria-selected="true"]'),
  };
});

test('the preset list shows the factory categories and the user presets, and loads the one clicked', async () => {
  const { page, stub } = await openProduct(suite, { stub: { user: USER } });
  assert.deepEqual(await display(page), ['', 'Default', false, 'Preset: Default']);
  await page.click('.display .name');
  assert.equal(await page.$eval('.display .name', (b) => b.getAttribute('aria-expanded')), 'true');
  await nextFrames(page);
  assert.ok(await page.$eval('.preset-list', (el) => el.classList.contains('open')), 'fades in a frame later');
  const list = await listed(page);
  assert.deepEqual(list.top, ['Default']);
  assert.deepEqual(list.columns.map((c) => c[0]), ['Drums', 'Bass', 'Vocals', 'Guitar & Keys', 'Mix Bus', 'Wild']);
  assert.deepEqual(list.columns[2], ['Vocals', 'Warm Mic', 'Lo-Fi Phone', 'Radio Shout', 'Breathy Air']);
  assert.ok(list.columns.every((c) => c.length === 5));
  assert.deepEqual(list.user, ['Your presets', 'kick 2', 'Kick 10', 'Snare']);
  assert.deepEqual([list.on, list.selected, list.empty], [['Default'], ['Default'], null]);

  await option(page, 'Warm Mic').click();
  assert.deepEqual(await stub.calls('loadPreset'), [['factory', 'Warm Mic']]);
  assert.equal((await listed(page)).shown, false);
  assert.deepEqual(await display(page), ['Vocals', 'Warm Mic', false, 'Preset: Warm Mic']);
  assert.deepEqual([await stub.value('style'), await stub.value('lowcut')], [1, 80]);

  await page.click('.display .name');
  assert.deepEqual((await listed(page)).on, ['Warm Mic']);
  await option(page, 'Kick 10').click();
  assert.deepEqual(await display(page), ['User', 'Kick 10', false, 'Preset: Kick 10']);

  // The list closes on Escape, on a press outside the rail, and on its own opener.
  for (const close of [() => page.keyboard.press('Escape'), () => page.mouse.click(20, 400),
                       () => page.click('.display .name')]) {
    await page.click('.display .name');
    assert.equal((await listed(page)).shown, true);
    await close();
    assert.equal((await listed(page)).shown, false);
    assert.equal(await page.$eval('.display .name', (b) => b.getAttribute('aria-expanded')), 'false');
  }
});

test('the arrows and the wheel step through factory and user presets, wrapping around', async () => {
  const { page, stub } = await openProduct(suite, { stub: { user: USER } });
  const title = async () => (await display(page))[1];
  const steps = [
    ['prev', 'Snare'], ['next', 'Default'], ['next', 'Smoky Kick'], ['prev', 'Default'], ['prev', 'Snare'],
    ['prev', 'Kick 10'], ['prev', 'kick 2'], ['prev', 'Broken Jukebox'], ['next', 'kick 2'],
  ];
  for (const [arrow, expected] of steps) {
    await page.click(`.display .arrow.${arrow}`);
    assert.equal(await title(), expected, `${arrow} → ${expected}`);
  }

  // Wheel deltas add up over the name: 40 in either direction make a step, at most one per event.
  const name = await stageBox(page, '.display .name');
  const at = await toWindow(page, name.cx, name.cy);
  await page.mouse.move(at.x, at.y);
  const wheel = async (deltas, expected) => {
    for (const d of deltas) await page.mouse.wheel(0, d);
    assert.equal(await title(), expected, deltas.join(', '));
  };
  await wheel([100], 'Kick 10');
  await wheel([15, 15], 'Kick 10');
  await wheel([15], 'Snare');
  await wheel([-39], 'Snare');
  await wheel([-1], 'Kick 10');

  // A current preset that has gone from the lists keeps its name, is never edited, and steps to the first entry.
  await stub.removeUserPreset('Kick 10');
  await stub.levels({});
  await stub.levels({ preset: 1000 });
  await stub.host('drive', 9);
  assert.deepEqual(await display(page), ['User', 'Kick 10', false, 'Preset: Kick 10']);
  await page.click('.display .arrow.prev');
  assert.equal(await title(), 'Default');
});

test('quick arrow clicks and wheel notches each step one place from where the step before went', async () => {
  const { page, stub } = await openProduct(suite, { stub: true });
  const title = async () => (await display(page))[1];
  // All in one go, before the first answer can arrive.
  const inOneGo = (script) => page.evaluate(script);
  const loads = async () => (await stub.calls('loadPreset')).map(([, name]) => name);

  await stub.clear();
  await inOneGo(() => { for (let i = 0; i < 3; i++) document.querySelector('.display .arrow.next').click(); });
  assert.deepEqual(await loads(), ['Smoky Kick', 'Crispy Snare', 'Greasy Room']);
  assert.equal(await title(), 'Greasy Room');

  await stub.clear();
  await inOneGo(() => {
    const name = document.querySelector('.display .name');
    for (let i = 0; i < 3; i++) name.dispatchEvent(new WheelEvent('wheel', { deltaY: 100, bubbles: true, cancelable: true }));
  });
  assert.deepEqual(await loads(), ['Drum Bus Glue', 'Fat Bottom', 'Grilled DI']);
  assert.equal(await title(), 'Grilled DI');

  // Back the other way, arrows and wheel mixed, from where the last step went.
  await stub.clear();
  await inOneGo(() => {
    document.querySelector('.display .arrow.prev').click();
    document.querySelector('.display .name').dispatchEvent(new WheelEvent('wheel', { deltaY: -100, bubbles: true, cancelable: true }));
  });
  assert.deepEqual(await loads(), ['Fat Bottom', 'Drum Bus Glue']);
  assert.equal(await title(), 'Drum Bus Glue');
});

test('the lamp lights while the sound differs from the preset, and never for quality or bypass', async () => {
  const { page, stub } = await openProduct(suite, { stub: true });
  await page.click('.display .arrow.next');
  assert.deepEqual(await display(page), ['Drums', 'Smoky Kick', false, 'Preset: Smoky Kick']);
  // id, value, edited afterwards
  const cases = [
    ['drive', 5, true], ['drive', 4.5004, false],
    ['lowcut', 32.05, true], ['lowcut', 32.02, false],
    ['quality', 2, false], ['bypass', true, false],
    ['style', 0, true], ['style', 1, false],
    ['thump', false, true], ['thump', true, false],
  ];
  for (const [id, value, edited] of cases) {
    await stub.host(id, value);
    const [, , lamp, label] = await display(page);
    assert.equal(lamp, edited, `${id} = ${value}`);
    assert.equal(label, `Preset: Smoky Kick${edited ? ' (edited)' : ''}`);
  }
  // An undo back to the sound before the load keeps the name and shows the preset as edited.
  for (const [id, value] of [['style', 0], ['drive', 3], ['lowcut', 20], ['thump', false], ['tone', 0], ['highcut', 20000]]) {
    await stub.host(id, value);
  }
  assert.deepEqual(await display(page), ['Drums', 'Smoky Kick', true, 'Preset: Smoky Kick (edited)']);
});

test('A/B keeps two sounds: the first switch is silent, switching back recalls A in one step, copy overwrites', async () => {
  const { page, stub } = await openProduct(suite, { stub: true });
  const inks = () => page.evaluate(() => [
    document.querySelector('[aria-label="A/B compare"] .ink').textContent,
    document.querySelector('[aria-label="A/B compare"]').classList.contains('b'),
    document.querySelector('[aria-label="Copy to the other slot"] .ink').textContent,
  ]);
  const applied = async () => (await stub.calls('applyValues')).map(([values]) => values);
  assert.deepEqual(await inks(), ['A', false, 'A›B']);

  await stub.clear();
  await page.click(button('A/B compare'));
  assert.deepEqual(await inks(), ['B', true, 'B›A']);
  assert.deepEqual([await applied(), await stub.undoSteps()], [[], []], 'the first switch changes nothing');

  await stub.host('drive', 7);
  await stub.host('quality', 2);
  await page.click(button('A/B compare'));
  const [a] = await applied();
  assert.deepEqual(Object.keys(a), PRESET_IDS, 'A holds every preset parameter and nothing kept');
  assert.deepEqual([a.drive, a.style, a.mix, a.autogain], [3, 'Tape', 1, true]);
  assert.deepEqual([await stub.value('drive'), await stub.value('quality')], [3, 2]);
  assert.equal((await stub.undoSteps()).length, 1, 'one undo step');
  assert.deepEqual(await inks(), ['A', false, 'A›B']);

  await stub.clear();
  await page.click(button('A/B compare'));
  assert.equal((await applied())[0].drive, 7, 'B recalled');

  // Copy on B overwrites A and leaves B and the sound alone.
  await stub.host('drive', 2);
  await stub.clear();
  await page.click(button('Copy to the other slot'));
  assert.deepEqual([await applied(), await stub.value('drive'), (await inks())[0]], [[], 2, 'B']);
  await page.click(button('A/B compare'));
  await page.click(button('A/B compare'));
  assert.deepEqual((await applied()).map((v) => v.drive), [2, 2]);
  assert.equal((await display(page))[1], 'Default', 'the preset name stays');
});

test('the A/B slots come back from the page state and are saved 300 ms after the last change', async () => {
  const saved = { side: 'B', A: { drive: 8, style: 'Triode' }, B: null };
  const { page, stub } = await openProduct(suite, { stub: { ui: JSON.stringify({ ab: saved }) }, clock: true });
  await page.clock.pauseAt(2_000_000);
  await page.clock.runFor(1000);
  const bubble = async (name) => {
    await page.hover(button(name));
    await page.clock.runFor(700);
    return page.$eval('.vell-tip', (el) => [el.textContent, el.classList.contains('below')]);
  };
  assert.deepEqual(await bubble('A/B compare'), ['Compare: now on B. Click to switch to A', true]);
  assert.deepEqual(await bubble('Copy to the other slot'), ['Copy this sound into A', true]);
  assert.deepEqual(await bubble('Undo'), ['Undo  (⌘Z)', true]);

  await stub.clear();
  const abs = async () => (await stub.calls('setUiState')).map(([text]) => JSON.parse(text).ab);
  for (let i = 0; i < 3; i++) {
    await page.click(button('A/B compare'));
    await page.clock.runFor(100);
  }
  assert.deepEqual((await stub.calls('applyValues')).map(([v]) => [v.drive, v.style]),
                   [[8, 'Triode'], [3, 'Tape'], [8, 'Triode']]);
  await page.clock.runFor(150);
  assert.deepEqual(await abs(), [], 'not while changes keep coming');
  await page.clock.runFor(300);
  const [ab] = await abs();
  assert.equal((await abs()).length, 1, 'saved once');
  assert.equal(ab.side, 'A');
  assert.deepEqual([ab.A.drive, ab.B.drive, Object.keys(ab.B)], [8, 3, PRESET_IDS]);
});

test('saving names a preset from the display, replaces what is there and refuses empty names', async () => {
  const { page, stub } = await openProduct(suite, { stub: true });
  const field = '.save-name';
  const saving = () => page.$eval('.display', (d) => d.classList.contains('saving'));
  const flashed = () => page.$eval(button('Save preset'), (b) => b.classList.contains('flash'));

  await page.click(button('Save preset'));
  assert.deepEqual(await page.$eval(field, (el) => [el.value, el.placeholder, el.maxLength, document.activeElement === el]),
                   ['', 'Name your preset', 64, true]);
  assert.equal(await saving(), true);
  for (const text of ['', '   ']) {
    await page.fill(field, text);
    await page.press(field, 'Enter');
    assert.equal(await saving(), true, `"${text}" keeps the field`);
  }
  // Keys typed in the field stay there.
  await page.press(field, 'Control+z');
  await page.fill(field, ' a/b ');
  await page.press(field, 'Enter');
  assert.deepEqual([await stub.calls('savePreset'), await stub.calls('undo')], [[['a/b']], []]);
  assert.equal(await saving(), false);
  assert.deepEqual(await display(page), ['User', 'ab', false, 'Preset: ab']);
  assert.equal(await flashed(), true);
  await page.click('.display .name');
  assert.deepEqual((await listed(page)).user, ['Your presets', 'ab']);
  assert.deepEqual((await listed(page)).on, ['ab']);

  // With a user preset current the field starts from its name, selected; Escape leaves.
  await page.click(button('Save preset'));
  assert.equal((await listed(page)).shown, false, 'saving closes the popovers');
  assert.deepEqual(await page.$eval(field, (el) => [el.value, el.selectionStart, el.selectionEnd]), ['ab', 0, 2]);
  await page.press(field, 'Escape');
  assert.equal(await saving(), false);
  assert.equal((await stub.calls('savePreset')).length, 1);

  // A name the processor refuses saves nothing and does not flash; leaving the field ends saving.
  await page.$eval(button('Save preset'), (b) => b.classList.remove('flash'));
  await page.click(button('Save preset'));
  await page.fill(field, '???');
  await page.press(field, 'Enter');
  await stub.settle();
  assert.deepEqual([await flashed(), (await display(page))[1]], [false, 'ab']);
  await page.click(button('Save preset'));
  await page.mouse.click(20, 400);
  await page.waitForFunction(() => !document.querySelector('.display').classList.contains('saving'));
});

test('the menu sizes the window at once, resets, deletes the current user preset and shows the folder', async () => {
  const { page, stub } = await openProduct(suite, { stub: { user: USER } });
  const menu = () => page.$eval('.menu', (m) => ({
    shown: !m.hidden,
    chips: [...m.querySelectorAll('.chip')].map((c) => c.textContent + (c.classList.contains('on') ? '*' : '')),
    items: [...m.querySelectorAll('.item:not(.chip)')].map((b) => b.textContent),
    about: [m.querySelector('.about').firstChild.textContent, m.querySelector('.about small').textContent],
  }));
  await page.click(button('Menu'));
  assert.deepEqual(await menu(), {
    shown: true, chips: ['75%', '100%*', '125%', '150%'], items: ['Reset to Default', 'Show presets folder'],
    about: ['Brindlow v0.1.0', 'Tarrowind'],
  });
  await stub.clear();
  for (const [chip, width] of [['125%', 1080], ['75%', 648], ['150%', 1296], ['100%', 864]]) {
    await page.getByRole('menuitemradio', { name: chip }).click();
    assert.deepEqual((await stub.calls('setWindowWidth')).at(-1), [width], chip);
    assert.equal(JSON.parse((await stub.calls('setUiState')).at(-1)[0]).size, width / 864, `${chip} saved at once`);
    assert.deepEqual((await menu()).chips.filter((c) => c.endsWith('*')), [`${chip}*`], 'the menu stays open');
  }

  await page.getByRole('menuitem', { name: 'Show presets folder' }).click();
  assert.deepEqual([await stub.calls('revealPresets'), (await menu()).shown], [[[]], false]);

  await page.click('.display .arrow.prev');
  assert.equal((await display(page))[1], 'Snare');
  await page.click(button('Menu'));
  assert.deepEqual((await menu()).items, ['Reset to Default', 'Delete “Snare”', 'Show presets folder']);
  assert.equal(await page.$eval('.menu .danger', (b) => b.textContent), 'Delete “Snare”');
  await page.click('.menu .danger');
  assert.deepEqual(await stub.calls('deletePreset'), [['Snare']]);
  // Deleting changes no parameter: the sound is still Snare's, now shown against Default.
  assert.deepEqual(await display(page), ['', 'Default', true, 'Preset: Default (edited)']);
  assert.equal((await menu()).shown, false);

  await page.click('.display .arrow.next');
  await page.click(button('Menu'));
  await page.getByRole('menuitem', { name: 'Reset to Default' }).click();
  assert.deepEqual((await stub.calls('loadPreset')).at(-1), ['factory', 'Default']);
  assert.equal((await display(page))[1], 'Default');

  // The popovers exclude each other.
  await page.click(button('Menu'));
  await page.click('.display .name');
  assert.deepEqual([(await menu()).shown, (await listed(page)).shown], [false, true]);
  await page.click(button('Menu'));
  assert.deepEqual([(await menu()).shown, (await listed(page)).shown], [true, false]);
});

test('undo and redo follow "levels", and a new preset revision re-reads the presets', async () => {
  const { page, stub } = await openProduct(suite, { stub: { user: [] } });
  const enabled = () => page.evaluate(() => ['Undo', 'Redo'].map((n) => !document.querySelector(`[aria-label="${n}"]`).disabled));
  assert.deepEqual(await enabled(), [false, false]);

  await page.click('.display .name');
  assert.equal((await listed(page)).empty, 'Nothing saved yet. Press Save to keep a sound.');
  await page.keyboard.press('Escape');

  await stub.clear();
  await stub.levels({ canUndo: true });
  assert.deepEqual(await enabled(), [true, false]);
  await page.click(button('Undo'));
  await stub.levels({ canUndo: false, canRedo: true });
  assert.deepEqual(await enabled(), [false, true]);
  await page.click(button('Redo'));
  assert.deepEqual([await stub.calls('undo'), await stub.calls('redo')], [[[]], [[]]]);
  assert.deepEqual(await stub.calls('presets'), [], 'the first revision seen is only noted');

  // The host's program menu loads a preset: the next "levels" carries its revision.
  await stub.load('factory', 'Lo-Fi Phone');
  await stub.levels({});
  assert.deepEqual(await stub.calls('presets'), [[]]);
  assert.deepEqual(await display(page), ['Vocals', 'Lo-Fi Phone', false, 'Preset: Lo-Fi Phone']);
  await stub.levels({});
  assert.equal((await stub.calls('presets')).length, 1, 'the same revision reads nothing');

  // A preset saved in another window shows up at the next revision, in the open list too.
  await page.click('.display .name');
  await stub.addUserPreset('Elsewhere', { drive: 1 });
  await stub.levels({ preset: 77 });
  await display(page);
  assert.deepEqual((await listed(page)).user, ['Your presets', 'Elsewhere']);
  assert.equal((await listed(page)).shown, true);
});

test('rapid A/B and copy clicks wait for the switch before them, so each slot keeps its own sound', async () => {
  const { page, stub } = await openProduct(suite, { stub: true });
  const applied = async () => (await stub.calls('applyValues')).map(([values]) => values.drive);
  // Clicks in one go, before any answer or parameter echo can arrive.
  const clicks = (...names) => page.evaluate((ns) => {
    for (const n of ns) document.querySelector(`.tb-btn[aria-label="${n}"]`).click();
  }, names);
  await page.click(button('A/B compare'));
  await stub.host('drive', 7);
  await page.click(button('A/B compare'));
  assert.equal(await stub.value('drive'), 3, 'on A with drive 3, B holds drive 7');

  await stub.clear();
  await clicks('A/B compare', 'A/B compare');
  assert.deepEqual([await applied(), await stub.value('drive')], [[7, 3], 3]);
  await clicks('A/B compare');
  assert.deepEqual(await applied(), [7, 3, 7], 'B kept its own sound');

  // On B: switching to A and copying at once copies A's sound into B.
  await stub.clear();
  await clicks('A/B compare', 'Copy to the other slot');
  await clicks('A/B compare');
  assert.deepEqual(await applied(), [3, 3]);
});

test('drawing leaves the open list and the copy ink alone until what they show changes', async () => {
  const { page, stub } = await openProduct(suite, { stub: true });
  await page.click('.display .name');
  await page.evaluate(() => {
    window.held = [document.querySelector('.preset-list .item.on'), document.querySelector('.copy .ink .sep')];
  });
  const kept = () => page.evaluate(() => window.held.map((el) => el.isConnected));

  // Edited checks and undo availability redraw the rail, with the same list and ink.
  await stub.host('drive', 9);
  await stub.levels({ canUndo: true });
  assert.deepEqual((await display(page)).slice(1, 3), ['Default', true]);
  assert.equal(await page.$eval(button('Undo'), (b) => b.disabled), false);
  assert.deepEqual(await kept(), [true, true]);

  // A preset loaded elsewhere rebuilds the list; a switch to B rebuilds the ink.
  await stub.load('factory', 'Lo-Fi Phone');
  await stub.levels({});
  await display(page);
  assert.deepEqual([(await listed(page)).on, await kept()], [['Lo-Fi Phone'], [false, true]]);
  await page.$eval(button('A/B compare'), (b) => b.click());
  assert.deepEqual([await page.$eval('.copy .ink', (el) => el.textContent), await kept()], ['B›A', [false, false]]);
});

test('presets objects with empty entries still draw, list and load', async () => {
  const presets = {
    factory: [null, { name: 'Default', category: '', values: {} }, { name: 'Punchy', category: 'Drums', values: { drive: 6 } }],
    user: [null, { name: 'Mine', category: 'User', values: {} }],
    current: { kind: 'factory', name: 'Punchy' },
    keep: ['bypass', 'quality'],
    version: '0.1.0',
  };
  const { page, stub, errors } = await openProduct(suite, { stub: { answers: { presets } } });
  assert.deepEqual(await display(page), ['Drums', 'Punchy', true, 'Preset: Punchy (edited)']);
  await page.click('.display .name');
  const list = await listed(page);
  assert.deepEqual([list.top, list.columns, list.user, list.on], [['Default'], [['Drums', 'Punchy']], ['Your presets', 'Mine'], ['Punchy']]);
  await option(page, 'Mine').click();
  assert.deepEqual(await stub.calls('loadPreset'), [['user', 'Mine']]);
  assert.deepEqual(errors, []);
});
