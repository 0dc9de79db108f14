// The package browser: typing waits for a pause, late answers are dropped,
// "more" appends pages, and a row of another repository shown from
// elsewhere opens here as a search.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { bench, waitBooted } from '../harness/index.mjs';

const { flow } = bench(import.meta.url, { worlds: ['basic', 'big'] });

const START = new Date('2026-03-02T10:00:00Z');

const browses = async (bridge) => (await bridge.invocations()).filter((i) => i.command === 'browse_packages');
const shownIds = (page) => page.locator('.rp-tbl tbody tr.row').evaluateAll((rows) => rows.map((r) => r.dataset.id));

// Waits until the bridge has received `n` browse requests.
async function browseCount(bridge, n) {
  for (;;) {
    const list = await browses(bridge);
    if (list.length >= n) return list;
  }
}

async function booted(page) {
  await waitBooted(page);
  await page.locator('.rp-tbl').waitFor();
}

function fakePage(total, ids) {
  return {
    total,
    rows: ids.map((id) => ({
      id, name: id, repo: 'Late', category: null, kind: 'script', description: null, online: '1.0',
      installed: null, status: 'not_installed', homepage: null, pinned: false, lumivester: false,
    })),
    repos: [{ key: 'Late', count: total }],
    kinds: [{ key: 'script', count: total }],
    installed: 7,
    updates: 3,
  };
}

flow('typing sends one request after a pause; an older answer is dropped', { world: 'basic', route: 'repos', clock: START, paused: true }, async ({ page, bridge }) => {
  await booted(page);
  const before = (await browses(bridge)).length;
  assert.equal(before, 1, 'the tab asks once when shown');

  await page.locator('#rpSearch').click();
  await page.keyboard.type('chord');
  await page.clock.runFor(219);
  await page.evaluate(() => null);
  assert.equal((await browses(bridge)).length, before, 'nothing before 220 ms');
  await page.clock.runFor(1);
  const sent = await browseCount(bridge, before + 1);
  assert.equal(sent.length, before + 1);
  assert.deepEqual(sent.at(-1).args.query, { text: 'chord', repo: '', kind: '', status: '', offset: 0, limit: 100 });
  await page.locator('.rp-tbl tr.row[data-id="pkg:ReaTeam Scripts/Various/pandabot_ChordGun.lua"]').waitFor();

  // The first of two requests is held and answered after the second.
  await bridge.hold('browse_packages');
  await page.keyboard.type('x');
  await page.clock.runFor(220);
  await browseCount(bridge, before + 2);
  await page.locator('#rpSearch').fill('');
  await page.keyboard.type('slicer');
  await page.clock.runFor(220);
  assert.deepEqual((await browseCount(bridge, before + 3)).slice(-2).map((i) => i.args.query.text), ['chordx', 'slicer']);
  await bridge.release('browse_packages', 1);
  await page.locator('.rp-tbl tr.row', { hasText: 'MK Slicer' }).waitFor();
  await bridge.answer({ command: 'browse_packages', value: fakePage(1, ['late']) });
  await bridge.release('browse_packages');
  // Replies come in order on the page's one channel: once this one is back,
  // the late answer has reached the page.
  await page.evaluate(() => globalThis.__LVKW_BRIDGE__.invoke('app_info', {}));
  assert.deepEqual(await shownIds(page), ['pkg:ReaTeam Scripts/Items Editing/cool_MK Slicer.lua']);
  assert.equal(await page.locator('#rpSearch').inputValue(), 'slicer');

  // A filter asks at once.
  await page.locator('.rp-filters [data-act="rp-status"][data-s="installed"]').click();
  const [last] = (await browseCount(bridge, before + 4)).slice(-1);
  assert.equal(last.args.query.status, 'installed');
  await page.locator('.tbl-empty', { hasText: 'No packages found' }).waitFor();
  assert.match(await page.locator('.tbl-empty').innerText(), /Nothing matches “slicer”\. Try fewer words or another filter\./);
});

flow('"Show 100 more" appends pages and goes after the last one', { world: 'big', route: 'repos' }, async ({ page, bridge }) => {
  await booted(page);
  const more = page.locator('[data-act="rp-more"]');
  assert.equal(await more.innerText(), 'Show 100 more');
  const first = await shownIds(page);
  assert.equal(first.length, 100);
  const total = Number((await page.locator('.rp-counts').innerText()).match(/^(\d+) packages/)[1]);
  assert.ok(total > 200, String(total));
  assert.match(await page.locator('.rp-more').innerText(), new RegExp(`\\(100 of ${total}\\)`));

  await more.click();
  await page.locator('.rp-more', { hasText: `(200 of ${total})` }).waitFor();
  const second = await shownIds(page);
  assert.deepEqual(second.slice(0, 100), first);
  assert.equal(new Set(second).size, 200);
  assert.equal((await browses(bridge)).at(-1).args.query.offset, 100);

  // The last page: its totals and facets replace the old ones and the button goes.
  await bridge.answer({ command: 'browse_packages', value: fakePage(203, ['late-1', 'late-2', 'late-3']) });
  await more.click();
  await page.locator('.rp-tbl tr.row[data-id="late-3"]').waitFor();
  assert.equal((await shownIds(page)).length, 203);
  assert.equal(await more.count(), 0);
  assert.equal(await page.locator('.rp-counts').innerText(), '203 packages · 7 installed · 3 updates');
  assert.equal(await page.locator('select[data-change="rp-repo"] option').first().innerText(), 'All repositories (203)');
});

flow('a row of another repository in the attention list opens here as a search', { world: 'basic', app: false }, async ({ bridge, open }) => {
  // Harbor's script installed, then a newer version online: it needs attention.
  const [install] = (await bridge.invoke('list_installs')).value;
  const id = 'pkg:Harbor Audio/Mixing/HA_Gainstager.lua';
  const plan = (await bridge.invoke('plan_action', { installId: install.id, action: 'install', ids: [id] })).value;
  assert.equal((await bridge.invoke('apply_plan', { planId: plan.id, dryRun: false })).value.complete, true);
  const index = await readFile(new URL('../worlds/basic/harbor.xml', import.meta.url), 'utf8');
  await bridge.fetchEntries({ 'https://harbor.example.org/index.xml': { body: index.replace('<version name="1.0"', '<version name="1.1"') } });
  assert.equal((await bridge.invoke('refresh_sources', { force: true })).ok, true);

  const { page } = await open({ route: 'dashboard' });
  await waitBooted(page);
  await page.locator(`.att-line[data-id="${id}"]`).click();
  await page.locator(`.rp-tbl tr.row[data-id="${id}"]`).waitFor();
  assert.equal(new URL(page.url()).hash, '#/repos');
  assert.equal(await page.locator('#rpSearch').inputValue(), 'HA Gainstager');
  assert.equal((await browses(bridge)).at(-1).args.query.text, 'HA Gainstager');
  const update = page.locator(`.rp-tbl tr.row[data-id="${id}"] [data-act="rp-do"][data-a="update"]`);
  assert.equal(await update.innerText(), 'Update');

  // Updated through the drawer; the page is asked again after the run.
  const asked = (await browses(bridge)).length;
  await update.click();
  await page.locator('#drawer [data-act="plan-apply"]').click();
  await page.locator(`.rp-tbl tr.row[data-id="${id}"] .pill.ok`).waitFor();
  assert.ok((await browses(bridge)).length > asked);
  const planned = (await bridge.invocations()).filter((i) => i.command === 'plan_action').at(-1).args;
  assert.deepEqual([planned.action, planned.ids], ['update', [id]]);
});
