// The page files as the tests' page server hands them out, and JUCE's frontend library as shipped.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { repoRoot, servePageFile, uiRoot } from './lib/pages.mjs';

test('page files are served by path with the plug-in MIME types, the query cut off', async () => {
  const cases = [
    ['/vell/vell.js', 'text/javascript'], ['/vell/vell-dev.js?align', 'text/javascript'],
    ['/vell/vell-align.js', 'text/javascript'], ['/params.js', 'text/javascript'], ['/juce/index.js', 'text/javascript'],
  ];
  for (const [path, mimeType] of cases) {
    const answer = await servePageFile(path);
    assert.equal(answer?.mimeType, mimeType, path);
    assert.deepEqual(answer.body, readFileSync(join(uiRoot, path.split('?')[0])), path);
  }
  for (const path of ['/vell/Vell.js', '/vell/', '/no-such-file.js', '/vell/vell%2Ejs']) {
    assert.equal(await servePageFile(path), null, path);
  }
});

test("the page carries JUCE's frontend library unchanged", (t) => {
  const shipped = join(process.env.BRINDLOW_DEPS_DIR || join(repoRoot, 'build', 'deps'), 'juce', 'modules',
                       'juce_gui_extra', 'native', 'typescript', 'webview-interop', 'dist', 'index.js');
  if (!existsSync(shipped)) return t.skip('JUCE is not unpacked (scripts/setup)');
  assert.deepEqual(readFileSync(join(uiRoot, 'juce', 'index.js')), readFileSync(shipped));
});
