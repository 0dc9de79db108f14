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

  const hint = page.locator('.search-key');
  assert.equal(await hint.isVisible(), true, 'the "/" hint while the field is empty');
  await page.locator('#rpSearch').click();
  await page.keyboard.type('chord');
  assert.equal(await hint.isVisible(), false, 'no hint over typed text');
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
  assert.equal(await hint.isVisible(), true, 'the hint again once the field is cleared');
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

// Runs in the page: clicks `selector` and waits, over every change under
// #main, until the list has grown ("grown") or row `index` is a new node
// ("redrawn"), then for the layout. Answers the time, the rows, and whether
// the first row and row `keep` of before are still the same nodes.
async function timedClick([selector, until, index, keep]) {
  const rows = () => document.querySelectorAll('.rp-tbl tbody tr.row');
  const before = [...rows()];
  const ready = (now) => (until === 'grown' ? now.length > before.length : now[index] !== before[index]);
  const start = performance.now();
  const finished = new Promise((resolve) => {
    const watch = new MutationObserver(() => {
      if (!ready(rows())) return;
      watch.disconnect();
      resolve();
    });
    watch.observe(document.querySelector('#main'), { childList: true, subtree: true });
  });
  document.querySelector(selector).click();
  await finished;
  void document.body.offsetHeight;
  const ms = performance.now() - start;
  const after = rows();
  return { ms, rows: after.length, kept: [0, keep].every((i) => before[i] === after[i]) };
}

const MORE = '[data-act="rp-more"]';

// A browse page's round trip alone, for comparison with the times above.
const roundTrip = (page, installId, offset) => page.evaluate(async ([id, at]) => {
  const start = performance.now();
  await globalThis.__LVKW_BRIDGE__.invoke('browse_packages', { installId: id, query: { text: '', repo: '', kind: '', status: '', offset: at, limit: 100 } });
  return performance.now() - start;
}, [installId, offset]);

// Not a timed test: the times are printed for people to compare, the checks
// are on what is drawn again (a page from "more" keeps the drawn rows, a
// star draws its row alone).
flow('a long list: "more" appends, a star redraws its row, times printed', { world: 'big', route: 'repos', viewport: { width: 1360, height: 860 } }, async ({ page, bridge }) => {
  await booted(page);
  const total = Number((await page.locator('.rp-counts').innerText()).replace(/,/g, '').match(/^(\d+) packages/)[1]);
  assert.ok(total >= 2000, String(total));
  const installId = (await browses(bridge))[0].args.installId;

  // One-line rows: a screen of 1360 x 860 shows fifteen packages or more.
  const onScreen = await page.evaluate(() => {
    const bottom = document.querySelector('#main').getBoundingClientRect().bottom;
    return [...document.querySelectorAll('.rp-tbl tbody tr.row')].filter((tr) => tr.getBoundingClientRect().bottom <= bottom).length;
  });
  assert.ok(onScreen >= 15, `${onScreen} rows on screen`);

  // What keeps a change cheap in a long list: no box of a row is a scroll
  // box, each cell contains its layout and paint, the borders are separate
  // (collapsed ones are worked out over the whole table), and a star is one
  // box without a mask (no paint layer per star).
  const rowCost = await page.evaluate(() => {
    const row = document.querySelector('.rp-tbl tbody tr.row');
    const boxes = [row, ...row.querySelectorAll('*')].filter((el) => el instanceof HTMLElement);
    const star = getComputedStyle(row.querySelector('.star'));
    return {
      scrollBoxes: boxes.filter((el) => ['hidden', 'auto', 'scroll'].includes(getComputedStyle(el).overflowX)).map((el) => el.className),
      uncontained: [...row.cells].filter((td) => !/layout/.test(getComputedStyle(td).contain) || !/paint/.test(getComputedStyle(td).contain)).length,
      borders: getComputedStyle(row.closest('table')).borderCollapse,
      star: [star.maskImage, getComputedStyle(row.querySelector('.star'), '::before').content],
    };
  });
  assert.deepEqual(rowCost, { scrollBoxes: [], uncontained: 0, borders: 'separate', star: ['none', 'none'] });

  const times = { 'browse_packages round trip at 100 rows': await roundTrip(page, installId, 100) };
  const at100 = await page.evaluate(timedClick, [MORE, 'grown', 0, 99]);
  assert.deepEqual([at100.rows, at100.kept], [200, true]);
  times['"Show more" at 100 rows'] = at100.ms;
  while ((await page.locator('.rp-tbl tbody tr.row').count()) < 1000) {
    assert.equal((await page.evaluate(timedClick, [MORE, 'grown', 0, 99])).kept, true);
  }
  times['browse_packages round trip at 1,000 rows'] = await roundTrip(page, installId, 1000);

  // A star on row 500 of 1,000: that row alone is drawn again.
  const star = '.rp-tbl tbody tr.row:nth-child(500) [data-act="nt-star"][data-i="4"]';
  const starred = await page.evaluate(timedClick, [star, 'redrawn', 499, 999]);
  assert.deepEqual([starred.rows, starred.kept], [1000, true]);
  assert.equal(await page.locator('.rp-tbl tbody tr.row:nth-child(500) .star.lit').count(), 4);
  times['star click at 1,000 rows'] = starred.ms;

  // The note editor opens under its row; saved, the row shows the note.
  const second = page.locator('.rp-tbl tbody tr.row').nth(1);
  await second.locator('[data-act="nt-edit"]').click();
  await page.locator('#rpNote').fill('keeps time');
  assert.equal(await page.evaluate(() => document.querySelector('#rpNote').closest('tr').previousElementSibling
    === document.querySelectorAll('.rp-tbl tbody tr.row')[1]), true);
  await page.locator('[data-act="nt-save"]').click();
  await second.locator('.nt-line', { hasText: 'keeps time' }).waitFor();
  assert.equal(await page.locator('#rpNote').count(), 0);

  const at1000 = await page.evaluate(timedClick, [MORE, 'grown', 0, 999]);
  assert.deepEqual([at1000.rows, at1000.kept], [1100, true]);
  times['"Show more" at 1,000 rows'] = at1000.ms;

  // A search: its answer replaces the long list once.
  const searched = await page.evaluate(async (pause) => {
    const field = document.querySelector('#rpSearch');
    const first = document.querySelector('.rp-tbl tbody tr.row');
    const start = performance.now();
    field.value = 'midi';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    await new Promise((resolve) => {
      const watch = new MutationObserver(() => {
        const now = document.querySelectorAll('.rp-tbl tbody tr.row').length;
        if (first.isConnected || now === 0 || now > 100) return;
        watch.disconnect();
        resolve();
      });
      watch.observe(document.querySelector('#main'), { childList: true, subtree: true });
    });
    void document.body.offsetHeight;
    return { ms: performance.now() - start - pause, rows: document.querySelectorAll('.rp-tbl tbody tr.row').length };
  }, 220);
  assert.ok(searched.rows > 0 && searched.rows <= 100, String(searched.rows));
  times['search answer with 1,100 rows loaded (after the typing pause)'] = searched.ms;
  for (const [what, ms] of Object.entries(times)) console.log(`browse: ${what}: ${ms.toFixed(0)} ms`);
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
