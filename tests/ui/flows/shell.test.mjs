// The frame on a world without installations: start-up, the wizard and the
// menu over it, tooltips on the faked clock, routes, and start-up failures.
import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { bench } from '../harness/index.mjs';

const { flow } = bench(import.meta.url, { worlds: ['empty'] });

const SETTINGS = '.local/share/lv-kestrelwarden/settings.json';
const START = new Date('2026-03-04T10:00:00Z');

async function editSettings(home, change) {
  const file = join(home, SETTINGS);
  await writeFile(file, JSON.stringify({ ...JSON.parse(await readFile(file, 'utf8')), ...change }));
}

const started = (page) => page.locator('body:not(.booting)').waitFor({ state: 'attached' });
const text = (page, selector) => page.locator(selector).first().textContent();
const pageTitle = (page) => text(page, '#main .ph-title');
// The shell's own hashchange listener came first, so it has drawn by then.
const goTo = (page, hash) => page.evaluate((to) => new Promise((resolve) => {
  addEventListener('hashchange', () => resolve(), { once: true });
  location.hash = to;
}), hash);

flow('a start without installations opens the wizard, routes, and shows tips on time',
  { world: 'empty', app: false }, async ({ bridge, home, open }) => {
    // The background source check fails: the log says so, no toast does.
    await editSettings(home, { checkOnStart: true });
    await bridge.fail({ command: 'refresh_sources', error: { code: 'offline', message: 'network: no route' } });
    const { page } = await open({ clock: START, paused: true });
    await started(page);
    await page.locator('#wizard:not([hidden])').waitFor();
    assert.equal(await page.title(), 'Dashboard — LV-Kestrelwarden');

    // A menu over the wizard: Escape closes the menu only, then the wizard.
    await page.evaluate(async () => {
      const { openMenu } = await import('/js/ui.js');
      openMenu(document.querySelector('#wizard button'), [{ label: 'One', run() {} }]);
    });
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.menu').isVisible(), false);
    assert.equal(await page.locator('#wizard').isVisible(), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#wizard').isVisible(), false);

    await page.locator('#status [data-act="log-toggle"]').click();
    await page.locator('#logBody .ll.warn', { hasText: 'Source check: network: no route' }).waitFor();
    assert.deepEqual(await page.locator('#logBody .lm').allTextContents(),
      ['LV-Kestrelwarden 1.4.4 · core connected', 'Source check: network: no route']);
    assert.equal(await page.locator('#toasts .toast').count(), 0);

    // Tooltips after 380 ms on hover and on keyboard focus, never when off.
    const tip = page.locator('.tip');
    const nav = page.locator('.nav-item[data-to="activity"]');
    await nav.hover();
    await page.clock.runFor(379);
    assert.equal(await tip.isVisible(), false);
    await page.clock.runFor(1);
    assert.equal(await tip.textContent(), 'Journal of all changes, with Undo');
    await page.mouse.move(640, 790);
    assert.equal(await tip.isVisible(), false);
    await page.locator('.nav-item[data-to="profiles"]').focus();
    await page.keyboard.press('Tab');
    await page.clock.runFor(379);
    assert.equal(await tip.isVisible(), false);
    await page.clock.runFor(1);
    assert.equal(await tip.textContent(), 'Back up and restore this REAPER installation with one click');
  
    // Switched off in the settings: neither hover nor focus shows one.
    await page.evaluate(async () => {
      const { S } = await import('/js/store.js');
      S.settings.tooltips = false;
    });
    await page.keyboard.press('Tab');
    await page.clock.runFor(1000);
    assert.equal(await tip.isVisible(), false);
    await nav.hover();
    await page.clock.runFor(1000);
    assert.equal(await tip.isVisible(), false);

    // Routes: unknown pages are the dashboard; setup is the wizard over the page.
    const routes = [
      ['#/nonsense', 'Dashboard', 'Dashboard — LV-Kestrelwarden'],
      ['#/settings', 'General', 'Settings — LV-Kestrelwarden'],
      ['#/repos/list', 'Repositories', 'Repositories — LV-Kestrelwarden'],
    ];
    for (const [hash, head, title] of routes) {
      await goTo(page, hash);
      assert.equal(await page.title(), title, hash);
      assert.equal(await pageTitle(page), head, hash);
    }
    assert.equal(await text(page, '#main .ph-sub'), 'Your repositories');
    assert.equal(await page.locator('.nav-item.cur').getAttribute('data-to'), 'repos');
    await goTo(page, '#/setup');
    assert.equal(await page.locator('#wizard').isVisible(), true);
    assert.equal(await pageTitle(page), 'Repositories');
    await page.keyboard.press('Escape');

    // The current page's item again: drawn anew, the address unchanged.
    await goTo(page, '#/activity');
    const before = await page.evaluateHandle(() => document.querySelector('#main .page-head'));
    await page.locator('.nav-item[data-to="activity"]').click();
    assert.equal(await before.evaluate((head) => head.isConnected), false);
    assert.equal(await page.evaluate(() => location.hash), '#/activity');
    assert.equal(await pageTitle(page), 'Activity');
  });

flow('a failing start shows its message as text', { world: 'empty', app: false }, async ({ bridge, open }) => {
  await bridge.fail({ command: 'get_settings', error: { code: 'other', message: '<b class="pwn">settings</b> unreadable' } });
  const { page } = await open();
  await page.locator('.boot-fail').waitFor();
  assert.equal(await page.evaluate(() => document.body.classList.contains('booting')), false);
  assert.equal(await text(page, '.boot-fail-title'), 'The app could not start.');
  assert.equal(await text(page, '.boot-fail-msg'), '<b class="pwn">settings</b> unreadable');
  assert.equal(await page.locator('#main b, .pwn').count(), 0);
});
