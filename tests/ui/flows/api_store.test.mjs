// The bridge module and the client state in the page, against the real
// dispatcher: answers, the one error shape, events, and the choice of the
// current installation.
import assert from 'node:assert/strict';
import { bench } from '../harness/index.mjs';

const { flow } = bench(import.meta.url, { worlds: ['empty', 'two'] });

flow('api answers, rejects with {code, message} and hands events on', { world: 'empty' }, async ({ page }) => {
  const got = await page.evaluate(async () => {
    const { api } = await import('/js/api.js');
    const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
    const events = [];
    const off = await api.on('sources_updated', (list) => events.push(list));
    const info = await api.appInfo();
    const note = await settle(api.setNote('pkg:x', 'x', 256));
    const profile = await settle(api.deleteProfile('nope'));
    const sources = await api.refreshSources(false);
    off();
    return { mock: api.isMock(), version: info.version, note, profile, sources, events };
  });
  assert.equal(got.mock, false);
  assert.equal(got.version, '1.4.4');
  assert.equal(got.note.error.code, 'other', JSON.stringify(got.note));
  assert.match(got.note.error.message, /^invalid argument `rating` of command set_note: ./);
  assert.deepEqual(got.profile, { error: { code: 'not_found', message: 'not found: profile nope' } });
  assert.ok(Array.isArray(got.sources) && got.sources.length > 0, JSON.stringify(got.sources));
  assert.deepEqual(got.events, [got.sources]);
});

flow('in two, the store picks the installation that is not missing', { world: 'two' }, async ({ page }) => {
  // The page's own start-up loads and logs too: its topics come first.
  await page.locator('body:not(.booting)').waitFor({ state: 'attached' });
  const got = await page.evaluate(async () => {
    const { api } = await import('/js/api.js');
    const store = await import('/js/store.js');
    const { S } = store;
    const listed = await api.listInstalls();
    // The stored choice names the missing one: it must not be taken, nor
    // overwritten by the automatic choice.
    const missing = listed.find((inst) => inst.missing);
    localStorage.setItem('lvkw.cur', missing.id);
    const topics = [];
    store.onChange((topic) => topics.push(topic));
    await store.loadInstalls();
    const chosen = S.cur;
    await store.loadCurrent();
    const loaded = S.ov?.install?.id;
    await store.refreshAll();
    return {
      listed: listed.map(({ id, missing: gone }) => ({ id, gone })),
      chosen,
      loaded,
      cur: S.cur,
      ov: S.ov?.install?.id,
      rows: store.allRows().length,
      journals: Array.isArray(S.journals),
      stored: localStorage.getItem('lvkw.cur'),
      topics,
    };
  });
  const present = got.listed.filter((inst) => !inst.gone);
  assert.equal(got.listed.length, 2, JSON.stringify(got.listed));
  assert.equal(present.length, 1, JSON.stringify(got.listed));
  assert.equal(got.chosen, present[0].id);
  assert.equal(got.loaded, present[0].id);
  assert.equal(got.cur, present[0].id);
  assert.equal(got.ov, present[0].id);
  assert.ok(got.rows > 0);
  assert.ok(got.journals);
  assert.notEqual(got.stored, present[0].id);
  assert.deepEqual(got.topics, ['data']);
});
