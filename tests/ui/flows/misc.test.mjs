// Theme & Templates, Profiles and Activity over real worlds: undo after a
// run from the tables, undo of a file the user changed, no undo while a run
// goes, the profile editor and plans, the theme's picture, hostile texts.
import assert from 'node:assert/strict';
import { appendFileSync } from 'node:fs';
import { join } from 'node:path';
import { bench, checkNoInjection, waitBooted } from '../harness/index.mjs';

const { flow } = bench(import.meta.url, { worlds: ['basic', 'hostile'] });

const GLYPHSMITH = 'pkg:Lumivester ReaScripts/Scripts/LV_Glyphsmith.lua';
const PULSEWRIGHT = 'pkg:Lumivester ReaScripts/Scripts/LV_Pulsewright.lua';

async function booted(page) {
  await waitBooted(page);
  await page.evaluate(async () => {
    window.lv = { plan: await import('/js/plan.js'), api: (await import('/js/api.js')).api, store: await import('/js/store.js') };
  });
}

const go = (page, route) => page.evaluate((to) => { location.hash = `#/${to}`; }, route);
const logLines = (page) => page.evaluate(() => window.lv.store.S.log.map((entry) => ({ kind: entry.kind, msg: entry.msg })));
const toastSeen = (page, text) => page.locator('#toasts .toast-msg', { hasText: text }).first().waitFor();
const firstJournal = (page) => page.locator('#main tr.ac-row').first();

async function undoFirst(page) {
  const row = firstJournal(page);
  await row.locator('button[data-act="undo-ask"]').click();
  const ask = page.locator('#main .ac-ask');
  await ask.waitFor();
  await ask.locator('button[data-act="undo-yes"]').click();
}

flow('undo from Activity: after a run from the tables, while a run goes, after a user edit', { world: 'basic', route: 'lumivester' }, async ({ page, bridge }) => {
  await booted(page);

  // A plan applied from the tables lists as done.
  await page.locator(`#main tr.row[data-id="${GLYPHSMITH}"] button[data-act="row-do"]`).click();
  await page.locator('#drawer .dr-apply:enabled').click();
  await toastSeen(page, '— done.');
  await go(page, 'activity');
  // The toast comes before the refresh that lists the new journal.
  const row = firstJournal(page);
  await row.filter({ hasText: 'Glyphsmith' }).waitFor();
  assert.equal(await row.locator('.ac-state').innerText(), 'done');
  const steps = Number(await row.locator('.ac-steps').innerText());
  assert.ok(steps > 0);
  await undoFirst(page);
  await page.locator('#main tr.ac-row.undone').first().waitFor();
  assert.equal(await firstJournal(page).locator('.ac-state').innerText(), 'undone');
  assert.equal(await firstJournal(page).locator('.ac-act').innerText(), '');
  assert.ok((await logLines(page)).some((line) => line.kind === 'head' && line.msg === `Undo: ${steps} steps reverted`));
  await toastSeen(page, `Undone: ${steps} changes reverted.`);
  assert.equal(await page.locator('#main .ac-ask').count(), 0);

  // Held after its first progress event, a run leaves every Undo disabled.
  const undo = page.locator('#main button.ac-undo');
  assert.ok(await undo.count() >= 1, 'an older change can be undone');
  assert.equal(await undo.first().isEnabled(), true);
  await bridge.holdEvent('progress', 1);
  await page.evaluate(async (id) => {
    const { plan, api, store } = window.lv;
    const shown = await api.planAction(store.S.cur, 'install', [id], {});
    window.lv.run = plan.runPlan(shown, {});
  }, PULSEWRIGHT);
  await page.waitForFunction(() => window.lv.store.S.run && window.lv.store.S.run.label !== 'Starting…');
  await page.locator('#main button.ac-undo[data-act="undo-ask"]').first().click({ force: true });
  assert.equal(await page.locator('#main .ac-ask').count(), 0);
  for (const button of await undo.all()) assert.equal(await button.isDisabled(), true);
  await bridge.releaseEvents();
  const { journal } = await page.evaluate(() => window.lv.run);
  assert.equal(journal.complete, true);
  await page.locator('#main tr.ac-row:first-child button.ac-undo:enabled').waitFor();

  // A placed file the user changed after the run is left and listed.
  const overview = await page.evaluate(() => window.lv.store.S.ov);
  const target = overview.components.find((r) => r.id === PULSEWRIGHT).targets[0];
  appendFileSync(join(overview.install.resourceDir, target), '-- changed by the user\n');
  const before = (await logLines(page)).length;
  await undoFirst(page);
  await page.locator('#main tr.ac-row:first-child.undone').waitFor();
  const added = (await logLines(page)).slice(before);
  const skipped = added.filter((line) => line.kind === 'warn' && line.msg.startsWith('skipped: '));
  assert.ok(skipped.length >= 1, JSON.stringify(added));
  assert.ok(skipped.some((line) => line.msg.includes('LV_Pulsewright')), JSON.stringify(skipped));
  assert.match(added.find((line) => line.kind === 'head').msg, new RegExp(`, ${skipped.length} skipped$`));
  await toastSeen(page, `Undone with ${skipped.length} skipped item${skipped.length === 1 ? '' : 's'} — see the log.`);
});

flow('profiles: a blank name, a new own profile, deletion, a wildcard plan', { world: 'basic', app: false }, async ({ bridge, open }) => {
  await bridge.invoke('save_profile', { profile: { id: 'all-lv', name: 'All of the maker', builtin: false, components: ['lv:*'], theme: false } });
  const { page } = await open({ route: 'profiles' });
  await booted(page);
  const card = (name) => page.locator('#main .pf-card', { has: page.locator('.pf-name', { hasText: name }) });

  // Built-in profiles have no edit or delete icons.
  for (const name of ['Producer Essentials', 'Minimal']) {
    assert.match(await card(name).locator('.pf-kicker').textContent(), /^Built-in$/);
    assert.equal(await card(name).locator('.pf-edit, .pf-del').count(), 0);
  }

  // A name of spaces sends nothing.
  await page.locator('button[data-act="pe-new"]').click();
  await page.locator('#peName').fill('   ');
  await page.locator('button[data-act="pe-save"]').click();
  await toastSeen(page, 'Give the profile a name.');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'peName');
  const saves = async () => (await bridge.invocations()).filter((entry) => entry.command === 'save_profile');
  assert.equal((await saves()).length, 0);

  // Saved, it is an own profile with both icons.
  await page.locator('#peName').fill('  Live rig ');
  await page.locator('.pe-choice', { hasText: 'LV Chorus' }).locator('input').check();
  await page.getByRole('switch', { name: 'Include the theme' }).check();
  await page.locator('button[data-act="pe-save"]').click();
  await toastSeen(page, 'Profile saved.');
  const [saved] = await saves();
  assert.deepEqual(saved.args.profile, {
    id: '', name: 'Live rig', builtin: false, components: ['pkg:Lumivester ReaScripts/Effects/LV Chorus/LV_Chorus.jsfx'], theme: true,
  });
  assert.equal(await page.locator('#main .pe').count(), 0);
  const rig = card('Live rig');
  assert.equal(await rig.locator('.pf-kicker').textContent(), 'Own profile');
  assert.equal(await rig.locator('.pf-edit').count(), 1);
  assert.equal(await rig.locator('.pf-del').count(), 1);
  assert.deepEqual(await rig.locator('.pf-line').allInnerTexts(), ['LV Chorus', 'Quiet Harbor']);

  // Deleting asks first.
  await rig.locator('.pf-del').click();
  await rig.locator('.pf-ask', { hasText: 'Delete “Live rig”?' }).waitFor();
  await rig.locator('button[data-act="pe-del-yes"]').click();
  await toastSeen(page, 'Profile deleted.');
  assert.equal(await card('Live rig').count(), 0);

  // The wildcard alone: one line; its plan tags nothing the wildcard asked for.
  const wild = card('All of the maker');
  const maker = await page.evaluate(() => window.lv.store.allRows().filter((r) => r.lumivester && r.kind !== 'theme'));
  assert.deepEqual(await wild.locator('.pf-line').allInnerTexts(), [`All Lumi Vester scripts (${maker.length})`]);
  assert.equal(await wild.locator('.pf-line .led').getAttribute('class'), 'led hollow');
  await wild.locator('button[data-act="pf-plan"]').click();
  await page.locator('#drawer .dr-foot').waitFor();
  const names = await page.locator('#drawer .dr-comp-name').allInnerTexts();
  assert.ok(names.includes('LV Pulsewright'), names.join());
  // The theme switch is off: the wildcard brings no theme.
  assert.ok(!names.includes('Quiet Harbor'), names.join());
  assert.equal(await page.locator('#drawer .dr-added').count(), 0);
  const planned = (await bridge.invocations()).filter((entry) => entry.command === 'plan_profile').at(-1).args;
  assert.equal(planned.profileId, 'all-lv');
});

flow('the maker\'s theme shows its screenshot, another theme the swatch; templates open the panel; the undo question from the dashboard', { world: 'basic', route: 'theme' }, async ({ page, bridge }) => {
  await booted(page);
  const shot = page.locator('#main .th-card img.th-shot');
  assert.equal(await shot.getAttribute('src'), 'img/quiet-harbor.png');
  assert.match(await shot.getAttribute('alt'), /Quiet Harbor/);
  assert.equal(await page.locator('#main .th-swatch').count(), 0);
  assert.equal(await page.locator('#main .tpl-line').count(), 2);

  await page.locator('#main .th-card button[data-act="th-detail"]').click();
  await page.locator('#main .th-panel .dt-name', { hasText: 'Quiet Harbor' }).waitFor();
  assert.equal(await page.locator('#main .th-card.cur').count(), 1);
  await page.locator('#main .tpl-line .tpl-name', { hasText: 'Vocal' }).click();
  await page.locator('#main .th-panel .dt-kicker', { hasText: 'Track template' }).waitFor();
  await page.locator('#main .th-panel button[data-act="dt-close"]').click();
  assert.equal(await page.locator('#main .th-panel').count(), 0);

  // The same catalog with the theme renamed.
  const ov = await page.evaluate(() => window.lv.store.S.ov);
  const renamed = { ...ov, components: ov.components.map((r) => (r.kind === 'theme' ? { ...r, name: 'Night Ferry' } : r)) };
  await bridge.answer({ command: 'overview', value: renamed, always: true });
  await page.evaluate(() => window.lv.store.refreshAll());
  await page.locator('#main .th-card .th-name', { hasText: 'Night Ferry' }).waitFor();
  assert.equal(await page.locator('#main .th-card img').count(), 0);
  const swatch = page.locator('#main .th-swatch');
  assert.equal(await swatch.getAttribute('aria-label'), 'Night Ferry');
  assert.equal(await swatch.locator('.sw-bar i').count(), 3);
  assert.equal(await swatch.locator('.sw-track').count(), 3);
  assert.equal(await swatch.locator('.sw-track.lit').count(), 1);
  assert.equal(await swatch.locator('.sw-meter').count(), 1);

  // The dashboard's "Undo last change" asks on Activity; leaving drops it.
  const id = await page.evaluate(() => window.lv.store.S.journals.find((j) => j.canUndo && !j.undone).id);
  await go(page, 'dashboard');
  await page.locator('#main button[data-act="undo-last"]').click();
  const ask = page.locator('#main .ac-ask');
  await ask.waitFor();
  assert.equal(await page.evaluate(() => window.lv.store.S.route.page), 'activity');
  assert.equal(await page.locator(`#main tr.ac-row[data-id="${id}"] + tr.ac-ask`).count(), 1);
  assert.match(await ask.innerText(), /Undo “.+”\?/);

  // A refusal is an error toast; the question stays and can be answered again.
  await bridge.fail({ command: 'undo_journal', error: { code: 'reaper_running', message: 'REAPER is running' } });
  await ask.locator('button[data-act="undo-yes"]').click();
  await toastSeen(page, 'REAPER is running');
  await ask.locator('button[data-act="undo-yes"]:enabled').waitFor();
  assert.equal(await page.locator(`#main tr.ac-row[data-id="${id}"] .ac-state`).innerText(), 'done');
  await ask.locator('button[data-act="undo-no"]').click();
  assert.equal(await ask.count(), 0);
  await page.locator(`#main button[data-act="undo-ask"][data-id="${id}"]`).click();
  await ask.waitFor();
  await go(page, 'theme');
  await page.locator('#main .th-page').waitFor();
  await go(page, 'activity');
  await page.locator('#main .ac-page').waitFor();
  assert.equal(await ask.count(), 0);
  assert.equal(await page.evaluate(() => window.lv.store.S.ui.undoAsk), null);
  assert.match(await page.locator('#main .ac-hint').innerText(), /^1 change can be undone\. Backups of the last \d+ journals are kept \(Settings → Backups & Undo\)\.$/);
});

flow('hostile profile names, journal titles and skip texts show as text', { world: 'hostile', route: 'profiles' }, async ({ page, guard }) => {
  await booted(page);
  const names = await page.locator('#main .pf-name').allInnerTexts();
  assert.ok(names.some((name) => name.startsWith('Profile <img src=x onerror="window.__pwned=1"><b class="pwn">x</b>')), names.join('\n'));
  await page.locator('#main .pf-card .pf-del').first().click();
  assert.match(await page.locator('#main .pf-ask .confirm-title').innerText(), /Delete “Profile <img/);
  await checkNoInjection(page, guard);

  await go(page, 'activity');
  const row = firstJournal(page);
  await row.waitFor();
  assert.match(await row.locator('.ac-title').innerText(), /^Install <img src=x onerror="window.__pwned=1"><b class="pwn">x/);
  assert.match(await page.locator('#main .ph-sub').innerText(), /^Journal of Studio <img/);
  const { dir, targets } = await page.evaluate(() => {
    const { S } = window.lv.store;
    const ext = S.ov.components.find((r) => r.kind === 'extension' && /pwn/.test(r.id));
    return { dir: S.ov.install.resourceDir, targets: ext.targets };
  });
  for (const target of targets) appendFileSync(join(dir, target), 'changed\n');
  await row.locator('button[data-act="undo-ask"]').click();
  assert.match(await page.locator('#main .ac-ask .confirm-title').innerText(), /Undo “Install <img/);
  await page.locator('#main .ac-ask button[data-act="undo-yes"]').click();
  await page.locator('#main tr.ac-row:first-child.undone').waitFor();
  await page.locator('button[data-act="log-toggle"]').first().click();
  const log = await page.locator('#logBody').innerText();
  assert.match(log, /skipped: .*<img src=x onerror="window.__pwned=1"><b class="pwn">/);
  await checkNoInjection(page, guard);
});
