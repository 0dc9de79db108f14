// The repository list: adding with consent for a new host, switching and
// removing by origin, the ReaPack column per installation, stars and notes;
// no installation at all; hostile names and notes.
import assert from 'node:assert/strict';
import { chmod, mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { bench, checkNoInjection, waitBooted } from '../harness/index.mjs';

const { flow } = bench(import.meta.url, { worlds: ['basic', 'empty', 'hostile'] });

const GIT_INDEX = 'https://git.example.org/tools/index.xml';
const HARBOR = 'Harbor Audio';

const row = (page, name) => page.locator('.rp-list tbody tr.row', { has: page.locator('.row-name', { hasText: name }) });
const sent = async (bridge, command) => (await bridge.invocations()).filter((i) => i.command === command);

async function listShown(page) {
  await waitBooted(page);
  await page.locator('.rp-list').waitFor();
}

async function addInstall(bridge, home, label) {
  const folder = join(home, label, 'REAPER');
  await mkdir(folder, { recursive: true });
  await writeFile(join(folder, 'reaper'), '#!/bin/sh\nexit 0\n');
  await chmod(join(folder, 'reaper'), 0o755);
  await writeFile(join(folder, 'reaper.ini'), '[REAPER]\n');
  await writeFile(join(folder, 'whatsnew.txt'), 'v7.42\n');
  const answer = await bridge.invoke('add_install', { dir: folder, label });
  assert.equal(answer.ok, true, JSON.stringify(answer));
  return answer.value.id;
}

flow('add with consent, switch, origins, Add to ReaPack, the column per installation, stars and notes',
  { world: 'basic', app: false }, async ({ bridge, home, open }) => {
    const other = await addInstall(bridge, home, 'Yonder');
    await bridge.fetchEntries({ [GIT_INDEX]: { body: '<?xml version="1.0" encoding="utf-8"?>\n<index version="1" name="Git Tools"/>\n' } });
    const { page } = await open({ route: 'repos/list' });
    await listShown(page);
    const studio = (await sent(bridge, 'reapack_repo_ids')).at(-1).args.installId;
    assert.notEqual(studio, other);

    // An unknown host asks first; Cancel keeps the form, Allow adds.
    await page.locator('#rpUrl').fill(GIT_INDEX);
    await page.locator('#rpName').fill(' Git Tools ');
    await page.locator('[data-act="rp-add"]').click();
    const consent = page.locator('.rp-consent');
    await consent.waitFor();
    assert.equal(await consent.locator('.confirm-title').innerText(), 'Allow downloads from git.example.org?');
    await consent.locator('[data-act="rp-consent-no"]').click();
    assert.equal(await consent.count(), 0);
    assert.equal(await page.locator('#rpUrl').inputValue(), GIT_INDEX);
    assert.equal(await page.locator('#rpName').inputValue(), ' Git Tools ');
    await page.locator('#rpUrl').press('Enter');
    await consent.locator('[data-act="rp-consent-yes"]').click();
    await page.locator('#toasts .toast-msg', { hasText: 'Repository added.' }).waitFor();
    await row(page, 'Git Tools').waitFor();
    assert.equal(await page.locator('#rpUrl').inputValue(), '');
    assert.deepEqual((await sent(bridge, 'add_repo')).map((i) => i.args), [
      { url: GIT_INDEX, name: 'Git Tools', approveHost: false },
      { url: GIT_INDEX, name: 'Git Tools', approveHost: false },
      { url: GIT_INDEX, name: 'Git Tools', approveHost: true },
    ]);
    assert.equal(await consent.count(), 0);

    // Built in: always on, no remove; from ReaPack: a switch, no remove; added here: both.
    const builtin = row(page, 'ReaTeam Extensions');
    assert.equal(await builtin.locator('.c-src').innerText(), 'Built in');
    assert.equal(await builtin.locator('.c-on').innerText(), 'always on');
    assert.equal(await builtin.locator('[data-act="rp-remove"]').count(), 0);
    const fromReapack = row(page, 'ReaTeam JSFX');
    assert.equal(await fromReapack.locator('.c-src').innerText(), 'ReaPack');
    assert.equal(await fromReapack.locator('[data-act="rp-remove"]').count(), 0);
    await fromReapack.getByRole('switch').uncheck();
    await fromReapack.locator('.c-state', { hasText: 'Off' }).waitFor();
    assert.equal(await row(page, 'Git Tools').locator('[data-act="rp-remove"]').count(), 1);

    // A failing switch shows its old state again and says why.
    await bridge.fail({ command: 'set_repo_enabled', error: { code: 'other', message: 'repos.json: disk full' } });
    const harborSwitch = row(page, HARBOR).locator('input[data-change="rp-toggle"]');
    await harborSwitch.click();
    await page.locator('#toasts .toast.err', { hasText: 'repos.json: disk full' }).waitFor();
    assert.equal(await harborSwitch.isChecked(), true);

    // Remove needs no confirmation.
    await row(page, 'Git Tools').locator('[data-act="rp-remove"]').click();
    await page.locator('#toasts .toast-msg', { hasText: 'Repository removed.' }).waitFor();
    assert.equal(await row(page, 'Git Tools').count(), 0);

    // Add to ReaPack is a plan; once applied the row is in ReaPack.
    await row(page, HARBOR).locator('[data-act="rp-to-reapack"]').click();
    await page.locator('#drawer [data-act="plan-apply"]').click();
    await row(page, HARBOR).locator('.c-rp', { hasText: 'In ReaPack' }).waitFor();
    assert.deepEqual((await sent(bridge, 'plan_repo_to_reapack')).map((i) => i.args), [{ installId: studio, repoId: 'repo-b3621addd1ea' }]);

    // Another installation without ReaPack: the column is asked again and shows "—".
    await page.locator(`[data-act="inst-select"][data-id="${other}"]`).click();
    await row(page, HARBOR).locator('.c-rp', { hasText: '—' }).waitFor();
    assert.equal((await sent(bridge, 'reapack_repo_ids')).at(-1).args.installId, other);
    assert.equal(await page.locator('[data-act="rp-to-reapack"]').count(), 0);
    await page.locator(`[data-act="inst-select"][data-id="${studio}"]`).click();
    await row(page, HARBOR).locator('.c-rp', { hasText: 'In ReaPack' }).waitFor();

    // Stars and a note; the lit star equal to the rating clears it, the note stays.
    const harbor = row(page, HARBOR);
    await harbor.locator('[data-act="nt-star"][data-i="3"]').click();
    await harbor.locator('.star.lit').nth(2).waitFor();
    assert.equal(await harbor.locator('.star.lit').count(), 3);
    assert.equal(await harbor.locator('.star').nth(2).getAttribute('data-tip'), '3 of 5 (click to clear)');
    await harbor.locator('[data-act="nt-edit"]').click();
    const editor = page.locator('.nt-editor');
    assert.equal(await editor.locator('.nt-title').innerText(), 'Your note on Harbor Audio');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'rpNote');
    assert.equal(await editor.locator('textarea').getAttribute('maxlength'), '2000');
    await page.keyboard.type('Tape warmth sounds right');
    await editor.locator('[data-act="nt-save"]').click();
    await page.locator('#toasts .toast-msg', { hasText: 'Note saved.' }).waitFor();
    assert.equal(await harbor.locator('.nt-line').innerText(), 'My note: Tape warmth sounds right');
    await harbor.locator('[data-act="nt-star"][data-i="3"]').click();
    await page.waitForFunction(() => document.querySelectorAll('.star.lit').length === 0);
    const notes = (await bridge.invoke('list_notes')).value;
    assert.deepEqual(notes['repo:repo-b3621addd1ea'], { note: 'Tape warmth sounds right', rating: 0 });
    assert.equal(await harbor.locator('.nt-line').innerText(), 'My note: Tape warmth sounds right');
    assert.deepEqual((await sent(bridge, 'set_note')).map((i) => i.args.rating), [3, 3, 0]);

    // Delete note: empty text and no stars.
    await harbor.locator('[data-act="nt-edit"]').click();
    await page.locator('.nt-editor [data-act="nt-clear"]').click();
    await page.waitForFunction(() => document.querySelectorAll('.nt-line').length === 0);
    assert.deepEqual((await sent(bridge, 'set_note')).at(-1).args, { key: 'repo:repo-b3621addd1ea', note: '', rating: 0 });
  });

flow('without an installation nothing is browsed and the ReaPack column shows "—"', { world: 'empty', route: 'repos' }, async ({ page, bridge }) => {
  await waitBooted(page);
  await page.keyboard.press('Escape');
  await page.locator('.rp-wait', { hasText: 'Reading the repositories…' }).waitFor();
  await page.locator('.rp-tabs a', { hasText: 'Repositories' }).click();
  await page.locator('.rp-list').waitFor();
  const cells = await page.locator('.rp-list tbody .c-rp').allInnerTexts();
  assert.ok(cells.length >= 2, String(cells.length));
  assert.deepEqual(new Set(cells), new Set(['—']));
  assert.deepEqual(await sent(bridge, 'browse_packages'), []);
  assert.deepEqual(await sent(bridge, 'reapack_repo_ids'), []);
});

flow('hostile repository names, notes and package texts show as text', { world: 'hostile', app: false }, async ({ bridge, open }) => {
  const harbor = (await bridge.invoke('list_repos')).value.find((r) => r.origin === 'user');
  assert.ok(harbor, 'the hostile world has a repository added here');
  const note = 'Mine <img src=x onerror="window.__pwned=1"><b class="pwn">x</b> \'q\' "q" &amp;';
  assert.equal((await bridge.invoke('set_note', { key: `repo:${harbor.id}`, note, rating: 2 })).ok, true);
  const [install] = (await bridge.invoke('list_installs')).value;
  const { rows } = (await bridge.invoke('browse_packages', { installId: install.id, query: {} })).value;
  const marked = rows.find((r) => r.name.includes('<img src=x'));
  assert.ok(marked, 'a package with markup in its name');
  assert.equal((await bridge.invoke('set_note', { key: `pkg:${marked.id}`, note, rating: 1 })).ok, true);
  const { page, guard } = await open({ route: 'repos/list' });
  await listShown(page);
  const line = page.locator('.rp-list tbody tr.row', { has: page.locator('.row-name', { hasText: 'Harbor <img' }) });
  assert.equal(await line.locator('.row-name').innerText(), harbor.name);
  assert.equal(await line.locator('.nt-line i').innerText(), note);
  await line.locator('[data-act="nt-edit"]').click();
  assert.equal(await page.locator('.nt-title').innerText(), `Your note on ${harbor.name}`);
  assert.equal(await page.locator('#rpNote').inputValue(), note);
  await page.locator('[data-act="nt-cancel"]').click();
  await checkNoInjection(page, guard);

  await page.locator('.rp-tabs a', { hasText: 'Browse packages' }).click();
  await page.locator('.rp-tbl tbody tr.row').first().waitFor();
  const shown = page.locator(`.rp-tbl tbody tr.row[data-id="${marked.id.replace(/["\\]/g, '\\$&')}"]`);
  assert.equal(await shown.locator('.row-name').innerText(), marked.lumivester ? marked.name.toUpperCase() : marked.name);
  assert.equal(await shown.locator('.nt-line i').innerText(), note);
  const repoChoices = await page.locator('select[data-change="rp-repo"] option').allTextContents();
  assert.ok(repoChoices.some((t) => t.startsWith(`${harbor.name} (`)), repoChoices.join(' | '));
  await checkNoInjection(page, guard);
});
