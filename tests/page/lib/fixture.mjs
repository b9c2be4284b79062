// One browser and one page server per test file; pages opened on them with or without the
// stand-in for the plug-in's backend, and closed after each test.
import { before, after, afterEach } from 'node:test';
import { launchBrowser } from './browser.mjs';
import { startPageServer } from './pages.mjs';
import { installJuceStub } from './juce-stub.mjs';

export function pageSuite() {
  const suite = { server: null, browser: null };
  let open = [];

  before(async () => {
    suite.server = await startPageServer();
    suite.browser = await launchBrowser();
  });
  afterEach(async () => {
    await Promise.all(open.map((p) => p.close()));
    open = [];
  });
  after(async () => {
    await suite.browser?.close();
    await suite.server?.close();
  });

  // Opens `path` (relative to the server's root). `stub`: true or the stand-in's options to run
  // inside the "plug-in"; without it the page has no backend but its own emulation. `clock`
  // installs the test clock before the page loads; the clock belongs to a browser context, so
  // such a page gets a browser of its own. `ready`: a page function to wait for. `before(page)`
  // runs before the page loads (routes, listeners).
  suite.open = async (path, { stub, viewport = { width: 864, height: 623 }, clock = false,
                              ready = () => window.fixtureReady, before } = {}) => {
    let page;
    if (clock) {
      const own = await launchBrowser();
      page = await own.newPage();
      open.push(own);
    } else {
      page = await suite.browser.newPage();
      open.push(page);
    }
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.setViewportSize(viewport);
    if (clock) await page.clock.install({ time: 1_000_000 });
    const backend = stub ? await installJuceStub(page, stub === true ? {} : stub) : null;
    if (before) await before(page);
    await page.goto(suite.server.url + path);
    if (ready) {
      await page.waitForFunction(ready);
      await page.evaluate(ready);
    }
    if (backend) await backend.settle();
    return { page, stub: backend, errors };
  };
  return suite;
}

// The centre of an element in window pixels.
export async function centreOf(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}
