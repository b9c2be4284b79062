// Headless Debian chromium for page tests, driven by playwright-core (never a downloaded browser).
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const executablePath = process.env.BRINDLOW_CHROMIUM || '/usr/bin/chromium';

const flags = [
  '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--disable-quic',
];

// A browser context on a fresh profile folder, removed again by close().
export async function launchBrowser({ viewport = { width: 1280, height: 900 } } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'brindlow-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath, args: flags, viewport, headless: true,
  });
  return {
    context,
    async newPage() { return context.newPage(); },
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
