// Tapers, display texts and typed entry of the page runtime, on the plug-in's own parameter
// properties as JUCE's relays deliver them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from './lib/fixture.mjs';
import { PLUGIN_PARAMS } from './lib/juce-stub.mjs';

const suite = pageSuite();
const RUNTIME = 'fixtures/runtime.html';

// For each [id, value]: the plug-in sets the parameter, and `read` takes the wrapper once the
// relay update has arrived.
function afterHostUpdates(page, cases, read) {
  return page.evaluate(async ([list, readSource]) => {
    const readWrapper = eval(readSource);
    const out = [];
    for (const [id, value] of list) {
      window.__juceStub.host(id, value);
      await window.__juceStub.idle();
      out.push(readWrapper(window.vell.param(id)));
    }
    return out;
  }, [cases, read.toString()]);
}

test('frequency ranges taper logarithmically, the others linearly', async () => {
  const { page } = await suite.open(RUNTIME, { stub: true });
  const cases = [
    ['lowcut', 20, 0], ['lowcut', 100, Math.log(5) / Math.log(50)], ['lowcut', 141.42136, 0.5], ['lowcut', 1000, 1],
    ['highcut', 4472.136, 0.5], ['highcut', 1000, 0],
    ['drive', 2.5, 0.25], ['bias', 0, 0.5], ['output', -24, 0], ['mix', 0.75, 0.75],
    ['thump', true, 1], ['quality', 2, 1], ['style', 1, 0.25],
  ];
  const norms = await afterHostUpdates(page, cases, (p) => p.norm());
  cases.forEach(([id, value, expected], i) => {
    assert.ok(Math.abs(norms[i] - expected) < 1e-6, `${id} at ${value}: ${norms[i]}, not ${expected}`);
  });
});

test("the parameter mirror's log flag makes a range logarithmic that is not labelled Hz", async () => {
  const rate = { id: 'rate', kind: 'slider', name: 'Rate', start: 0.1, end: 10, label: '', def: 1 };
  const { page, stub } = await suite.open(RUNTIME, { stub: { params: [...PLUGIN_PARAMS, rate] } });
  const sendHalf = async () => {
    await stub.clear();
    await page.evaluate(() => window.vell.param('rate').setNorm(0.5));
    return (await stub.relay('rate')).at(-1).value;
  };
  assert.ok(Math.abs(await sendHalf() - 5.05) < 1e-9);
  await page.evaluate(() => { window.VELL_PARAMS.sliders.rate = { log: true }; });
  assert.ok(Math.abs(await sendHalf() - 1) < 1e-9);
});

test('values read as the controls show them', async () => {
  const { page } = await suite.open(RUNTIME, { stub: true });
  const cases = [
    ['highcut', 20000, '20.0 kHz'], ['highcut', 12340, '12.3 kHz'], ['highcut', 1500, '1.50 kHz'],
    ['lowcut', 32, '32 Hz'], ['lowcut', 999.4, '999 Hz'],
    ['output', 3, '+3.0 dB'], ['output', -0.04, '-0.0 dB'], ['output', 0.04, '0.0 dB'], ['output', -6, '-6.0 dB'],
    ['mix', 1, '100%'], ['mix', 0.404, '40%'], ['mix', 0, '0%'],
    ['drive', 3, '3.0'], ['tone', -2, '-2.0'], ['bias', 0.26, '0.3'],
    ['thump', true, 'On'], ['thump', false, 'Off'], ['style', 2, 'Transformer'], ['quality', 0, '2x'],
  ];
  const texts = await afterHostUpdates(page, cases, (p) => p.format());
  cases.forEach(([id, value, expected], i) => assert.equal(texts[i], expected, `${id} at ${value}`));
});

test('typed values are read in the units of the control', async () => {
  const { page } = await suite.open(RUNTIME, { stub: true });
  const cases = [
    ['highcut', '3.5k', 3500], ['highcut', '3.5 kHz', 3500], ['highcut', ' 8K ', 8000], ['highcut', '2 hz', 1000],
    ['lowcut', '\u22126 db', 20], ['lowcut', '250', 250],
    ['drive', '1,5', 1.5], ['drive', '.5', 0.5], ['drive', '+2', 2], ['drive', '12', 10], ['drive', '3x', 3],
    ['mix', '40', 0.4], ['mix', '40%', 0.4], ['mix', '0.5', 0.005], ['mix', '150%', 1],
    ['output', '\u22126 dB', -6], ['output', '-30', -24], ['tone', '-1,25', -1.25],
    ['drive', 'abc', null], ['drive', '5.', null], ['drive', '', null], ['drive', '1.2.3', null],
    ['drive', '- 3', null], ['highcut', '3.5 kHz!', null], ['drive', '1,5,5', null],
  ];
  const results = await page.evaluate((list) => list.map(([id, text]) => {
    const { param, parseValue } = window.vell;
    return parseValue(param(id), text);
  }), cases);
  cases.forEach(([id, text, expected], i) => {
    if (expected === null) assert.equal(results[i], null, `${id} "${text}"`);
    else assert.ok(Math.abs(results[i] - expected) < 1e-9, `${id} "${text}": ${results[i]}, not ${expected}`);
  });
});
