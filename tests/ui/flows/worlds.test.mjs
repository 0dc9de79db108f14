// Every world boots a bridge that ends cleanly, and a home put back from its
// pristine copy starts as the freshly prepared one did, whatever the previous
// test wrote into it.
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { bench, startBridge } from '../harness/index.mjs';

// Every world there is, so that a new one is covered from its first day
// (`_network` and the like hold what worlds share).
const WORLDS = readdirSync(fileURLToPath(new URL('../worlds/', import.meta.url)), { withFileTypes: true })
  .filter((entry) => entry.isDirectory() && !entry.name.startsWith('_'))
  .map((entry) => entry.name)
  .sort();
// Installation folders are absolute paths in the home: the world with
// installations shows whether a restored home still matches them.
const RESTORED = 'basic';

const { flow, homes } = bench(import.meta.url, { worlds: WORLDS });

// What a page loads first, as envelopes: equal envelopes, equal start.
async function firstLoad(bridge) {
  const load = {};
  for (const command of ['list_installs', 'get_settings', 'list_notes', 'list_profiles']) {
    load[command] = await bridge.invoke(command);
    assert.equal(load[command].ok, true, `${command}: ${JSON.stringify(load[command])}`);
  }
  return load;
}

async function startsAndStops(world) {
  const bridge = await startBridge({ world, home: await homes().restore(world) });
  try {
    await firstLoad(bridge);
  } finally {
    await bridge.stopClean();
  }
}

// The flow's own bridge, on the world with installations, checks the
// restore; the other worlds start and stop beside it, since most of a start
// and a stop is waiting. The flow itself fails on an unclean exit.
flow('every world starts and stops cleanly, and a restored home starts like a fresh one',
  { world: RESTORED, app: false, browser: false }, async ({ bridge, home }) => {
    const restoredStartsFresh = async () => {
      const fresh = await firstLoad(bridge);
      const [install] = fresh.list_installs.value;
      assert.ok(install, 'the world has an installation');
      const changes = [
        ['set_note', { key: 'pkg:left-behind', note: 'from an earlier test', rating: 3 }],
        ['rename_install', { id: install.id, label: 'Renamed by an earlier test' }],
      ];
      for (const [command, args] of changes) {
        const answer = await bridge.invoke(command, args);
        assert.equal(answer.ok, true, `${command}: ${JSON.stringify(answer)}`);
      }
      await bridge.stopClean();

      await homes().restore(RESTORED);
      const again = await startBridge({ world: RESTORED, home });
      try {
        assert.deepEqual(await firstLoad(again), fresh);
      } finally {
        await again.stopClean();
      }
    };
    const others = WORLDS.filter((world) => world !== RESTORED);
    const outcomes = await Promise.allSettled([restoredStartsFresh(), ...others.map(startsAndStops)]);
    const failed = outcomes.flatMap((outcome, i) =>
      (outcome.status === 'rejected' ? [`${[RESTORED, ...others][i]}: ${outcome.reason?.message}`] : []));
    assert.deepEqual(failed, []);
  });
