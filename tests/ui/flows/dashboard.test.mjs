// The dashboard: its empty state, a world where everything is current, the
// actions and links in `basic` (pinned REAPER, the replan box, Check now, an
// attention line, traces under reduced motion, Undo last change), the
// narrow layout without traces, the pulse and fade in full motion, and
// hostile texts.
import assert from 'node:assert/strict';
import { bench, checkNoInjection, waitBooted } from '../harness/index.mjs';

const { flow } = bench(import.meta.url, { worlds: ['empty', 'current', 'basic', 'hostile'] });

const SWS = 'ext:reaper-oss_SWS.ext';

async function booted(page) {
  await waitBooted(page);
  await page.locator('.dash').waitFor();
}

const sent = async (bridge, command) => (await bridge.invocations()).filter((i) => i.command === command).map((i) => i.args);
const toastShown = (page, text) => page.locator('#toasts .toast-msg', { hasText: text }).waitFor();
const goDashboard = (page) => page.evaluate(() => (location.hash = '#/dashboard'));

async function closeDrawer(page) {
  await page.locator('#drawer .dr-foot').waitFor();
  await page.keyboard.press('Escape');
  await page.locator('body.drawer-open').waitFor({ state: 'detached' });
}

flow('empty: the empty state, and Set up REAPER opens the assistant', { world: 'empty', route: 'dashboard' }, async ({ page }) => {
  await booted(page);
  // A start without installations opens the assistant by itself.
  await page.locator('body.wizard-open').waitFor();
  await page.keyboard.press('Escape');
  await page.locator('body.wizard-open').waitFor({ state: 'detached' });
  const text = await page.locator('#main').innerText();
  for (const line of ['Dashboard', 'No installation yet', 'No REAPER installation is managed yet.', 'Set up a new standard or portable installation, or add an existing REAPER folder.']) {
    assert.ok(text.includes(line), line);
  }
  // No installation, no sources to count.
  assert.equal(await page.locator('#status .st-src').count(), 0);
  const button = page.locator('[data-act="dash-setup"]', { hasText: 'Set up REAPER' });
  assert.equal(await button.getAttribute('data-tip'), 'Open the setup assistant');
  await button.click();
  await page.locator('body.wizard-open').waitFor();
});

flow('current: a full gauge, and Update all has nothing to do', { world: 'current', route: 'dashboard' }, async ({ page, bridge }) => {
  await booted(page);
  assert.equal(await page.locator('.gauge-svg .tick').count(), 52);
  assert.equal(await page.locator('.gauge-svg .tick.g').count(), 52);
  const number = page.locator('.g-num');
  assert.equal((await number.innerText()).replace(/\s/g, ''), '100%');
  assert.match(await number.getAttribute('class'), /\bfull\b/);
  const updateAll = page.locator('[data-act="dash-updateall"]');
  assert.match(await updateAll.innerText(), /Everything is current/);
  assert.match(await updateAll.getAttribute('class'), /\boff\b/);
  assert.match(await page.locator('.dash-attention').innerText(), /Nothing needs attention\. All installed components are current\./);
  await updateAll.click();
  await toastShown(page, 'Nothing to update.');
  assert.equal(await page.locator('body.drawer-open').count(), 0);
  assert.deepEqual(await sent(bridge, 'plan_update_all'), []);

  // Fourteen sources read from the cache, the eighth failing: it comes first,
  // the others are green, and the list takes the page's height.
  const sources = Array.from({ length: 14 }, (_, i) => ({
    id: `s${i}`, name: `Source ${i}`, url: `https://s${i}.example/index.xml`, fetchedAt: '2026-01-01T10:00:00Z',
    ok: i !== 7, fromCache: true, error: i === 7 ? 'network: HTTP 404' : null,
  }));
  await bridge.emit('sources_updated', sources);
  await page.locator('.dash-sources .dp-count', { hasText: '13/14 ok' }).waitFor();
  const lights = await page.locator('.src-line .led').evaluateAll((leds) => leds.map((led) => led.className.replace('led ', '')));
  assert.deepEqual(lights, ['upd', ...Array(13).fill('ok')]);
  assert.equal(await page.locator('.src-line .src-name').first().innerText(), 'Source 7');
  const fit = await page.evaluate(() => {
    const main = document.querySelector('#main');
    const list = document.querySelector('.src-list');
    return { mainScrolls: main.scrollHeight > main.clientHeight, list: list.clientHeight, listBottom: list.getBoundingClientRect().bottom, mainBottom: main.getBoundingClientRect().bottom };
  });
  assert.equal(fit.mainScrolls, false, JSON.stringify(fit));
  assert.ok(fit.list > 190 && fit.mainBottom - fit.listBottom < 40, JSON.stringify(fit));
});

async function startRepair(page, bridge) {
  await bridge.hold('apply_plan');
  await page.locator('[data-act="dash-repair"]').click();
  await page.locator('#drawer .dr-apply:not(:disabled)').click();
  await page.waitForFunction(async () => (await import('/js/store.js')).S.run !== null);
  return page.evaluate(async () => (await import('/js/store.js')).S.run.origin);
}

// Ends the held run and waits for the reload that lists its journal as
// complete. A listing read while the run went may land first: it holds the
// new journal unfinished and offers the older one for undo.
async function finishRun(page, bridge) {
  const before = await page.evaluate(async () => (await import('/js/store.js')).S.journals.map((j) => j.id));
  await bridge.release('apply_plan');
  await page.waitForFunction(async (old) => {
    const { S } = await import('/js/store.js');
    return S.run === null && S.journals.some((j) => !old.includes(j.id) && j.complete);
  }, before);
}

flow('basic: pinned REAPER, the replan box, Check now, attention lines, traces under reduced motion, Undo', { world: 'basic', app: false }, async ({ bridge, open }) => {
  const [install] = (await bridge.invoke('list_installs')).value;
  const pinned = await bridge.invoke('set_pinned', { installId: install.id, id: 'reaper', pinned: true });
  assert.equal(pinned.ok, true, JSON.stringify(pinned));
  const { page } = await open({ route: 'dashboard' });
  await booted(page);

  // Pinned, REAPER offers no update and Update all leaves it out.
  const tile = page.locator('.tile-reaper');
  assert.doesNotMatch(await tile.innerText(), /Update to/);
  const updateAll = page.locator('[data-act="dash-updateall"]');
  assert.equal(await updateAll.locator('.da-count b').innerText(), '1');
  assert.doesNotMatch(await updateAll.getAttribute('data-tip'), /REAPER/);

  // Update all plans without unknown versions; the box re-plans with them.
  await updateAll.click();
  const box = page.locator('#drawer input[data-change="plan-replan"]');
  await box.waitFor();
  const label = page.locator('#drawer label.dr-opt', { has: page.locator('input[data-change="plan-replan"]') });
  assert.match(await label.innerText(), /Include components with unknown version \(1\)/);
  assert.equal(await label.getAttribute('data-tip'), 'Reinstalls the newest version over components whose installed version is unknown');
  await box.check();
  await page.waitForFunction(() => document.querySelector('#drawer input[data-change="plan-replan"]')?.checked === true);
  const plans = await sent(bridge, 'plan_update_all');
  assert.deepEqual(plans.map((args) => args.includeUnknown), [false, true]);
  assert.ok(plans.every((args) => args.installId === install.id));
  await closeDrawer(page);

  // Check now refreshes with force.
  await page.locator('[data-act="src-refresh"]').click();
  await toastShown(page, 'Sources checked.');
  assert.deepEqual((await sent(bridge, 'refresh_sources')).at(-1), { force: true });
  assert.equal(await page.locator('[data-act="src-refresh"]').isDisabled(), false);

  // A line's name shows the row in its page; its button does not.
  const line = page.locator(`.att-line[data-id="${SWS}"]`);
  await line.locator('.att-name').click();
  await page.waitForFunction(() => location.hash === '#/extensions');
  await page.locator(`#tblArea tr.row[data-id="${SWS}"]`).waitFor();
  assert.equal(await page.evaluate(async () => (await import('/js/store.js')).S.ui.detail), SWS);

  // Reduced motion (the bench's default): the traces are drawn and light up
  // for their run, but nothing animates.
  await goDashboard(page);
  const keys = await page.locator('.dash-traces .tr-base').evaluateAll((paths) => paths.map((p) => p.dataset.trace));
  assert.deepEqual(keys, ['a0', 'a1', 'a2', 't0', 't1', 't2', 't3']);
  assert.equal(await page.locator('.dash-traces circle.tr-pad').count(), 7);
  assert.equal(await page.locator('.dash-traces rect.tr-pad').count(), 7);
  assert.equal(await page.evaluate(() => document.getAnimations().length), 0);
  assert.equal(await startRepair(page, bridge), 'a2');
  await page.locator('.tr-base.live[data-trace="a2"]').waitFor();
  assert.equal(await page.evaluate(() => document.getAnimations().length), 0);
  await finishRun(page, bridge);

  // Undo last change asks on Activity.
  const undo = page.locator('[data-act="undo-last"]');
  assert.match(await undo.getAttribute('data-tip'), /^Undo the last change: /);
  await undo.click();
  await page.waitForFunction(() => location.hash === '#/activity');
  const journals = await page.evaluate(async () => (await import('/js/store.js')).S.journals);
  const expected = journals.find((j) => j.canUndo && !j.undone).id;
  assert.equal(await page.evaluate(async () => (await import('/js/store.js')).S.ui.undoAsk), expected);
});

flow('below 761 px: no traces, and a plan started there keeps its origin', { world: 'basic', route: 'dashboard', viewport: { width: 700, height: 800 } }, async ({ page, bridge }) => {
  await booted(page);
  assert.equal(await page.locator('.dash-traces > *').count(), 0);
  assert.equal(await startRepair(page, bridge), 'a2');
  assert.equal(await page.locator('.dash-traces > *').count(), 0);
  await finishRun(page, bridge);
  assert.deepEqual((await sent(bridge, 'plan_action')).at(-1).action, 'repair');
});

flow('full motion: the ticks fade in and a started plan pulses along its trace', { world: 'basic', route: 'dashboard', reducedMotion: 'no-preference' }, async ({ page, bridge }) => {
  await booted(page);
  // Looked at in the same task as the draw or the run's start, so no
  // animation can have ended before the check.
  const fades = await page.evaluate(async () => {
    const store = await import('/js/store.js');
    store.changed('ui');
    return document.getAnimations().filter((a) => a.effect?.target?.classList?.contains('tick')).length;
  });
  assert.equal(fades, 52);
  await page.evaluate(async () => {
    const store = await import('/js/store.js');
    store.onChange((topic) => {
      if (topic !== 'run-start') return;
      window.pulses = document.getAnimations()
        .filter((a) => a.effect?.target?.classList?.contains('tr-pulse'))
        .map((a) => ({ trace: a.effect.target.previousElementSibling?.dataset.trace, easing: a.effect.getTiming().easing }));
    });
  });
  await startRepair(page, bridge);
  const pulses = await page.evaluate(() => window.pulses);
  assert.ok(pulses.length >= 1);
  assert.ok(pulses.every((p) => p.trace === 'a2' && p.easing === 'cubic-bezier(0.45, 0, 0.2, 1)'), JSON.stringify(pulses));
  await finishRun(page, bridge);
});

flow('hostile: the label, the folder and the names show as text', { world: 'hostile', route: 'dashboard' }, async ({ page, guard }) => {
  await booted(page);
  const title = await page.locator('.ph-title').innerText();
  assert.ok(title.includes('<b class="pwn">x</b>'), title);
  assert.ok(title.includes('&amp;'), title);
  const text = await page.locator('#main').innerText();
  assert.match(text, /<img src=x onerror=/);
  await checkNoInjection(page, guard);
});
