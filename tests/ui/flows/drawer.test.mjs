// The plan drawer in `basic`: approving a host, applying with progress in the
// status bar, a dry run, a cancelled run: one flow, as they share the world.
import assert from 'node:assert/strict';
import { bench, waitBooted } from '../harness/index.mjs';

const { flow } = bench(import.meta.url, { worlds: ['basic'] });

const TIDEWATER_HOST = 'downloads.example.org';
const TIDEWATER_ID = 'pkg:Tidewater Tools/Editing/TW_Crossfader.lua';

async function booted(page) {
  await waitBooted(page);
  await page.evaluate(async () => {
    window.lv = {
      plan: await import('/js/plan.js'),
      api: (await import('/js/api.js')).api,
      store: await import('/js/store.js'),
    };
  });
}

// A maker's package the installation lacks.
const MISSING_MAKER = (row) => row.status === 'not_installed' && row.lumivester && row.kind === 'script' && row.targets?.length;

async function missingMakerId(page) {
  return page.evaluate((pick) => window.lv.store.allRows().find(new Function(`return (${pick})`)())?.id, MISSING_MAKER.toString());
}

// Opens the drawer on an install plan of that package.
function openInstallPlan(page, id) {
  return page.evaluate((componentId) => {
    const { plan, api, store } = window.lv;
    window.lv.shown = plan.showPlan((sel) => api.planAction(store.S.cur, 'install', [componentId], sel), { requested: [componentId] });
  }, id);
}

const drawerText = (page) => page.locator('#drawer').innerText();
const logTexts = (page) => page.evaluate(() => window.lv.store.S.log.map((entry) => `${entry.kind} ${entry.msg}`));
const toastTexts = (page) => page.locator('#toasts .toast-msg').allInnerTexts();

flow('approve a host, apply with progress, run dry, cancel a run', { world: 'basic' }, async ({ page, bridge, invoke }) => {
  await booted(page);
  const rowId = await missingMakerId(page);
  await openInstallPlan(page, TIDEWATER_ID);
  await page.locator('#drawer .dr-approve').waitFor();
  const before = await drawerText(page);
  assert.match(before, new RegExp(`Approve ${TIDEWATER_HOST}\\?`));
  assert.match(before, /Cannot apply\./);
  assert.match(before, /not approved yet/);
  assert.equal(await page.locator('#drawer .dr-apply').isDisabled(), true);
  assert.equal(await page.locator('body.drawer-open').count(), 1);

  await page.getByRole('button', { name: 'Approve and continue' }).click();
  await page.locator('#drawer .dr-approve').waitFor({ state: 'detached' });
  assert.doesNotMatch(await drawerText(page), /Cannot apply\./);
  const apply = page.locator('#drawer .dr-apply');
  assert.equal(await apply.isEnabled(), true);
  assert.equal(await apply.evaluate((el) => el === document.activeElement), true);
  assert.equal(await apply.getAttribute('data-tip'), 'Apply the plan now');

  await page.getByRole('button', { name: 'Cancel', exact: true }).click();
  assert.equal(await page.locator('body.drawer-open').count(), 0);
  assert.equal(await page.locator('#drawer').getAttribute('aria-hidden'), 'true');

  // Held after its first progress event, the status bar shows the run.
  await openInstallPlan(page, rowId);
  await page.locator('#drawer .dr-apply:enabled').waitFor();
  const title = await page.locator('#drawer .dr-title').innerText();
  await bridge.holdEvent('progress', 1);
  await apply.click();
  await page.locator('#status', { hasText: `Applying: ${title}` }).waitFor();
  await page.locator('#status', { hasText: /Step \d+\/\d+/ }).waitFor();
  assert.equal(await page.locator('body.drawer-open').count(), 0);
  await bridge.releaseEvents();
  await page.locator('#toasts .toast-msg', { hasText: ' — done. Undo is in Activity.' }).waitFor();
  await page.locator('#status', { hasText: 'Ready' }).waitFor();
  const log = await logTexts(page);
  assert.ok(log.some((line) => line.startsWith(`head ${title} — `)), log.join('\n'));
  assert.ok(log.some((line) => /^(run|sub) /.test(line)), log.join('\n'));
  assert.ok(log.some((line) => /^ok Done: .* \(journal .+\)$/.test(line)), log.join('\n'));
  // The overview is loaded again after the run.
  await page.waitForFunction((id) => window.lv.store.rowById(id)?.status === 'up_to_date', rowId);
  const calls = (await bridge.invocations()).map((entry) => entry.command ?? entry);
  const applied = calls.lastIndexOf('apply_plan');
  assert.ok(applied >= 0 && calls.indexOf('overview', applied) > applied, JSON.stringify(calls));

  // A dry run: its toast and log line, and no journal.
  const installId = await page.evaluate(() => window.lv.store.S.cur);
  const journals = (await invoke('list_journals', { installId })).value.length;
  await openInstallPlan(page, await missingMakerId(page));
  await page.locator('#drawer .dr-apply:enabled').waitFor();
  await page.locator('#planDry').check();
  await page.locator('#drawer .dr-apply').click();
  await page.locator('#toasts .toast-msg', { hasText: 'Dry run finished — nothing was changed.' }).waitFor();
  assert.ok((await logTexts(page)).some((line) => /^ok Dry run finished: \d+ steps? checked, nothing written\.$/.test(line)));
  assert.equal((await invoke('list_journals', { installId })).value.length, journals);

  // Cancelled while held after its first progress event.
  await openInstallPlan(page, await missingMakerId(page));
  await page.locator('#drawer .dr-apply:enabled').waitFor();
  const steps = await page.locator('#drawer .dr-step').count();
  assert.ok(steps >= 3, `${steps} steps`);
  const cancelTitle = await page.locator('#drawer .dr-title').innerText();
  await bridge.holdEvent('progress', 1);
  await page.locator('#drawer .dr-apply').click();
  await page.locator('#status', { hasText: /Step \d+\/\d+/ }).waitFor();
  await page.locator('#status [data-act="run-cancel"]').click();
  await page.locator('#toasts .toast-msg', { hasText: 'Stopping after the current step…' }).waitFor();
  await bridge.releaseEvents();
  await page.locator('#toasts .toast-msg', { hasText: 'Apply cancelled — see Activity.' }).waitFor();
  const cancelLog = await logTexts(page);
  assert.ok(cancelLog.includes('warn Cancel requested — stopping after the current step.'), cancelLog.join('\n'));
  assert.ok(cancelLog.includes(`warn Cancelled: ${cancelTitle}`), cancelLog.join('\n'));
  assert.ok(cancelLog.some((line) => line.startsWith('warn apply_done: ')), cancelLog.join('\n'));
  assert.equal(await page.evaluate(() => window.lv.store.S.run), null);

  // Offline, a plan made before is refused by the native side: an error
  // like any other, and the run ends.
  const refused = await page.evaluate(async (id) => {
    const { plan, api, store } = window.lv;
    const shown = await api.planAction(store.S.cur, 'install', [id], {});
    await api.setSettings({ ...store.S.settings, offline: true });
    return plan.runPlan(shown, {});
  }, await missingMakerId(page));
  assert.equal(refused.error?.code, 'offline', JSON.stringify(refused));
  await page.locator('#toasts .toast.err', { hasText: 'network: offline mode is on' }).waitFor();
  assert.ok((await logTexts(page)).includes('err offline: network: offline mode is on'));
  assert.equal(await page.evaluate(() => window.lv.store.S.run), null);
});
