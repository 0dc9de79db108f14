// The frame of the page: start-up and its failures, the loading screen,
// routes, the wizard and the menu over it, tooltips on the faked clock, the
// side bar with its badges and start button, the status bar and log, adding
// a folder, the choice of installation, the narrow rail, and hostile labels.
import assert from 'node:assert/strict';
import { existsSync, watch } from 'node:fs';
import { chmod, mkdir, rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { bench, checkNoInjection, editSettings, goTo } from '../harness/index.mjs';

const { flow } = bench(import.meta.url, { worlds: ['empty', 'basic', 'two', 'hostile'] });

const START = new Date('2026-03-04T10:00:00Z');
const HINT = 'Still working — the first start downloads the package lists from the internet. '
  + 'Check your connection, firewall or proxy; a slow source is skipped after 60 s.';

const started = (page) => page.locator('body:not(.booting)').waitFor({ state: 'attached' });
const text = (page, selector) => page.locator(selector).first().textContent();
// A copy of the page's client state, picked from on this side.
const state = async (page, pick) => pick(await page.evaluate(async () => {
  const { S } = await import('/js/store.js');
  return JSON.parse(JSON.stringify(S));
}));
const pageTitle = (page) => text(page, '#main .ph-title');
// The shell's own hashchange listener came first, so it has drawn by then.
const stored = (page) => page.evaluate(() => localStorage.getItem('lvkw.cur'));

// Resolves once the file exists; the watcher sees it appear.
function fileAppears(path, ms = 10_000) {
  return new Promise((resolve, reject) => {
    const folder = join(path, '..');
    const watcher = watch(folder, () => { if (existsSync(path)) done(resolve); });
    const timer = setTimeout(() => done(() => reject(new Error(`${path} did not appear`))), ms);
    const done = (end) => { clearTimeout(timer); watcher.close(); end(); };
    if (existsSync(path)) done(resolve);
  });
}

async function writeReaper(folder, script) {
  await mkdir(folder, { recursive: true });
  await writeFile(join(folder, 'reaper'), script);
  await chmod(join(folder, 'reaper'), 0o755);
  await writeFile(join(folder, 'reaper.ini'), '[REAPER]\n');
}

async function addFolderThroughMenu(page) {
  await page.locator('[data-act="inst-add"]').click();
  await page.locator('.menu-item', { hasText: 'Add existing REAPER folder…' }).click();
}

flow('a start without installations opens the wizard, routes, shows tips on time, and a failing start',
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
    assert.equal(await text(page, '#main .ph-sub'), 'The repositories the manager reads. Add your own; the ones from ReaPack are found automatically.');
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

    // A start that fails shows the message as text, and stays so.
    await bridge.fail({ command: 'get_settings', error: { code: 'other', message: '<b class="pwn">settings</b> unreadable' } });
    await page.reload();
    await page.locator('.boot-fail').waitFor();
    assert.equal(await page.evaluate(() => document.body.classList.contains('booting')), false);
    assert.equal(await text(page, '.boot-fail-title'), 'The app could not start.');
    assert.equal(await text(page, '.boot-fail-msg'), '<b class="pwn">settings</b> unreadable');
    assert.equal(await page.locator('#main b, .pwn').count(), 0);
  });

flow('one installation: loading screen, side bar, status bar, log, start and add',
  { world: 'basic', app: false }, async ({ bridge, home, open }) => {
    // The first start after an emptied cache: the package lists load slowly.
    await rm(join(home, '.cache', 'lv-kestrelwarden'), { recursive: true, force: true });
    await bridge.hold('overview');
    await bridge.fetchDelay('harbor.example.org', 800);
    const { page } = await open({ clock: START, paused: true });
    const boot = page.locator('#bootText');
    await page.locator('#bootText', { hasText: 'Found 1 installation. Loading package lists…' }).waitFor();
    await page.clock.runFor(2000);
    assert.equal(await boot.textContent(), 'Found 1 installation. Loading package lists…');
    await page.clock.runFor(1000);
    assert.equal(await boot.textContent(), 'Found 1 installation. Loading package lists… (3 s)');
    await page.clock.runFor(11_000);
    assert.equal(await boot.textContent(), 'Found 1 installation. Loading package lists… (14 s)');
    await page.clock.runFor(1000);
    assert.equal(await boot.textContent(), `Found 1 installation. Loading package lists… (15 s)\n${HINT}`);
    // The catalog's own progress lines replace the step text; the time stays.
    await bridge.release('overview');
    await page.locator('#bootText', { hasText: 'Fetching ' }).waitFor();
    assert.match(await boot.textContent(), /^Fetching \S+ … \(15 s\)\nStill working — /);
    await started(page);
    assert.equal(await stored(page), null, 'the automatic choice is not stored');

    // Side bar: the installation, its start button and the badges.
    const ov = await state(page, (S) => S.ov);
    assert.equal(await text(page, '.inst.cur .inst-label'), 'Studio');
    assert.equal(await text(page, '.inst.cur .tag'), 'PORT');
    const badges = Object.fromEntries(await page.locator('.nav-item').evaluateAll((items) => items
      .filter((item) => item.querySelector('.badge'))
      .map((item) => [item.dataset.to, [item.querySelector('.badge').className, item.querySelector('.badge').dataset.tip]])));
    const updates = ov.install.updates;
    assert.ok(updates >= 2, 'REAPER and SWS have updates');
    // Every source answered: no badge for them.
    assert.deepEqual(badges, {
      dashboard: ['badge upd', `${updates} updates in this installation`],
      extensions: ['badge upd', '2 updates'],
      profiles: ['badge none', `${await state(page, (S) => S.profiles.length)} profiles`],
      activity: ['badge none', `${await state(page, (S) => S.journals.filter((j) => j.canUndo && !j.undone).length)} changes that can be undone`],
    });

    // Status bar, idle.
    const sources = await state(page, (S) => S.sources);
    const latest = sources.map((s) => s.fetchedAt).filter(Boolean).sort().at(-1);
    const at = new Date(latest);
    const hhmm = `${String(at.getHours()).padStart(2, '0')}:${String(at.getMinutes()).padStart(2, '0')}`;
    const okCount = sources.filter((s) => s.ok).length;
    assert.equal(await text(page, '.st-ready'), 'Ready');
    assert.equal(await text(page, '.st-inst'), 'Studio');
    assert.equal(await text(page, '.st-upd'), `${updates} updates · stable channel`);
    assert.equal(await text(page, '.st-src'), `Sources ${okCount}/${sources.length} ok · checked ${hhmm}`);
    assert.equal(await page.locator('.st-src').getAttribute('data-tip'),
      sources.map((s) => `${s.name}: ${s.ok ? 'ok' : s.error || 'error'}`).join(' · '));

    // Log: opened from the status bar, cleared to its empty text, closed.
    const logButton = page.locator('#status [data-act="log-toggle"]');
    assert.match(await logButton.textContent(), /^Log 1/);
    await logButton.click();
    assert.equal(await page.locator('#logpanel.open').count(), 1);
    await page.locator('[data-act="log-clear"]').click();
    assert.equal(await text(page, '#logBody'), 'No entries yet. Applied plans write their steps here.');
    assert.match(await logButton.textContent(), /^Log 0/);
    await page.locator('#logpanel [data-act="log-toggle"]').click();
    assert.equal(await page.locator('#logpanel.open').count(), 0);

    // The maker's web link opens the maker's site.
    const info = await state(page, (S) => S.info);
    await page.locator('.side-foot [data-act="open-url"]').first().click();

    // Start: the world's REAPER leaves a marker.
    const marker = join(home, 'reaper-started');
    await writeReaper(join(home, 'Studio', 'REAPER'), `#!/bin/sh\necho started > '${marker}'\n`);
    const appeared = fileAppears(marker);
    await page.locator('.inst.cur [data-act="inst-launch"]').click();
    await page.locator('.toast', { hasText: 'REAPER is starting…' }).waitFor();
    await appeared;

    // Adding a folder: a cancelled dialog changes nothing; a chosen one is added and current.
    const extra = join(home, 'Extra', 'REAPER');
    await writeReaper(extra, '#!/bin/sh\nexit 0\n');
    await bridge.nextFolder(null);
    await addFolderThroughMenu(page);
    await bridge.nextFolder(extra);
    await addFolderThroughMenu(page);
    await page.locator('.toast', { hasText: 'Added REAPER.' }).waitFor();
    assert.equal(await page.locator('.toast').count(), 2, 'the cancelled dialog showed nothing');
    assert.equal(await text(page, '.inst.cur .inst-label'), 'REAPER');
    const chosen = await state(page, (S) => S.cur);
    assert.equal(await stored(page), chosen);
    const calls = await bridge.calls();
    assert.deepEqual(calls.filter((c) => c.call === 'folder_dialog').map((c) => c.args[0]),
      ['Choose a REAPER folder', 'Choose a REAPER folder']);
    assert.deepEqual(calls.filter((c) => c.call === 'open_url').map((c) => c.args[0]), [`https://${info.allowedHosts[12]}/`]);

    // The user's choice survives a reload.
    await page.reload();
    await started(page);
    assert.equal(await state(page, (S) => S.cur), chosen);
    assert.equal(await text(page, '.inst.cur .inst-label'), 'REAPER');
  });

flow('two installations: the one not missing is current; the narrow rail and its overlay',
  { world: 'two', viewport: { width: 980, height: 800 } }, async ({ page }) => {
    await started(page);
    const installs = await state(page, (S) => S.installs);
    const studio = installs.find((i) => i.label === 'Studio');
    const laptop = installs.find((i) => i.label === 'Laptop');
    assert.equal(laptop.missing, true);
    assert.equal(await state(page, (S) => S.cur), studio.id);
    // A start button only where a program folder is present.
    assert.equal(await page.locator(`.inst-main[data-id="${studio.id}"] + .inst-launch`).count(), 1);
    assert.equal(await page.locator(`.inst-main[data-id="${laptop.id}"] + .inst-launch`).count(), 0);

    // A stored choice that is now missing gives way, and stays stored.
    await page.evaluate((id) => localStorage.setItem('lvkw.cur', id), laptop.id);
    await page.reload();
    await started(page);
    assert.equal(await state(page, (S) => S.cur), studio.id);
    assert.equal(await stored(page), laptop.id);

    // The rail: one installation button; it opens the whole bar over the page.
    const rail = page.locator('.inst-rail');
    assert.equal(await rail.isVisible(), true);
    assert.equal(await page.locator('.inst-main').first().isVisible(), false);
    assert.equal(await rail.getAttribute('data-tip'), 'Studio');
    await rail.click();
    assert.equal(await page.locator('body.side-open').count(), 1);
    assert.equal(await page.locator('.inst-main').first().isVisible(), true);
    assert.equal(await page.locator('#scrim').isVisible(), true);
    const side = await page.locator('#side').boundingBox();
    assert.equal(side.width, 252);
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.locator('body:not(.side-open)').waitFor({ state: 'attached' });
    assert.equal(await page.locator('#scrim').isVisible(), false);
  });

flow('labels with markup stay text everywhere the frame shows them',
  { world: 'hostile', clock: START, paused: true }, async ({ bridge, page, guard }) => {
    await started(page);
    const [inst] = await state(page, (S) => S.installs);
    assert.match(inst.label, /<b class="pwn">/);
    assert.equal(await text(page, '.inst.cur .inst-label'), inst.label);
    assert.equal(await text(page, '.st-inst'), inst.label);

    await page.locator('.inst.cur .inst-main').hover();
    await page.clock.runFor(380);
    assert.equal(await text(page, '.tip'), `${inst.label} — portable, ${inst.programDir}`);

    // Adding the folder it already has answers that installation.
    await bridge.nextFolder(inst.programDir);
    await addFolderThroughMenu(page);
    await page.locator('.toast', { hasText: 'Added ' }).waitFor();
    assert.equal(await text(page, '.toast-msg'), `Added ${inst.label}.`);

    await page.evaluate(async (label) => {
      const { openMenu } = await import('/js/ui.js');
      openMenu(document.querySelector('[data-act="inst-add"]'), [{ label, hint: label, tip: label, run() {} }]);
    }, inst.label);
    assert.equal(await text(page, '.menu .menu-label'), inst.label);
    assert.equal(await text(page, '.menu .menu-hint'), inst.label);
    await checkNoInjection(page, guard);
  });
