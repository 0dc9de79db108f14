// The style walk in Chromium, for people to compare with the window's own
// pictures: every route, the plan drawer and the set-up assistant over the
// `basic` world at three window sizes, one PNG each. By hand only (see
// scripts/ui-shots); nothing here is compared or checked beyond the page
// guard.
//   node tests/ui/shots.mjs OUT_DIR   (LVKW_TESTBRIDGE names the bridge)
import { mkdir } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { launchBrowser, openApp, prepareHomes, startBridge, waitBooted } from './harness/index.mjs';

const VIEWPORTS = [[1280, 800], [980, 760], [900, 760]];
const ROUTES = [
  'dashboard', 'extensions', 'lumivester', 'repos', 'repos/list', 'theme', 'profiles', 'backups', 'activity',
  'settings/general', 'settings/installations', 'settings/sources', 'settings/network', 'settings/backups',
  'settings/about',
];
const SWS = 'ext:reaper-oss_SWS.ext';

const settled = (page) => page.evaluate(async () => {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  await frame(); await frame();
  await document.fonts.ready;
  await Promise.all(document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
    .map((a) => a.finished.catch(() => null)));
  await frame();
});

const goTo = (page, route) => page.evaluate((to) => new Promise((done) => {
  if (location.hash === to) { done(); return; }
  addEventListener('hashchange', () => done(), { once: true });
  location.hash = to;
}), `#/${route}`);

async function walk(browser, bridge, [width, height], out) {
  const app = await openApp(browser, bridge, { viewport: { width, height }, reducedMotion: 'no-preference' });
  const { page } = app;
  const shot = async (name) => {
    await settled(page);
    const path = join(out, `${width}x${height}-${name.replace(/\//g, '-')}.png`);
    await page.screenshot({ path });
    console.log(path);
  };
  try {
    await waitBooted(page);
    for (const route of ROUTES) {
      await goTo(page, route);
      await shot(route);
    }
    await goTo(page, 'extensions');
    await page.locator(`#main [data-act="row-do"][data-id="${SWS}"]`).click();
    await page.locator('#drawer .dr-step').first().waitFor();
    await shot('drawer');
    await page.keyboard.press('Escape');
    await page.locator('body:not(.drawer-open)').waitFor({ state: 'attached' });
    await page.locator('#side [data-act="wiz-open"]').evaluate((button) => button.click());
    await page.locator('#wizard:not([hidden])').waitFor();
    await shot('wizard');
    app.guard.check();
  } finally {
    await app.close();
  }
}

const out = resolve(process.argv[2] ?? 'ui-shots');
await mkdir(out, { recursive: true });
const homes = await prepareHomes(['basic']);
const browser = await launchBrowser();
try {
  for (const viewport of VIEWPORTS) {
    const bridge = await startBridge({ world: 'basic', home: await homes.restore('basic') });
    try {
      await walk(browser, bridge, viewport, out);
    } finally {
      await bridge.stop();
    }
  }
} finally {
  await browser.close();
  await homes.remove();
}
