// Every world boots a bridge that ends cleanly, and a home put back from its
// pristine copy starts as the freshly prepared one did, whatever the previous
// test wrote into it.
import assert from 'node:assert/strict';
import { bench, startBridge } from '../harness/index.mjs';

const WORLDS = ['empty', 'basic', 'two', 'big', 'hostile'];
const { flow, homes } = bench(import.meta.url, { worlds: WORLDS });

// What a page loads first, as envelopes: equal envelopes, equal start.
async function firstLoad(bridge) {
  const installs = await bridge.invoke('list_installs');
  assert.equal(installs.ok, true, JSON.stringify(installs));
  return {
    installs,
    settings: await bridge.invoke('get_settings'),
    notes: await bridge.invoke('list_notes'),
    profiles: await bridge.invoke('list_profiles'),
  };
}

for (const world of WORLDS) {
  flow(`${world} starts, stops cleanly and restores`, { world, app: false, browser: false }, async ({ bridge, home }) => {
    const fresh = await firstLoad(bridge);
    const note = await bridge.invoke('set_note', { key: 'pkg:left-behind', note: 'from an earlier test', rating: 3 });
    assert.equal(note.ok, true, JSON.stringify(note));
    await bridge.stopClean();

    await homes().restore(world);
    const again = await startBridge({ world, home });
    try {
      assert.deepEqual(await firstLoad(again), fresh);
    } finally {
      await again.stopClean();
    }
  });
}
