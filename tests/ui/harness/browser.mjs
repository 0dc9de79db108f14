// Chromium from the system's chromium package: headless, in a fresh profile,
// with nothing that phones home. One browser per test file.
import { accessSync, constants } from 'node:fs';
import { delimiter, join } from 'node:path';
import { chromium } from 'playwright-core';

const CHROMIUM_ARGS = Object.freeze([
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]);

function isExecutable(path) {
  try {
    accessSync(path, constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

// LVKW_CHROMIUM, else `chromium` on PATH.
function chromiumPath(env = process.env) {
  if (env.LVKW_CHROMIUM) return env.LVKW_CHROMIUM;
  for (const dir of (env.PATH ?? '').split(delimiter)) {
    if (dir && isExecutable(join(dir, 'chromium'))) return join(dir, 'chromium');
  }
  throw new Error('no chromium on PATH; install the chromium package or set LVKW_CHROMIUM');
}

// playwright-core launches with a temporary profile of its own, removed on close.
function launchBrowser() {
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args: [...CHROMIUM_ARGS] });
}

export { launchBrowser, chromiumPath, CHROMIUM_ARGS };
