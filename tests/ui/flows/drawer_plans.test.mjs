// The plan drawer's requests: option boxes that re-plan, answers that come
// too late, a second plan while one runs, and hostile texts.
import assert from 'node:assert/strict';
import { bench, checkNoInjection, waitBooted } from '../harness/index.mjs';

const { flow } = bench(import.meta.url, { worlds: ['basic', 'hostile'] });

async function booted(page) {
  await waitBooted(page);
  await page.evaluate(async () => {
    window.lv = {
      plan: await import('/js/plan.js'),
      api: (await import('/js/api.js')).api,
      store: await import('/js/store.js'),
      pending: [],
    };
    // A request function the flow answers by hand, in any order.
    window.lv.held = (sel) => new Promise((resolve, reject) => window.lv.pending.push({ sel, resolve, reject }));
  });
}

const MISSING_MAKER = (row) => row.status === 'not_installed' && row.lumivester && row.kind === 'script' && row.targets?.length;

function missingMakerIds(page) {
  return page.evaluate((pick) => window.lv.store.allRows().filter(new Function(`return (${pick})`)()).map((row) => row.id), MISSING_MAKER.toString());
}

const title = (page) => page.locator('#drawer .dr-title').innerText();

const DEP = 'ext:js_ReaScriptAPI.ext';
const OWNED = 'ext:lumivester_LV_Meterbridge.ext';

function cannedPlan(installId) {
  return {
    blocked: null,
    components: ['pkg:wanted', DEP, OWNED],
    downloadBytes: 0,
    hosts: [],
    id: 'p900',
    installId,
    steps: [{ bytes: null, detail: 'reaper.ini [a] b=c', host: null, label: 'Set b', op: 'ini_set' }],
    title: 'Install wanted',
    unapprovedHosts: [],
    warnings: [
      { componentId: DEP, kind: 'added_dependency', message: 'wanted requires js_ReaScriptAPI' },
      { componentId: OWNED, kind: 'foreign_owner', message: 'owned by another package' },
      { componentId: DEP, kind: 'added_dependency', message: 'pkg:other requires js_ReaScriptAPI' },
      { componentId: null, kind: 'workspace_skipped', message: 'workspace skipped' },
    ],
  };
}

flow('one run at a time; option boxes re-plan; late answers never show', { world: 'basic' }, async ({ page, bridge }) => {
  await booted(page);
  const [first, second] = await missingMakerIds(page);
  // The command held first: a progress event of another plan reaches a run
  // that has not begun. Then the run's own first event passes and the rest wait.
  await bridge.hold('apply_plan');
  await bridge.holdEvent('progress', 2);
  await page.evaluate(async (id) => {
    const { plan, api, store } = window.lv;
    const shown = await api.planAction(store.S.cur, 'install', [id], {});
    window.lv.run = plan.runPlan(shown, { origin: 'repos', onDone: (journal, error, origin) => { window.lv.done = { id: journal?.id, error, origin }; } });
    await api.on('progress', (event) => { if (event.planId === 'p999') window.lv.foreign = true; });
  }, first);
  const snapshot = () => page.evaluate(() => ({ run: { ...window.lv.store.S.run }, log: window.lv.store.S.log.length }));
  const before = await snapshot();
  await bridge.emit('progress', { bytesDone: null, count: 9, index: 5, label: 'Other plan', log: 'Other plan', percent: 50, planId: 'p999' });
  await page.waitForFunction(() => window.lv.foreign === true);
  assert.deepEqual(await snapshot(), before);
  assert.doesNotMatch(await page.locator('#status').innerText(), /Other plan/);
  await bridge.release('apply_plan');
  await page.waitForFunction(() => window.lv.store.S.run?.label && window.lv.store.S.run.label !== 'Starting…');

  // Commands wait while the run goes, so the second plan is answered here.
  const other = { blocked: null, components: [second], downloadBytes: 0, hosts: [], id: 'p998', installId: 'x', steps: [], title: 'Other', unapprovedHosts: [], warnings: [] };
  await page.evaluate((shown) => {
    const { plan, held } = window.lv;
    plan.showPlan(held, {});
    window.lv.pending.shift().resolve(shown);
  }, other);
  const apply = page.locator('#drawer .dr-apply');
  await apply.waitFor();
  assert.equal(await apply.isDisabled(), true);
  assert.equal(await apply.getAttribute('data-tip'), 'Another plan is running');
  const refused = await page.evaluate(async (shown) => (await window.lv.plan.runPlan(shown, {})) === undefined, other);
  assert.equal(refused, true);
  await page.locator('#toasts .toast-msg', { hasText: 'Another plan is running.' }).waitFor();

  await bridge.releaseEvents();
  const done = await page.evaluate(() => window.lv.run);
  assert.equal(done.error, null);
  assert.equal(done.journal.complete, true);
  assert.deepEqual(await page.evaluate(() => window.lv.done), { id: done.journal.id, error: null, origin: 'repos' });
  // The drawer that waited can now apply.
  await page.locator('#drawer .dr-apply:enabled').waitFor();
  await page.locator('#drawer .dr-close').click();

  // A source refresh replaces the sources the status bar counts.
  const sources = [{ error: null, fetchedAt: '2026-01-01T10:00:00Z', fromCache: false, id: 's1', name: 'One', ok: true, url: 'https://one.example/index.xml' }];
  await bridge.emit('sources_updated', sources);
  await page.locator('#status', { hasText: 'Sources 1/1 ok' }).waitFor();
  assert.deepEqual(await page.evaluate(() => window.lv.store.S.sources), sources);

  // From here on every plan request gets the same made-up answer.
  const installId = await page.evaluate(() => window.lv.store.S.cur);
  await bridge.answer({ command: 'plan_action', value: cannedPlan(installId), always: true });
  await page.evaluate(() => {
    const { plan, api, store } = window.lv;
    plan.showPlan((sel) => api.planAction(store.S.cur, 'install', ['pkg:wanted'], sel), { requested: ['pkg:wanted'] });
  });
  // One option box per warning: the dependency two packages require has two.
  const requiredBoxes = page.getByLabel(/Also install .* \(required\)/);
  const requiredBox = requiredBoxes.first();
  const foreignBox = page.getByLabel(/Take over .* anyway/);
  await requiredBox.waitFor();
  assert.equal(await requiredBoxes.count(), 2);
  assert.equal(await requiredBox.isChecked(), true);
  assert.equal(await foreignBox.isChecked(), false);
  assert.equal(await page.locator('#drawer .dr-added').count(), 2);
  assert.equal(await page.locator('#drawer .dr-box.info', { hasText: 'workspace skipped' }).count(), 1);
  assert.equal(await page.locator('#drawer .dr-box.warn', { hasText: 'owned by another package' }).count(), 1);

  const lastPlanArgs = async () => (await bridge.invocations()).filter((entry) => entry.command === 'plan_action').at(-1).args;
  await foreignBox.check();
  await page.locator('#drawer .dr-foot').waitFor();
  await requiredBox.uncheck();
  await page.locator('#drawer .dr-foot').waitFor();
  let args = await lastPlanArgs();
  assert.deepEqual([args.skipRequires, args.replaceForeign], [[DEP], [OWNED]]);
  assert.deepEqual(await requiredBoxes.evaluateAll((boxes) => boxes.map((box) => box.checked)), [false, false]);
  assert.equal(await foreignBox.isChecked(), true);
  await requiredBox.check();
  await page.locator('#drawer .dr-foot').waitFor();
  args = await lastPlanArgs();
  assert.deepEqual([args.skipRequires, args.replaceForeign], [[], [OWNED]]);
  assert.equal(await foreignBox.isChecked(), true);

  // A newer request while the first is open (a toggle of the replan box
  // does this): the older answer, released last, is dropped.
  await page.evaluate(() => {
    const { plan, held } = window.lv;
    const opts = { replan: { label: 'Include unknown versions', tip: 'tip', value: false, make: (_value, sel) => held(sel) } };
    plan.showPlan(held, opts);
    plan.showPlan((sel) => opts.replan.make(true, sel), { ...opts, replan: { ...opts.replan, value: true } });
    const [older, newer] = window.lv.pending.splice(0);
    const base = { blocked: null, components: [], downloadBytes: 0, hosts: [], installId: 'x', steps: [], unapprovedHosts: [], warnings: [] };
    newer.resolve({ ...base, id: 'p2', title: 'Newer plan' });
    setTimeout(() => older.resolve({ ...base, id: 'p1', title: 'Older plan' }), 0);
  });
  await page.locator('#drawer .dr-title', { hasText: 'Newer plan' }).waitFor();
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  assert.equal(await title(page), 'Newer plan');
  assert.equal(await page.getByLabel('Include unknown versions').isChecked(), true);

  // Closed while planning (Escape), another plan opened: the first answer,
  // a failure here, never shows.
  await page.evaluate(() => { window.lv.plan.showPlan(window.lv.held, {}); });
  await page.locator('#drawer', { hasText: 'Planning…' }).waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => window.lv.plan.planOpen()), false);
  await page.evaluate(() => { window.lv.plan.showPlan(window.lv.held, {}); });
  await page.evaluate(async () => {
    const [first, second] = window.lv.pending.splice(0);
    first.reject({ code: 'other', message: 'first failed' });
    await new Promise((resolve) => setTimeout(resolve, 0));
    second.reject({ code: 'other', message: 'second <b>failed</b>' });
  });
  await page.locator('#drawer', { hasText: 'Could not plan.' }).waitFor();
  const failed = await page.locator('#drawer').innerText();
  assert.match(failed, /Second <b>failed<\/b>\./);
  assert.doesNotMatch(failed, /first failed/i);
  await page.locator('#drawer .dr-close').click();
  assert.equal(await page.locator('body.drawer-open').count(), 0);
});

flow('hostile titles, step labels and warnings show as text', { world: 'hostile' }, async ({ page, guard }) => {
  await booted(page);
  const { label, id } = await page.evaluate(() => {
    const { store } = window.lv;
    // Installed by the world; its name is safe as a file name.
    const row = store.allRows().find((r) => r.kind === 'extension' && r.status !== 'not_installed' && /pwn/.test(r.id));
    return { label: store.curInstall().label, id: row?.id };
  });
  assert.ok(id, 'an installed hostile package');
  await page.evaluate(({ label: text, id: componentId }) => {
    const { plan, api, store } = window.lv;
    // The world's text also as a warning, a component name and the target.
    plan.showPlan(async (sel) => {
      const shown = await api.planAction(store.S.cur, 'remove', [componentId], sel);
      return { ...shown, warnings: [...shown.warnings, { componentId, kind: 'foreign_owner', message: text }] };
    }, { requested: [] });
  }, { label, id });
  await page.locator('#drawer .dr-foot').waitFor();
  const text = await page.locator('#drawer').innerText();
  const shown = await page.evaluate(() => document.querySelector('#drawer .dr-title').textContent);
  assert.match(shown, /<img src=x onerror="window.__pwned=1"><b class="pwn">/);
  assert.ok(text.includes(label), 'the label as a warning and in the head');
  const steps = await page.locator('#drawer .dr-step-label').allInnerTexts();
  assert.ok(steps.some((step) => step.includes('<b class="pwn">')), steps.join('\n'));
  await checkNoInjection(page, guard);
});
