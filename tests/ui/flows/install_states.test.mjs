// What the page shows of an installation's state, in `two`: the statuses of
// every installation from the first screen on, the dashboard's banners (a
// missing installation, REAPER running, offline), and a missing
// installation's plans, blocked in the drawer and refused when applied.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { chmod, copyFile, mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { bench, waitBooted, editSettings, goTo } from '../harness/index.mjs';

const { flow } = bench(import.meta.url, { worlds: ['two'] });

const SWS = 'ext:reaper-oss_SWS.ext';
const installs = (page) => page.evaluate(async () => (await import('/js/store.js')).S.installs);
const byLabel = async (page, label) => (await installs(page)).find((i) => i.label === label);
// An element's text with its line breaks and runs of spaces as one space.
const oneLine = async (locator) => (await locator.innerText()).replace(/\s+/g, ' ').trim();
const unreachable = (home) => `The folder of Laptop is not reachable (${join(home, 'Laptop', 'REAPER')}). `
  + 'Plans are blocked until it is found.';

// Records the side bar's installations as the first screen shows them: the
// moment the page stops booting, before anything can redraw it.
const FIRST_SIDE_BAR = `(() => {
  const seen = [];
  Object.defineProperty(window, '__firstSideBar', { value: seen });
  new MutationObserver((_, observer) => {
    if (!document.body || document.body.classList.contains('booting')) return;
    observer.disconnect();
    for (const entry of document.querySelectorAll('#side .inst-main')) {
      seen.push({ label: entry.querySelector('.inst-label')?.textContent, meta: entry.querySelector('.inst-meta')?.textContent });
    }
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ['class'] });
})();`;

// A process the process list shows as REAPER of that folder: a copy of
// sleep named `reaper`, running from there.
async function runReaperIn(folder) {
  const exe = join(folder, 'reaper');
  await copyFile('/usr/bin/sleep', exe);
  const child = spawn(exe, ['60'], { stdio: 'ignore' });
  await new Promise((resolve, reject) => {
    child.once('spawn', resolve);
    child.once('error', reject);
  });
  return child;
}

flow('both installations present: their REAPER versions and updates show from the first screen',
  { world: 'two', app: false }, async ({ bridge, home, open }) => {
    // Laptop's folder is back; checkOnStart is off, so nothing but the
    // start-up lists the installations.
    const laptopDir = join(home, 'Laptop', 'REAPER');
    await mkdir(laptopDir, { recursive: true });
    await writeFile(join(laptopDir, 'reaper'), '#!/bin/sh\nexit 0\n');
    await chmod(join(laptopDir, 'reaper'), 0o755);
    await writeFile(join(laptopDir, 'reaper.ini'), '[REAPER]\n');
    await writeFile(join(laptopDir, 'whatsnew.txt'), 'v7.30\n');
    const { page } = await open({ initScript: FIRST_SIDE_BAR });
    await waitBooted(page);

    // Right in the first screen, not mended by a later redraw.
    const first = await page.evaluate(() => window.__firstSideBar);
    assert.match(first.find((entry) => entry.label === 'Laptop')?.meta ?? '', /^REAPER 7\.30 · \d+ updates?$/);
    const laptop = page.locator('.inst-main', { hasText: 'Laptop' }).locator('.inst-meta');
    await laptop.filter({ hasText: 'REAPER 7.30' }).waitFor();
    assert.match(await laptop.innerText(), /^REAPER 7\.30 · \d+ updates?$/);
    assert.equal((await byLabel(page, 'Laptop')).reaperVersion, '7.30');
    assert.equal((await byLabel(page, 'Studio')).reaperVersion, '7.42');

    // One listing before the first screen, one after the catalog was built.
    const commands = (await bridge.invocations()).map((i) => i.command);
    const firstOverview = commands.indexOf('overview');
    assert.ok(firstOverview > 0);
    assert.equal(commands.slice(0, firstOverview).filter((c) => c === 'list_installs').length, 1);
    assert.equal(commands.lastIndexOf('list_installs') > firstOverview, true);
    assert.equal(commands.includes('refresh_sources'), false);
  });

flow('banners: REAPER running and offline mode on Studio; Network settings', { world: 'two', app: false }, async ({ home, open }) => {
  const reaper = await runReaperIn(join(home, 'Studio', 'REAPER'));
  try {
    await editSettings(home, { offline: true });
    const { page } = await open({ route: 'dashboard' });
    await waitBooted(page);
    await page.locator('.dash').waitFor();
    assert.equal(await page.locator('.dash-banner.err').count(), 0);
    assert.equal(await oneLine(page.locator('.dash-banner.warn')),
      'REAPER is running for this installation. Plans can be previewed; nothing is written until REAPER is closed.');
    const offline = page.locator('.dash-banner.info');
    assert.equal(await oneLine(offline), 'Offline mode: sources come from the cache and nothing can be downloaded. Network settings');
    await offline.locator('[data-act="go"]', { hasText: 'Network settings' }).click();
    await page.waitForFunction(() => location.hash === '#/settings/network');
  } finally {
    reaper.kill();
  }
});

flow('a missing installation: its banner and Locate…, an Install that cannot be applied, an apply refused',
  { world: 'two', route: 'dashboard' }, async ({ page, home, invoke }) => {
    await waitBooted(page);
    const laptop = await byLabel(page, 'Laptop');
    assert.equal(laptop.missing, true);
    await page.locator(`.inst-main[data-id="${laptop.id}"]`).click();
    const banner = page.locator('.dash-banner.err');
    await banner.waitFor();
    assert.equal(await oneLine(banner), `${unreachable(home)} Locate…`);
    assert.equal(await page.locator('.dash-banner.warn, .dash-banner.info').count(), 0);

    // Install on SWS: the drawer says why and offers no Apply.
    await goTo(page, '#/extensions');
    await page.locator(`#tblArea tr.row[data-id="${SWS}"] [data-act="row-do"][data-a="install"]`).click();
    const apply = page.locator('#drawer .dr-apply');
    await apply.waitFor();
    assert.equal(await oneLine(page.locator('#drawer .dr-box.block')), `Cannot apply. ${unreachable(home)}`);
    assert.equal(await apply.isDisabled(), true);
    assert.equal(await apply.getAttribute('data-tip'), unreachable(home));
    await page.keyboard.press('Escape');

    // Applied all the same, the plan is refused and the folder stays gone.
    const planned = await invoke('plan_action', { installId: laptop.id, action: 'install', ids: [SWS] });
    assert.equal(planned.value.blocked, unreachable(home));
    const applied = await invoke('apply_plan', { planId: planned.value.id, dryRun: false });
    assert.deepEqual(applied.error, { code: 'not_found', message: unreachable(home) });
    assert.equal(existsSync(join(home, 'Laptop')), false);

    // Locate… leads to the installations' settings.
    await goTo(page, '#/dashboard');
    await page.locator('.dash-banner.err [data-act="go"]', { hasText: 'Locate…' }).click();
    await page.waitForFunction(() => location.hash === '#/settings/installations');
  });
