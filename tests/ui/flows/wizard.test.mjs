// The setup assistant over the real commands: a first start, a new portable
// installation to the end, an existing installation with a run held midway,
// a plan that must wait for another run, and hostile catalog texts.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { bench, checkNoInjection, waitBooted, editSettings } from '../harness/index.mjs';

const { flow } = bench(import.meta.url, { worlds: ['empty', 'basic', 'hostile'] });

const wz = (page, selector, options) => page.locator(`#wizard ${selector}`, options);
const body = (page) => wz(page, '.wz-body').innerText();
const next = (page) => wz(page, '[data-act="wz-next"]');
const back = (page) => wz(page, '[data-act="wz-back"]');
const railStep = (page) => wz(page, '.wz-rail-steps li.cur').innerText();

const toStep = (page, name) => wz(page, '.wz-rail-steps li.cur', { hasText: name }).waitFor();

async function press(page, locator, step) {
  await locator.click();
  await toStep(page, step);
}

const invocationsOf = async (bridge, command) => (await bridge.invocations()).filter((entry) => entry.command === command);

const EXTRAS = [
  'Chords and scales: audition and insert chords in a key.',
  'Slices items at transients, with a preview.',
  'A color palette for tracks and items.',
  'Quick search to add effects, instruments and templates.',
];

flow('a first start: portable with the default folder; a relative folder cannot be planned; the extras are listed',
  { world: 'empty', app: false }, async ({ home, open }) => {
    const folder = join(home, 'Portable REAPER');
    await editSettings(home, { defaultPortableDir: folder });
    const { page } = await open();
    await waitBooted(page);
    await page.locator('#wizard:not([hidden])').waitFor();
    assert.match(await railStep(page), /Location/);
    assert.equal(await wz(page, '[data-act="wz-new"][data-kind="portable"]').getAttribute('aria-pressed'), 'true');
    assert.equal(await wz(page, '#wzDir').inputValue(), folder);
    assert.equal(await next(page).isEnabled(), true);

    // Typing keeps the field and its focus; only the hint and Next follow.
    const field = wz(page, '#wzDir');
    const handle = await field.elementHandle();
    await field.fill('   ');
    assert.equal(await next(page).isDisabled(), true);
    assert.equal(await wz(page, '.wz-hint.amber').innerText(), 'Choose a folder.');
    await field.fill('rel/dir');
    assert.equal(await handle.evaluate((el) => el.isConnected && document.activeElement === el), true);
    assert.equal(await next(page).isEnabled(), true);
    assert.equal(await wz(page, '.wz-hint').innerText(), 'An empty or new folder is best. Nothing outside it is changed.');

    await press(page, next(page), 'Components');
    await wz(page, '.wz-sec-head', { hasText: 'REAPER & extensions' }).waitFor();
    const extras = wz(page, '.wz-sec', { hasText: 'Toolbar extras (optional)' });
    // In the planner's order, each with its description: a wrong id would be missing.
    assert.deepEqual(await extras.locator('.wz-comp-sub').allInnerTexts(), EXTRAS);
    // REAPER is part of every new installation.
    const reaper = wz(page, 'input[data-id="reaper"]');
    assert.equal(await reaper.isChecked(), true);
    assert.equal(await reaper.isDisabled(), true);

    await press(page, next(page), 'Theme');
    await press(page, next(page), 'Summary');
    await wz(page, '.dr-box.block').waitFor();
    assert.match(await wz(page, '.dr-box.block').innerText(), /Could not plan\.\s+The installation folder must be an absolute path\./);
    assert.equal(await next(page).isDisabled(), true);
  });

flow('a new portable installation: theme off and on, a new plan each time, the run, then its dashboard',
  { world: 'empty' }, async ({ page, bridge, home }) => {
    await waitBooted(page);
    await page.locator('#wizard:not([hidden])').waitFor();
    const folder = join(home, 'New REAPER');
    await bridge.nextFolder(folder);
    await wz(page, '[data-act="wz-pick"]').click();
    await page.waitForFunction((dir) => document.querySelector('#wzDir')?.value === dir, folder);
    const [call] = (await bridge.calls()).filter((entry) => entry.call === 'folder_dialog');
    assert.deepEqual(call.args, ['Folder for the portable REAPER']);

    await press(page, next(page), 'Components');
    await wz(page, '.wz-sec-head', { hasText: 'REAPER & extensions' }).waitFor();
    await press(page, next(page), 'Theme');
    // Keeping the theme leaves the layout too, and it cannot be turned on.
    await wz(page, '[data-act="wz-theme"][data-on="0"]').click();
    assert.equal(await wz(page, '[data-act="wz-workspace"][data-on="0"]').getAttribute('aria-pressed'), 'true');
    assert.equal(await wz(page, '[data-act="wz-workspace"][data-on="1"]').isDisabled(), true);
    await press(page, next(page), 'Summary');
    await wz(page, '.wz-list').waitFor();
    const list = async () => Object.fromEntries(await wz(page, '.wz-li').evaluateAll((items) =>
      items.map((item) => [item.querySelector('dt').textContent, item.querySelector('dd').textContent])));
    const off = await list();
    assert.equal(off.Theme, 'unchanged');
    assert.equal(off.Workspace, 'unchanged');
    assert.equal(off.Target, 'New portable installation');
    assert.equal(off.Folder, folder);

    await press(page, back(page), 'Theme');
    await wz(page, '[data-act="wz-theme"][data-on="1"]').click();
    await wz(page, '[data-act="wz-workspace"][data-on="1"]').click();
    await press(page, next(page), 'Summary');
    await wz(page, '.wz-list').waitFor();
    const on = await list();
    assert.equal(on.Theme, 'install and activate');
    assert.equal(on.Workspace, 'toolbar on top, mixer left, master right');
    assert.notEqual(on.Hosts, '—');
    const plans = await invocationsOf(bridge, 'new_install_plan');
    assert.equal(plans.length, 2);
    assert.deepEqual(plans.map(({ args }) => [args.kind, args.dir, args.theme, args.workspace, args.components.includes('reaper')]),
      [['portable', folder, false, false, false], ['portable', folder, true, true, false]]);
    assert.match(await wz(page, '.wz-steps summary').innerText(), /^All \d+ steps$/);

    await next(page).click();
    await wz(page, '.wz-end.ok').waitFor();
    assert.match(await wz(page, '.wz-end').innerText(), /Done — REAPER is ready/);
    const applied = await invocationsOf(bridge, 'apply_plan');
    assert.equal(applied.length, 1);
    await next(page).click();
    await page.locator('#wizard').waitFor({ state: 'hidden' });
    const { value: installs } = await bridge.invoke('list_installs');
    const made = installs.find((inst) => inst.programDir === folder);
    assert.ok(made, JSON.stringify(installs));
    await page.locator(`.inst.cur .inst-main[data-id="${made.id}"]`).waitFor();
    assert.equal(await page.evaluate(() => location.hash), '#/dashboard');
  });

flow('an existing installation: its missing essentials, current ones never sent; one run at a time; Escape waits for the run',
  { world: 'basic' }, async ({ page, bridge }) => {
    await waitBooted(page);
    const rows = await page.evaluate(async () => {
      const { S, allRows } = await import('/js/store.js');
      return { cur: S.cur, rows: allRows() };
    });
    // A run from the drawer is going while the assistant plans.
    await bridge.hold('apply_plan');
    await page.evaluate(async (installId) => {
      const { api } = await import('/js/api.js');
      const { runPlan } = await import('/js/plan.js');
      const plan = await api.planAction(installId, 'install', ['pkg:Lumivester ReaScripts/Scripts/LV_Glyphsmith.lua'], {});
      window.otherRun = runPlan(plan, { origin: 'repos' });
    }, rows.cur);
    // The dashboard's setup action opens the assistant on this installation.
    await page.locator('#main [data-act="dash-setup"]').click();
    await toStep(page, 'Components');
    await wz(page, '.wz-sec-head', { hasText: 'REAPER & extensions' }).waitFor();
    const checked = await wz(page, 'input[data-change="wz-sel"]:checked:not(:disabled)').evaluateAll((boxes) => boxes.map((box) => box.dataset.id));
    const missingEssentials = rows.rows.filter((row) => row.essential && row.status === 'not_installed' && row.kind !== 'theme').map((row) => row.id);
    assert.ok(missingEssentials.length > 0);
    for (const id of missingEssentials) assert.ok(checked.includes(id), id);
    // A current component is checked and locked.
    const current = rows.rows.find((row) => row.status === 'up_to_date' && row.kind === 'extension');
    const locked = wz(page, `input[data-id="${current.id}"]`);
    assert.equal(await locked.isChecked(), true);
    assert.equal(await locked.isDisabled(), true);
    assert.equal(await wz(page, `label:has(input[data-id="${current.id}"])`).getAttribute('data-tip'), 'Already installed and current');
    assert.equal(await back(page).isVisible(), true);
    // Each list counts the ticks it shows; the foot names the theme once.
    const lists = await wz(page, '.wz-sec').evaluateAll((sections) => sections.map((section) => [
      section.querySelector('.wz-count').textContent,
      `${section.querySelectorAll('input:checked').length}/${section.querySelectorAll('input').length} selected`,
    ]));
    for (const [shown, ticks] of lists) assert.equal(shown, ticks);
    const sent = (await wz(page, 'input[data-change="wz-sel"]:checked:not(:disabled)').count());
    const foot = await wz(page, '.wz-sel-count').innerText();
    assert.match(foot, new RegExp(`^${sent} components? selected( · theme)?$`));

    await press(page, next(page), 'Theme');
    await press(page, next(page), 'Summary');
    await wz(page, '.wz-list').waitFor();
    const install = next(page);
    assert.equal(await install.innerText(), 'Install');
    assert.equal(await install.isDisabled(), true);
    assert.equal(await install.getAttribute('data-tip'), 'Another plan is running');
    const [planned] = (await invocationsOf(bridge, 'plan_action')).slice(-1);
    assert.equal(planned.args.action, 'install');
    assert.equal(planned.args.ids.includes(current.id), false);
    for (const id of missingEssentials) assert.ok(planned.args.ids.includes(id), id);

    await bridge.release('apply_plan');
    await page.waitForFunction(async () => (await window.otherRun) !== undefined);
    await page.waitForFunction(() => !document.querySelector('#wizard [data-act="wz-next"]').disabled);
    assert.equal(await next(page).getAttribute('data-tip'), 'Apply the plan now');

    // Held after its first progress event: Escape leaves the assistant open.
    await bridge.holdEvent('progress', 1);
    await next(page).click();
    await toStep(page, 'Install');
    await wz(page, '.wz-run-step', { hasText: /^Step 1 of \d+/ }).waitFor();
    assert.equal(await wz(page, '[data-act="run-cancel"]').innerText(), 'Cancel install');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#wizard').isVisible(), true);
    await bridge.releaseEvents();
    await wz(page, '.wz-end').waitFor();
    assert.match(await wz(page, '.wz-end').innerText(), /Done — REAPER is ready/);
    assert.ok(await wz(page, '.wz-log .ll').count() <= 9);
    await page.keyboard.press('Escape');
    await page.locator('#wizard').waitFor({ state: 'hidden' });
  });

flow('hostile catalog texts show literally in every step', { world: 'hostile' }, async ({ page, guard }) => {
  await waitBooted(page);
  await page.evaluate(async () => {
    const { S } = await import('/js/store.js');
    const { openWizard } = await import('/js/wizard.js');
    openWizard({ installId: S.cur });
  });
  await wz(page, '.wz-sec-head', { hasText: 'REAPER & extensions' }).waitFor();
  const texts = await page.evaluate(async () => {
    const { allRows } = await import('/js/store.js');
    const rows = allRows();
    const theme = rows.find((row) => row.kind === 'theme');
    return {
      names: rows.filter((row) => row.kind === 'extension' && /[<&"]/.test(row.name ?? '')).map((row) => row.name),
      theme: theme?.description ?? null,
    };
  });
  assert.ok(texts.names.length > 0);
  const shown = await body(page);
  for (const name of texts.names) assert.ok(shown.includes(name), name);
  await checkNoInjection(page, guard);
  await press(page, next(page), 'Theme');
  if (texts.theme) assert.ok((await body(page)).includes(texts.theme));
  await checkNoInjection(page, guard);
  await press(page, next(page), 'Summary');
  await wz(page, '.wz-list, .dr-box').first().waitFor();
  await checkNoInjection(page, guard);
  await press(page, back(page), 'Theme');
  await press(page, back(page), 'Components');
  await press(page, back(page), 'Location');
  assert.ok((await body(page)).includes(await page.evaluate(async () => {
    const { curInstall } = await import('/js/store.js');
    return curInstall().label;
  })));
  await checkNoInjection(page, guard);
});
