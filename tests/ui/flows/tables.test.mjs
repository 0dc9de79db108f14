// The component tables in `basic`: sorting, range selection, keys, pinning,
// the bulk and row actions with what they send, the folder, column widths;
// the maker's table in a narrow window; hostile texts in `hostile`.
import assert from 'node:assert/strict';
import { bench, checkNoInjection, waitBooted } from '../harness/index.mjs';

const { flow } = bench(import.meta.url, { worlds: ['basic', 'hostile'] });

const SWS = 'ext:reaper-oss_SWS.ext';
const REAPACK = 'ext:reapack';
const METERBRIDGE = 'ext:LV_Meterbridge.ext';

async function booted(page) {
  await waitBooted(page);
  await page.locator('table.tbl').waitFor();
}

const displayed = (page) => page.locator('#tblArea tr.row').evaluateAll((rows) => rows.map((r) => r.dataset.id));
const selected = (page) => page.locator('#tblArea tr.row.sel').evaluateAll((rows) => rows.map((r) => r.dataset.id));
const box = (page, id) => page.locator(`#tblArea tr.row[data-id="${id}"] input[type=checkbox]`);
const plansSent = async (bridge) =>
  (await bridge.invocations()).filter((i) => i.command === 'plan_action').map((i) => i.args);

async function closeDrawer(page) {
  await page.locator('#drawer .dr-foot').waitFor();
  await page.keyboard.press('Escape');
  await page.locator('body.drawer-open').waitFor({ state: 'detached' });
}

flow('extensions: sort, range selection, keys, pin, bulk, adopt, folder, column widths', { world: 'basic', route: 'extensions' }, async ({ page, bridge }) => {
  await booted(page);
  await page.keyboard.press('/');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'tblSearch');
  await page.evaluate(() => document.activeElement?.blur());

  // Name descending (it sorts by name already) keeps REAPER first.
  const name = page.locator('th.c-name');
  await name.click();
  assert.equal(await name.getAttribute('data-sort'), 'desc');
  const order = await displayed(page);
  assert.equal(order[0], 'reaper');
  assert.ok(order.length >= 5, order.join(', '));

  // Shift-click from row 2 to row 5 selects them as displayed; cleared, it deselects them.
  await box(page, order[1]).click();
  await box(page, order[4]).click({ modifiers: ['Shift'] });
  assert.deepEqual(await selected(page), order.slice(1, 5));
  assert.match(await page.locator('.selbar').innerText(), /4 selected/);
  await box(page, order[1]).click();
  await box(page, order[4]).click({ modifiers: ['Shift'] });
  assert.deepEqual(await selected(page), []);

  // Keys act on the focused row (the detail row) and the selection.
  await page.evaluate(() => document.activeElement?.blur());
  const focused = await page.locator('#tblArea tr.row.foc').getAttribute('data-id');
  await page.keyboard.press('ArrowDown');
  const next = order[order.indexOf(focused) + 1];
  assert.equal(await page.locator('#tblArea tr.row.foc').getAttribute('data-id'), next);
  await page.keyboard.press(' ');
  assert.deepEqual(await selected(page), [next]);
  await page.keyboard.press('Escape');
  assert.deepEqual(await selected(page), []);

  // Pinned from the panel, SWS leaves the bulk Update.
  await page.locator(`#tblArea tr.row[data-id="${SWS}"] .c-name`).click();
  await page.locator('#tblDetail .dt-name', { hasText: 'SWS' }).waitFor();
  await page.locator('#tblDetail [data-act="dt-pin"][data-pin="1"]').click();
  await page.locator('#toasts .toast-msg', { hasText: 'Pinned — Update all skips it.' }).waitFor();
  await page.locator(`#tblArea tr.row[data-id="${SWS}"] .mark.pin`).waitFor();
  await page.locator('th.c-cb input').click();
  const bar = await page.locator('.selbar').innerText();
  assert.match(bar, /Update \(1\)/);
  assert.match(bar, /Remove \(3\)/, 'never REAPER');
  await page.locator('.selbar [data-a="update"]').click();
  await closeDrawer(page);
  assert.deepEqual((await plansSent(bridge)).at(-1).ids, ['reaper']);
  await page.locator('[data-act="tbl-clear"]').click();

  // Adopt… opens the confirmation in the panel; Adopt plans repair.
  await page.locator(`#tblArea tr.row[data-id="${REAPACK}"] [data-act="row-adopt"]`).click();
  const adopt = page.getByRole('group', { name: 'Adopt or reinstall' });
  await adopt.waitFor();
  assert.match(await adopt.innerText(), /Installed, but the version is unknown/);
  await adopt.getByRole('button', { name: 'Adopt', exact: true }).click();
  await closeDrawer(page);
  const adopted = (await plansSent(bridge)).at(-1);
  assert.equal(adopted.action, 'repair');
  assert.deepEqual(adopted.ids, [REAPACK]);

  // Show in folder opens the folder of the first target.
  // Each menu item carries the icon of what it does.
  await page.locator(`#tblArea tr.row[data-id="${SWS}"] [data-act="row-menu"]`).click();
  const icons = await page.getByRole('menuitem').evaluateAll((items) =>
    Object.fromEntries(items.map((item) => [item.textContent.trim(), item.querySelector('svg.ic')?.getAttribute('class')])));
  assert.equal(icons['Verify & repair'], 'ic ic-repair');
  assert.equal(icons['Reinstall latest'], 'ic ic-download');
  await page.getByRole('menuitem', { name: 'Show in folder' }).click();
  await page.locator('#toasts .toast-msg', { hasText: /^Opened / }).waitFor();
  const reveal = (await bridge.calls()).filter((c) => c.call === 'reveal').at(-1);
  assert.match(reveal.args[1] ?? reveal.args[0], /\/Studio\/REAPER\/UserPlugins$/);

  // A dragged border keeps 36 px, survives a reload and resets on a double-click.
  const widths = () => page.locator('table.tbl thead th').evaluateAll((cells) => cells.map((c) => c.getBoundingClientRect().width));
  const before = await widths();
  const grip = page.locator('th.c-name .col-grip');
  const at = await grip.boundingBox();
  await page.mouse.move(at.x + 5, at.y + 5);
  await page.mouse.down();
  await page.mouse.move(at.x + 2000, at.y + 5, { steps: 4 });
  await page.mouse.up();
  const dragged = await widths();
  assert.ok(dragged[1] > before[1] + 20, `dragged ${before[1]} to ${dragged[1]}`);
  assert.ok(dragged[2] >= 35.5, `right neighbour ${dragged[2]}`);
  await page.reload();
  await booted(page);
  const again = await widths();
  assert.ok(Math.abs(again[1] - dragged[1]) < 2, `${again[1]} vs ${dragged[1]}`);
  await page.locator('th.c-name .col-grip').dblclick();
  assert.ok((await widths())[2] > dragged[2] + 20);
});

flow('the maker\'s table at 1100 px: panel on request, replace, groups under a search', { world: 'basic', route: 'lumivester', viewport: { width: 1100, height: 760 } }, async ({ page, bridge }) => {
  await booted(page);
  assert.equal(await page.locator('#tblDetail').count(), 0);
  await page.locator('[data-act="dt-toggle"]').click();
  await page.locator('#tblDetail').waitFor();
  await page.locator('[data-act="dt-close"]').click();
  await page.locator('#tblDetail').waitFor({ state: 'detached' });

  // Replace… then "Replace — plan it" sends reinstall with the id to replace.
  await page.locator(`#tblArea tr.row[data-id="${METERBRIDGE}"] [data-act="row-replace"]`).click();
  const replace = page.getByRole('group', { name: 'Replace file' });
  await replace.waitFor();
  assert.match(await replace.innerText(), /Replace a file owned by another package\?/);
  // It promises what the plan does: the owner is unregistered as a whole.
  assert.match(await replace.innerText(), /ReaPack then forgets ReaTeam Extensions \/ reaper-oss_SWS\.ext as a whole/);
  await replace.getByRole('button', { name: 'Replace — plan it' }).click();
  await page.locator('#drawer .dr-step-label', { hasText: 'Unregister package reaper-oss_SWS.ext' }).waitFor();
  await closeDrawer(page);
  const sent = (await plansSent(bridge)).at(-1);
  assert.equal(sent.action, 'reinstall');
  assert.deepEqual(sent.ids, [METERBRIDGE]);
  assert.deepEqual(sent.replaceForeign, [METERBRIDGE]);

  // A collapsed group opens while searching and closes with the search cleared.
  const presets = page.locator('#tblArea tr.row', { hasText: 'LV CHORUS PRESETS' });
  await page.locator('#tblArea tr.grp', { hasText: 'LV Chorus' }).locator('.grp-title').click();
  await presets.waitFor({ state: 'detached' });
  await page.locator('#tblSearch').fill('presets chorus');
  await presets.waitFor();
  assert.equal(await page.locator('#tblArea tr.row').count(), 1);
  await page.locator('#tblSearch').fill('');
  await presets.waitFor({ state: 'detached' });
});

flow('hostile names, descriptions, owners and changelogs show as text', { world: 'hostile', route: 'extensions' }, async ({ page, guard }) => {
  await booted(page);
  for (const route of ['extensions', 'lumivester']) {
    await page.evaluate((to) => (location.hash = `#/${to}`), route);
    await page.locator('table.tbl').waitFor();
    const rows = page.locator('#tblArea tr.row');
    for (let i = 0; i < (await rows.count()); i++) {
      await rows.nth(i).locator('.c-name').click();
      await page.locator('#tblDetail').waitFor();
    }
  }
  const text = await page.evaluate(() => document.body.innerText);
  assert.match(text, /<b class="pwn">/);
  await checkNoInjection(page, guard);
});
