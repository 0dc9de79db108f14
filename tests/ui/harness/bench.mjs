// One test file's bench: its worlds' homes and one browser, shared by the
// file's flows. Each flow gets a restored home, its own bridge and its own
// browser context, and fails on a page problem or an unclean bridge exit.
//
//   const { flow } = bench(import.meta.url, { worlds: ['basic'] });
//   flow('overview lists the statuses', { world: 'basic' }, async ({ page, bridge, invoke }) => {
//     const { value } = await invoke('list_installs');
//     ...
//   });
import { after, before, test } from 'node:test';
import { basename } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from './browser.mjs';
import { prepareHomes } from './homes.mjs';
import { startBridge, stopAllBridges } from './bridge.mjs';
import { openApp, pageInvoke } from './app.mjs';
import { saveArtefacts } from './artefacts.mjs';

// A flow takes a few seconds; one that waits for something that never comes
// fails here instead of at the runner's limit for the whole set.
const FLOW_TIMEOUT_MS = 60_000;

function bench(fileUrl, { worlds }) {
  const file = fileURLToPath(fileUrl);
  const started = performance.now();
  const shared = { browser: null, homes: null };
  // Launched with the homes, unless no flow of the file opens a page.
  let wantsBrowser = false;
  const browser = () => (shared.browser ??= launchBrowser());

  before(async () => {
    const [launched, prepared] = await Promise.allSettled([wantsBrowser ? browser() : null, prepareHomes(worlds)]);
    if (prepared.status === 'fulfilled') shared.homes = prepared.value;
    for (const outcome of [launched, prepared]) if (outcome.status === 'rejected') throw outcome.reason;
  });
  after(async () => {
    await stopAllBridges();
    await (await shared.browser?.catch(() => null))?.close();
    await shared.homes?.remove();
    // The budget is per file: the runner's output shows each file's share.
    const seconds = ((performance.now() - started) / 1000).toFixed(1);
    console.log(`ui file ${basename(file)}: ${seconds} s`);
  });

  // options: {world, app: false to open the page later through `open`, and
  // openApp's options}. `browser: false` for a file whose flows never open one.
  function flow(name, { world, app: withApp = true, browser: withBrowser = true, ...appOptions }, body) {
    wantsBrowser ||= withBrowser;
    test(name, { timeout: FLOW_TIMEOUT_MS }, async () => {
      const home = await shared.homes.restore(world);
      const bridge = await startBridge({ world, home });
      let app = null;
      let failure = null;
      const open = async (options = appOptions) => {
        if (app) throw new Error('a flow opens one page');
        app = await openApp(await browser(), bridge, options);
        return app;
      };
      try {
        if (withApp) await open();
        await body({
          bridge,
          home,
          open,
          get page() { return app?.page; },
          get guard() { return app?.guard; },
          invoke: (command, args = {}) => pageInvoke(app.page, command, args),
        });
        app?.guard.check();
      } catch (error) {
        failure = error;
        await saveArtefacts({ file, test: name, page: app?.page, guard: app?.guard, bridgeStderr: bridge.stderr() })
          .catch((saveError) => console.error(`artefacts not saved: ${saveError}`));
      } finally {
        await app?.close();
      }
      try {
        await bridge.stopClean();
      } catch (stopError) {
        failure = failure ? new AggregateError([failure, stopError], `${failure.message}\n${stopError.message}`) : stopError;
      }
      if (failure) throw failure;
    });
  }

  return { flow, homes: () => shared.homes };
}

export { bench };
