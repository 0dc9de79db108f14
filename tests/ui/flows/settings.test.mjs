// The settings pages: in `basic`, the unsaved copy with its save bar, the
// number field, saving motion, a refused proxy and a saved proxy password,
// the update check at start, by hand and canned, the licence, the build
// folders and the sources; in `two`, locating, renaming, removing and adding
// installations; hostile texts in `hostile`.
import assert from 'node:assert/strict';
import { chmod, mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { bench, checkNoInjection, waitBooted, editSettings, goTo } from '../harness/index.mjs';

const { flow } = bench(import.meta.url, { worlds: ['basic', 'two', 'hostile'] });

const SWS = 'ext:reaper-oss_SWS.ext';

const state = async (page, pick) => pick(await page.evaluate(async () => {
  const { S } = await import('/js/store.js');
  return JSON.parse(JSON.stringify(S));
}));
// The shell's own hashchange listener came first, so it has drawn by then.
const text = (page, selector) => page.locator(selector).first().textContent();
const barShown = (page) => page.locator('#setBar').isVisible();
const seg = (page, key, val) => page.locator(`[data-act="set-seg"][data-key="${key}"][data-val="${val}"]`);
const hintOf = (page, key) => page.locator(`.set-row:has([data-key="${key}"]) .set-hint`).textContent();
const toastText = async (page, pattern) => {
  const found = page.locator('.toast-msg', { hasText: pattern });
  await found.first().waitFor();
  return found.first().textContent();
};
const sent = async (bridge, command) =>
  (await bridge.invocations()).filter((i) => i.command === command).map((i) => i.args);

async function typeNumber(page, value) {
  await page.locator('#setKeep').evaluate((el, v) => {
    el.value = v;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  }, value);
}

flow('the unsaved copy, motion and proxies; the update check at start, by hand and canned; licence, build, sources',
  { world: 'basic', app: false }, async ({ bridge, home, open }) => {
    // A saved proxy with a password, and the quiet update check at start.
    const proxy = 'http://user:s3cret@proxy.example:3128';
    await editSettings(home, { updateMode: 'notify', proxy });
    const { page } = await open({ route: 'settings/general', reducedMotion: 'no-preference' });
    await waitBooted(page);
    assert.equal(await text(page, '.ph-kicker'), 'Settings');
    assert.equal(await barShown(page), false);
    // On/off settings are switches.
    for (const name of ['Check the sources when the app starts', 'Show tooltips']) {
      assert.equal(await page.getByRole('switch', { name }).count(), 1, name);
    }

    // Changed and changed back: nothing to save.
    await seg(page, 'channel', 'pre').click();
    assert.equal(await barShown(page), true);
    assert.equal(await hintOf(page, 'channel'), 'Pre-releases can be unstable. Plans show a warning.');
    await seg(page, 'channel', 'stable').click();
    assert.equal(await barShown(page), false);
    assert.equal(await hintOf(page, 'channel'), 'Recommended.');

    // The hint follows the chosen mode at once.
    const notify = 'Recommended. A button appears when a new version is out.';
    assert.equal(await hintOf(page, 'updateMode'), notify);
    await seg(page, 'updateMode', 'auto').click();
    assert.match(await hintOf(page, 'updateMode'), /^The new version is downloaded in the background/);
    assert.equal(await seg(page, 'updateMode', 'auto').getAttribute('aria-pressed'), 'true');

    // The copy survives the move to Network and is dropped on Installations.
    await goTo(page, '#/settings/network');
    assert.equal(await barShown(page), true);
    assert.equal(await state(page, (S) => S.ui.setDraft.updateMode), 'auto');
    await goTo(page, '#/settings/installations');
    assert.equal(await state(page, (S) => S.ui.setDraft), null);
    await goTo(page, '#/settings/general');
    assert.equal(await barShown(page), false);
    assert.equal(await hintOf(page, 'updateMode'), notify);

    // Keep backups: whole numbers from 1 to 200, 1 for anything else.
    await goTo(page, '#/settings/backups');
    for (const [typed, kept] of [['0', 1], ['500', 200], ['abc', 1], ['35', 35]]) {
      await typeNumber(page, typed);
      assert.equal(await state(page, (S) => S.ui.setDraft.keepBackups), kept, typed);
      assert.equal(await page.locator('#setKeep').inputValue(), String(kept), typed);
    }
    assert.equal(await barShown(page), true);
    await page.locator('[data-act="set-revert"]').click();
    assert.equal(await barShown(page), false);
    assert.equal(await state(page, (S) => S.ui.setDraft), null);

    // Browse… puts the chosen folder into the copy.
    await bridge.nextFolder('/srv/portable');
    await page.locator('[data-act="set-pick"]').click();
    await page.locator('#setPortable[value="/srv/portable"]').waitFor();
    // Path fields are monospace.
    assert.match(await page.locator('#setPortable').evaluate((el) => getComputedStyle(el).fontFamily), /^"?JetBrains Mono/);
    const dialogs = (await bridge.calls()).filter((c) => c.call === 'folder_dialog');
    assert.deepEqual(dialogs.at(-1).args, ['Choose a folder']);

    // Saving reduced motion turns the animations off at once.
    await goTo(page, '#/settings/general');
    assert.equal(await page.evaluate(() => document.body.classList.contains('no-motion')), false);
    await seg(page, 'reducedMotion', 'reduced').click();
    await page.locator('[data-act="set-save"]').click();
    await toastText(page, 'Settings saved.');
    assert.equal(await page.evaluate(() => document.body.classList.contains('no-motion')), true);
    assert.equal(await barShown(page), false);
    const [saved] = (await sent(bridge, 'set_settings')).slice(-1);
    assert.equal(saved.settings.reducedMotion, 'reduced');
    assert.equal(saved.settings.defaultPortableDir, '/srv/portable');

    await goTo(page, '#/settings/about');
    // The quiet check fails (no manifest served) and says so only here.
    await page.locator('#updStatus', { hasText: 'Could not check: ' }).waitFor();
    assert.match(await text(page, '#updStatus'), /HTTP 404/);
    assert.equal(await page.locator('.toast.err').count(), 0);
    assert.equal(await text(page, '.upd-box dd'), 'Portable (single file)');
    assert.match(await text(page, '.upd-box'), /This copy is portable: the file is replaced/);
    assert.match(await text(page, '.set-kv:not(.upd-box)'), /Native core \(C\+\+\)/);

    await page.locator('[data-act="app-update-check"]').click();
    assert.match(await toastText(page, 'HTTP 404'), /HTTP 404/);
    assert.equal(await page.locator('.toast.err').count(), 1);
    await page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));

    await bridge.answer({
      command: 'app_update_check',
      value: {
        current: '1.4.4', latest: '1.5.0', available: true, kind: 'linuxDeb', kindLabel: 'Installed (.deb package)',
        portable: false, strategy: 'openFile', pending: false,
        file: { name: 'lvkw_1.5.0.deb', label: '.deb', bytes: 10, sha256: '00', url: 'https://example.invalid/x.deb' },
      },
    });
    await page.locator('[data-act="app-update-check"]').click();
    const install = page.locator('[data-act="app-update-install"]');
    await install.waitFor();
    assert.equal(await install.textContent(), 'Update to 1.5.0');
    assert.equal(await text(page, '#updStatus'), 'Version 1.5.0 is available (you have 1.4.4)');
    assert.equal(await text(page, '#updStatus em'), 'Version 1.5.0 is available');
    assert.match(await text(page, '.upd-box'), /opens in your system installer/);
    assert.equal(await page.locator('.toast').count(), 0);
    // The side bar offers the update too, and its foot stays in view in a
    // short window.
    assert.equal(await text(page, '.upd-bar'), 'Update 1.5.0 available');
    await page.setViewportSize({ width: 1280, height: 720 });
    const side = await page.locator('#side').evaluate((el) => ({
      bottom: el.getBoundingClientRect().bottom,
      foot: el.querySelector('.side-foot').getBoundingClientRect().bottom,
      scrolls: el.scrollHeight > el.clientHeight,
    }));
    assert.ok(side.foot <= side.bottom && !side.scrolls, JSON.stringify(side));
    await page.setViewportSize({ width: 1280, height: 800 });

    await bridge.answer({ command: 'app_update_install', value: { restart: false } });
    await install.click();
    await toastText(page, 'The installer was opened. Finish it there, then restart the app.');
    assert.equal(await page.locator('[data-act="app-update-check"]').isEnabled(), true);

    // The licence texts are served beside the fonts.
    for (const [file, holder] of [['OFL-Inter.txt', 'The Inter Project Authors'], ['OFL-JetBrainsMono.txt', 'The JetBrains Mono Project Authors']]) {
      await page.locator(`[data-act="lic-show"][data-file="${file}"]`).click();
      await page.locator('.lic-text', { hasText: holder }).waitFor();
      assert.match(await text(page, '.lic-text'), /SIL OPEN FONT LICENSE Version 1\.1/);
    }

    const info = await state(page, (S) => S.info);
    await page.locator('[data-act="open-path"]', { hasText: 'Data folder' }).click();
    assert.equal(await toastText(page, /^Opened /), `Opened ${info.dataDir}`);

    // Read from the cache at start: ok and green here as on the dashboard.
    await goTo(page, '#/settings/sources');
    const lightsNow = () => page.locator('.set-sources tbody .led').evaluateAll((leds) => leds.map((l) => l.className));
    const lightOf = (s) => `led ${s.ok ? 'ok' : s.fromCache ? 'upd' : 'err'}`;
    const cached = await state(page, (S) => S.sources);
    assert.ok(cached.some((s) => s.ok && s.fromCache), JSON.stringify(cached));
    assert.deepEqual(await lightsNow(), cached.map(lightOf));
    await page.locator('[data-act="src-refresh-force"]').click();
    await toastText(page, 'Sources checked.');
    const sources = await state(page, (S) => S.sources);
    assert.ok(sources.length > 0);
    assert.deepEqual(await lightsNow(), sources.map(lightOf));
    const ok = sources.filter((s) => s.ok).length;
    assert.equal(await text(page, '.set-count'), `${ok} of ${sources.length} sources ok`);
    assert.deepEqual((await sent(bridge, 'refresh_sources')).at(-1), { force: true });
    assert.deepEqual(await page.locator('.set-chips .chip').allTextContents(), info.allowedHosts);

    await goTo(page, '#/settings/network');
    assert.equal(await page.getByRole('switch', { name: 'Work offline' }).count(), 1);
    const field = page.locator('#setProxy');
    assert.equal(await field.getAttribute('type'), 'password');
    assert.equal(await field.getAttribute('autocomplete'), 'off');
    // A refused proxy: the error as a sentence, the core's words in the log, and the copy stays.
    await page.locator('#setProxy').fill('ftp://proxy.example');
    await page.locator('[data-act="set-save"]').click();
    const refusal = await toastText(page, 'Invalid proxy URL');
    assert.match(refusal, /^Invalid proxy URL: .*\.$/);
    const logged = await state(page, (S) => S.log.filter((l) => l.kind === 'err').map((l) => l.msg));
    assert.ok(logged.some((msg) => /^unsupported: invalid proxy URL: /.test(msg)), logged.join('\n'));
    assert.equal(await page.locator('.toast.err').count(), 1);
    assert.equal(await state(page, (S) => S.ui.setDraft.proxy), 'ftp://proxy.example');
    assert.equal(await state(page, (S) => S.settings.proxy), proxy);
    assert.equal(await barShown(page), true);
    assert.equal(await page.locator('[data-act="set-save"]').isEnabled(), true);
    await page.locator('[data-act="set-revert"]').click();
    await page.locator('[data-change="set-sw"][data-key="offline"]').check();
    await page.locator('[data-act="set-save"]').click();
    await toastText(page, 'Settings saved.');
    const [kept] = (await sent(bridge, 'set_settings')).slice(-1);
    assert.equal(kept.settings.proxy, proxy);
    assert.equal(kept.settings.offline, true);
  });

async function writeReaper(folder) {
  await mkdir(folder, { recursive: true });
  await writeFile(join(folder, 'reaper'), '#!/bin/sh\nexit 0\n');
  await chmod(join(folder, 'reaper'), 0o755);
  await writeFile(join(folder, 'reaper.ini'), '[REAPER]\n');
}

flow('installations: locate keeps the id, rename as given, removing the current one, adding a folder', { world: 'two', route: 'settings/installations' }, async ({ page, bridge, home, invoke }) => {
  await waitBooted(page);
  const installs = await state(page, (S) => S.installs);
  const studio = installs.find((i) => i.label === 'Studio');
  const laptop = installs.find((i) => i.label === 'Laptop');
  const row = (id) => page.locator(`.set-insts tr[data-id="${id}"]`);
  assert.equal(await row(laptop.id).getAttribute('class'), 'missing');
  assert.equal(await row(laptop.id).locator('.tag.err').textContent(), 'Missing');
  assert.equal(await row(studio.id).locator('.tag').first().textContent(), 'current');
  assert.equal(await row(laptop.id).locator('[data-act="open-path"]').isDisabled(), true);
  // Its texts are greyed, its actions look like every other row's.
  const colour = (locator) => locator.evaluate((el) => getComputedStyle(el).color);
  assert.notEqual(await colour(row(laptop.id).locator('.inst-name')), await colour(row(studio.id).locator('.inst-name')));
  assert.equal(await colour(row(laptop.id).locator('[data-act="inst-locate"]')), await colour(row(studio.id).locator('[data-act="inst-use"]')));
  assert.equal(await colour(row(laptop.id).locator('[data-act="inst-rename"]')), await colour(row(studio.id).locator('[data-act="inst-rename"]')));
  // Folders wrap at their separators.
  assert.ok(await row(studio.id).locator('.c-dir .mono wbr').count() > 1);

  // Locate: same id, so its pin still applies.
  assert.equal((await invoke('set_pinned', { installId: laptop.id, id: SWS, pinned: true })).error, undefined);
  const moved = join(home, 'Moved/REAPER');
  await writeReaper(moved);
  await bridge.nextFolder(moved);
  await row(laptop.id).locator('[data-act="inst-locate"]').click();
  assert.equal(await toastText(page, ' found at '), `Laptop found at ${moved}.`);
  const dialogs = (await bridge.calls()).filter((c) => c.call === 'folder_dialog');
  assert.deepEqual(dialogs.at(-1).args, ['Locate Laptop']);
  const after = await state(page, (S) => ({ cur: S.cur, inst: S.installs.find((i) => i.label === 'Laptop') }));
  assert.equal(after.inst.id, laptop.id);
  assert.equal(after.inst.missing, false);
  assert.equal(after.cur, laptop.id);
  const { value: ov } = await invoke('overview', { installId: laptop.id });
  assert.equal(ov.components.find((c) => c.id === SWS).pinned, true);

  // Rename stores the text exactly as given.
  const name = '  Studio <b>B</b> & "2"  ';
  await row(studio.id).locator('[data-act="inst-rename"]').click();
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'instName');
  await page.locator('#instName').fill(name);
  // A redraw from elsewhere (sources arriving) keeps the typed text, the focus and the caret.
  const redrawn = async () => {
    await page.locator('#instName').evaluate((el) => { el.dataset.old = '1'; });
    await bridge.emit('sources_updated', await state(page, (S) => S.sources));
    await page.locator('#instName:not([data-old])').waitFor();
  };
  await redrawn();
  assert.equal(await page.locator('#instName').inputValue(), name);
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'instName');
  await page.keyboard.press('End');
  await page.keyboard.type('!');
  await redrawn();
  await page.keyboard.type('?');
  assert.equal(await page.locator('#instName').inputValue(), `${name}!?`);
  await page.locator('#instName').fill(name);
  await page.locator('[data-act="inst-rename-ok"]').click();
  await toastText(page, 'Renamed.');
  assert.deepEqual((await sent(bridge, 'rename_install')).at(-1), { id: studio.id, label: name });
  assert.equal((await invoke('list_installs')).value.find((i) => i.id === studio.id).label, name);
  await page.locator('#instName').waitFor({ state: 'detached' });
  assert.equal(await row(studio.id).locator('.inst-name').textContent(), name);

  // Removing the current installation (Laptop, chosen by Locate) makes the other one current.
  await row(laptop.id).locator('[data-act="inst-del"]').click();
  assert.equal(await text(page, '.set-ask .confirm-title'), 'Remove “Laptop” from the manager?');
  await page.locator('[data-act="inst-del-no"]').click();
  assert.equal(await page.locator('.set-ask').count(), 0);
  await row(laptop.id).locator('[data-act="inst-del"]').click();
  await page.locator('[data-act="inst-del-yes"]').click();
  await toastText(page, 'Removed from the manager. Files were not touched.');
  await row(laptop.id).waitFor({ state: 'detached' });
  assert.deepEqual(await state(page, (S) => [S.cur, S.installs.map((i) => i.id)]), [studio.id, [studio.id]]);

  // Adding its folder again: a cancelled dialog adds nothing; a chosen one
  // adds it and makes it current.
  await bridge.nextFolder(null);
  await page.locator('[data-act="inst-addfolder"]').click();
  await bridge.nextFolder(moved);
  await page.locator('[data-act="inst-addfolder"]').click();
  await toastText(page, /^Added /);
  assert.equal((await sent(bridge, 'add_install')).length, 1);
  await page.waitForFunction(async () => {
    const { S } = await import('/js/store.js');
    return S.installs.length === 2 && S.cur === S.installs[1].id;
  });
  const pickers = (await bridge.calls()).filter((c) => c.call === 'folder_dialog').slice(-2);
  assert.deepEqual(pickers.map((c) => c.args[0]), ['Choose a REAPER folder', 'Choose a REAPER folder']);

  // New installation… opens the setup assistant.
  await page.locator('.set-tools [data-act="wiz-open"]').click();
  await page.locator('#wizard:not([hidden])').waitFor();
});

flow('hostile labels and folders show literally', { world: 'hostile', route: 'settings/installations' }, async ({ page, guard }) => {
  await waitBooted(page);
  const [inst] = await state(page, (S) => S.installs);
  assert.match(inst.label, /<b class="pwn">/);
  assert.equal(await text(page, '.set-insts .inst-name'), inst.label);
  assert.equal(await text(page, '.set-insts .c-dir .mono'), inst.programDir ?? inst.resourceDir);
  await page.locator('[data-act="inst-rename"]').click();
  assert.equal(await page.locator('#instName').inputValue(), inst.label);
  await page.locator('[data-act="inst-rename-no"]').click();
  await page.locator('[data-act="inst-del"]').click();
  assert.equal(await text(page, '.set-ask .confirm-title'), `Remove “${inst.label}” from the manager?`);
  await goTo(page, '#/settings/backups');
  assert.ok((await page.locator('.set-row:has-text("Journal folder") input').inputValue()).startsWith(inst.resourceDir));
  await goTo(page, '#/settings/sources');
  await goTo(page, '#/settings/about');
  await checkNoInjection(page, guard);
});
