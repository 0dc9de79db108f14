// The backups page: back up with live progress, cancel, restore verified and
// unverified archives, a plan run that disables the page, events of other
// installations, a missing installation, switching, the backup folder, and
// hostile labels and file names.
import assert from 'node:assert/strict';
import { copyFileSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { bench, checkNoInjection, waitBooted } from '../harness/index.mjs';

const { flow } = bench(import.meta.url, { worlds: ['backups', 'backups-two', 'hostile'] });

const ROWS = '.bk-table tr.bk-row';
const BACKUP_FOLDER = '.local/share/lv-kestrelwarden/backups';

async function booted(page) {
  await waitBooted(page);
  await page.evaluate(async () => {
    window.lv = { store: await import('/js/store.js'), plan: await import('/js/plan.js'), api: (await import('/js/api.js')).api };
  });
}

const rowIds = (page) => page.locator(ROWS).evaluateAll((rows) => rows.map((r) => r.dataset.id));
const row = (page, id) => page.locator(`${ROWS}[data-id="${id}"]`);
const toastWith = (page, text) => page.locator('#toasts .toast-msg', { hasText: text }).first().waitFor();
const sent = async (bridge, command) => (await bridge.invocations()).filter((i) => i.command === command).map((i) => i.args);
const logLines = (page) => page.evaluate(() => window.lv.store.S.log.map((l) => `${l.kind} ${l.msg}`));

// Polls the bridge's record; its answers come quickly.
async function waitFor(check) {
  for (let i = 0; i < 200; i++) {
    if (await check()) return;
    await new Promise((resolve) => setImmediate(resolve));
  }
  throw new Error(`not reached: ${check}`);
}

async function rowCount(page, n) {
  await page.waitForFunction(([sel, want]) => document.querySelectorAll(sel).length === want, [ROWS, n]);
}

// Every button of the page, enabled or not, by its text.
const buttons = (page) =>
  page.locator('.bk-page button').evaluateAll((all) => all.map((b) => ({ text: b.textContent.trim() || b.dataset.act, disabled: b.disabled })));

flow('back up with progress, cancel, restore verified and unverified, events of others, a plan run', { world: 'backups', route: 'backups' }, async ({ page, bridge, home }) => {
  await booted(page);
  await rowCount(page, 2);
  // Made in the same second or not, one of the two is not verified.
  const flagged = await page.locator(ROWS).evaluateAll((rows) => rows.map((r) => [r.dataset.id, r.querySelector('.tag.err') !== null]));
  const newest = flagged.find(([, unverified]) => !unverified)[0];
  const older = flagged.find(([, unverified]) => unverified)[0];
  const installId = await page.evaluate(() => window.lv.store.S.cur);
  assert.equal(await page.locator('.ph-sub').innerText(), 'Back up and restore Studio with one click');
  assert.equal(await row(page, older).locator('.tag', { hasText: 'not verified' }).count(), 1);
  assert.match(await page.locator('.bk-foot').innerText(), /^2 backups · .+ in total\. Dates are shown in your local time\.$/);
  assert.equal(await page.locator('.bk-dir .tag').innerText(), 'default');
  assert.equal(await page.locator('[data-act="bk-dir-reset"]').count(), 0);

  // Paced events all pass the throttle: the text moves forward file by file.
  await page.evaluate(() => {
    window.lv.texts = [];
    new MutationObserver(() => {
      const text = document.getElementById('bkProgText')?.textContent;
      if (text && text !== window.lv.texts.at(-1)) window.lv.texts.push(text);
    }).observe(document.getElementById('main'), { subtree: true, childList: true, characterData: true });
  });
  await bridge.pace('backup_progress', 100);
  await page.getByRole('button', { name: 'Back up now' }).click();
  await toastWith(page, /^Backup saved · /);
  await bridge.pace('backup_progress', 0);
  await rowCount(page, 3);
  const texts = await page.evaluate(() => window.lv.texts);
  const counts = texts.map((t) => t.match(/^Backing up (\d+) of (\d+) files · .+ of .+ · (\d+)%$/)).filter(Boolean);
  assert.ok(counts.length >= 5, texts.join('\n'));
  const done = counts.map((m) => Number(m[1]));
  assert.deepEqual(done, [...done].sort((a, b) => a - b), texts.join('\n'));
  assert.equal(counts.at(-1)[3], '100');
  const made = (await rowIds(page))[0];
  assert.ok(![newest, older].includes(made));
  assert.match(await row(page, made).locator('.bk-size').innerText(), /\d+ KB/);
  assert.equal(await row(page, made).locator('.bk-files').innerText(), counts.at(-1)[2]);
  assert.ok((await logLines(page)).some((l) => l.startsWith(`head Backup saved: ${made} (`)));

  // A held command keeps the page busy: another installation's event leaves
  // the bar alone, this installation's moves it.
  await bridge.hold('create_backup');
  await page.evaluate(() => window.lv.api.on('backup_progress', (e) => { window.lv.seen = e.installId; }));
  await page.getByRole('button', { name: 'Back up now' }).click();
  await page.locator('#bkProgText', { hasText: 'Reading the folder…' }).waitFor();
  assert.equal(await page.getByRole('button', { name: 'Back up now' }).isDisabled(), true);
  await bridge.emit('backup_progress', { bytesDone: 10, bytesTotal: 10, done: 9, installId: 'someone-else', phase: 'backup', total: 9 });
  await page.waitForFunction(() => window.lv.seen === 'someone-else');
  assert.equal(await page.locator('#bkProgText').innerText(), 'Reading the folder…');
  assert.equal(await page.locator('#bkBar').evaluate((bar) => bar.style.width), '0%');
  await bridge.emit('backup_progress', { bytesDone: 1000, bytesTotal: 4000, done: 1, installId, phase: 'backup', total: 4 });
  await page.locator('#bkProgText', { hasText: 'Backing up 1 of 4 files · 1 KB of 4 KB · 25%' }).waitFor();
  assert.equal(await page.locator('#bkBar').evaluate((bar) => bar.style.width), '25%');
  // Cancelled while its first own event is held: nothing is saved.
  await bridge.holdEvent('backup_progress', 0);
  await bridge.release('create_backup');
  await page.getByRole('button', { name: 'Cancel' }).click();
  await waitFor(async () => (await sent(bridge, 'cancel_apply')).length === 1);
  // A command after it on the same thread: the flag is set once this answers.
  await page.evaluate(() => window.lv.api.appInfo());
  await bridge.releaseEvents();
  await toastWith(page, 'Backup cancelled. Nothing was saved.');
  await page.locator('.bk-prog').waitFor({ state: 'detached' });
  await rowCount(page, 3);
  assert.equal(readdirSync(join(home, BACKUP_FOLDER)).filter((f) => f.endsWith('.zip')).length, 3);

  // A verified archive: restored with no trust asked, the changed file back.
  const changed = join(home, 'Studio/REAPER/Scripts/Studio/tool_01.lua');
  const original = readFileSync(changed, 'utf8');
  writeFileSync(changed, 'changed after the backup\n');
  await row(page, made).getByRole('button', { name: 'Restore' }).click();
  assert.equal(await page.locator('.bk-untrusted').count(), 0);
  await page.getByRole('button', { name: 'Restore now' }).click();
  await toastWith(page, /^Restored \d+ files\. The state before is saved as a backup\.$/);
  assert.equal(readFileSync(changed, 'utf8'), original);
  assert.equal((await sent(bridge, 'restore_backup')).at(-1).trustUnverified, false);
  const restoreLine = (await logLines(page)).find((l) => l.startsWith('head Restore: '));
  assert.match(restoreLine, new RegExp(`^head Restore: \\d+ files written from ${made.replace(/[.]/g, '\\.')}; safety backup .+_before-restore\\.zip$`));
  await rowCount(page, 4);
  assert.equal(await page.locator(ROWS).first().locator('.tag', { hasText: 'before restore' }).count(), 1);

  // The unverified archive asks louder and sends its trust.
  await row(page, older).getByRole('button', { name: 'Restore' }).click();
  await page.locator('.bk-untrusted b', { hasText: 'Not verified.' }).waitFor();
  assert.equal(await page.getByRole('button', { name: 'Restore now' }).count(), 0);
  await page.getByRole('button', { name: 'Restore anyway' }).click();
  await rowCount(page, 5);
  assert.equal((await sent(bridge, 'restore_backup')).at(-1).trustUnverified, true);

  // A plan run from the drawer, held after its first event: the page is all disabled.
  await bridge.holdEvent('progress', 1);
  await page.evaluate(async (id) => {
    const { plan, api } = window.lv;
    const shown = await api.planAction(id, 'install', ['ext:reaper-oss_SWS.ext'], {});
    window.lv.run = plan.runPlan(shown, {});
  }, installId);
  await page.waitForFunction(() => window.lv.store.S.run && window.lv.store.S.run.label !== 'Starting…');
  const during = await buttons(page);
  assert.ok(during.length >= 10, JSON.stringify(during));
  assert.deepEqual(during.filter((b) => !b.disabled), []);
  await bridge.releaseEvents();
  await page.evaluate(() => window.lv.run);
  await page.locator('[data-act="bk-create"]:enabled').waitFor();
});

flow('a missing installation, switching, the backup folder, skipped and failed files', { world: 'backups-two', route: 'backups' }, async ({ page, bridge, home }) => {
  await booted(page);
  await page.locator('.bk-empty', { hasText: 'No backups yet' }).waitFor();
  const studio = await page.evaluate(() => window.lv.store.S.cur);

  // The missing installation lists its backups but cannot make one.
  await page.locator('.inst-main', { hasText: 'Laptop' }).click();
  await rowCount(page, 1);
  assert.equal(await page.locator('.ph-sub').innerText(), 'Back up and restore Laptop with one click');
  assert.equal(await page.getByRole('button', { name: 'Back up now' }).isDisabled(), true);
  assert.equal(await page.locator(ROWS).getByRole('button', { name: 'Restore' }).isDisabled(), false);

  // A question open on one installation closes on a switch; the list is the new one's.
  await page.locator(ROWS).locator('[data-act="bk-del-ask"]').click();
  await page.locator('.bk-ask-title', { hasText: 'Delete the backup from ' }).waitFor();
  await page.locator('.inst-main', { hasText: 'Studio' }).click();
  await page.locator('.bk-empty').waitFor();
  assert.equal(await page.locator('.bk-ask').count(), 0);
  assert.equal((await sent(bridge, 'list_backups')).at(-1).installId, studio);

  // Change… to a folder of the user's, then back to the default.
  const dir = join(home, 'Backup drive');
  await bridge.nextFolder(dir);
  await page.getByRole('button', { name: 'Change…' }).click();
  await toastWith(page, 'Backup folder changed.');
  await page.locator('.bk-dir .tag', { hasText: 'your folder' }).waitFor();
  assert.equal(await page.locator('.bk-dir .mono').innerText(), dir);
  assert.equal((await sent(bridge, 'set_settings')).at(-1).settings.backupDir, dir);
  await page.getByRole('button', { name: 'Open' }).click();
  await waitFor(async () => (await sent(bridge, 'open_path')).length === 1);
  await page.getByRole('button', { name: 'Use default' }).click();
  await toastWith(page, 'Using the default backup folder.');
  await page.locator('.bk-dir .tag', { hasText: 'default' }).waitFor();
  assert.equal(await page.locator('[data-act="bk-dir-reset"]').count(), 0);
  assert.equal((await sent(bridge, 'set_settings')).at(-1).settings.backupDir, '');
  assert.equal((await sent(bridge, 'open_path')).at(-1)?.path, dir);

  // Answers the world cannot make: skipped files, entries not restored, a failed listing.
  const big = { id: '2026-01-02_10-00-00_Studio.zip', created: '2026-01-02T10:00:00Z', size: 2_500_000, kind: 'manual', label: 'Studio', files: 12345, bytes: 9_000_000, skipped: 3, verified: true };
  await bridge.answer({ command: 'create_backup', value: big });
  await bridge.answer({ command: 'list_backups', value: { dir: '/backups', isDefault: true, items: [big], totalBytes: big.size } });
  await page.getByRole('button', { name: 'Back up now' }).click();
  await page.locator('#toasts .toast.warn .toast-msg', { hasText: 'Backup saved · 2.5 MB · 3 files skipped (locked)' }).waitFor();
  await rowCount(page, 1);
  assert.ok((await logLines(page)).includes(`head Backup saved: ${big.id} (2.5 MB, 12,345 files)`));
  assert.equal(await page.locator(`${ROWS} .bk-files`).innerText(), '12,345 3 skipped');
  assert.equal(await page.locator(`${ROWS} .bk-files .tag`).getAttribute('data-tip'), '3 files could not be read (locked) and are not in this backup');
  assert.equal(await page.locator(`${ROWS} .bk-size`).getAttribute('data-tip'), '9.0 MB unpacked');

  const safety = { ...big, id: '2026-01-02_10-05-00_Studio_before-restore.zip', kind: 'pre_restore', skipped: 0 };
  await bridge.answer({ command: 'restore_backup', value: { restored: 10, failed: ['Scripts/a.lua', 'Effects/b.jsfx'], safety } });
  await bridge.fail({ command: 'list_backups', error: { code: 'other', message: 'data folder: HOME is not set' } });
  await page.locator(ROWS).getByRole('button', { name: 'Restore' }).click();
  await page.getByRole('button', { name: 'Restore now' }).click();
  await page.locator('#toasts .toast.warn .toast-msg', { hasText: 'Restored with 2 files not written — see the log.' }).waitFor();
  const lines = await logLines(page);
  assert.ok(lines.includes(`head Restore: 10 files written from ${big.id}; safety backup ${safety.id}`), lines.join('\n'));
  assert.ok(lines.includes('warn not restored: Scripts/a.lua') && lines.includes('warn not restored: Effects/b.jsfx'));
  await page.locator('.bk-error', { hasText: 'Data folder: HOME is not set.' }).waitFor();
  assert.equal(await page.locator('.bk-table').count(), 0);

  // Without backups, the missing installation is not told to click a button it cannot use.
  await bridge.answer({ command: 'list_backups', value: { dir: '/backups', isDefault: true, items: [], totalBytes: 0 } });
  await page.locator('.inst-main', { hasText: 'Laptop' }).click();
  const hint = await page.locator('.bk-empty .dim').innerText();
  assert.equal(hint, 'The folder of this installation is not reachable, so it cannot be backed up now. Locate it under Settings → Installations.');
});

flow('hostile labels and archive names show as text', { world: 'hostile', app: false }, async ({ bridge, home, open }) => {
  const [inst] = (await bridge.invoke('list_installs')).value;
  const made = await bridge.invoke('create_backup', { installId: inst.id });
  assert.equal(made.ok, true, JSON.stringify(made));
  // A foreign archive under a name with markup in it.
  const foreign = `<img src=x onerror="window.__pwned=1">&amp;'q.zip`;
  const folder = join(home, BACKUP_FOLDER);
  copyFileSync(join(folder, made.value.id), join(folder, foreign));
  const { page, guard } = await open({ route: 'backups' });
  await waitBooted(page);
  await rowCount(page, 2);
  assert.deepEqual((await page.locator('.bk-file').allInnerTexts()).sort(), [made.value.id, foreign].sort());
  assert.deepEqual(await page.locator('.bk-title').allInnerTexts(), [inst.label, inst.label]);
  assert.equal(await page.locator('.ph-sub').innerText(), `Back up and restore ${inst.label} with one click`);
  await page.locator(`${ROWS}[data-id="${foreign.replace(/["\\]/g, '\\$&')}"] [data-act="bk-restore-ask"]`).click();
  await page.locator('.bk-untrusted').waitFor();
  await checkNoInjection(page, guard);
});
