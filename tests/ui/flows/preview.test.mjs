// The page in a plain browser: no bridge global, so it runs on its preview
// backend. It starts and says so, runs a plan from a table row, and every
// route, the plan drawer and the setup assistant draw without a page error.
// The page guard fails each flow on a script or console error.
import assert from 'node:assert/strict';
import { bench, waitBooted, goTo } from '../harness/index.mjs';

const { flow } = bench(import.meta.url, { worlds: ['empty'] });

const MOCK_TIP = 'Running in a browser: all data and actions are simulated by mock';
const SWS = 'ext:reaper-oss_SWS.ext';

// The shell's own hashchange listener came first, so it has drawn by then.
// Every error or warning toast from now on, kept after it fades.
const recordToasts = (page) => page.evaluate(() => {
  window.problemToasts = [];
  new MutationObserver((changes) => {
    for (const change of changes) {
      for (const node of change.addedNodes) {
        if (node.matches?.('.toast.err, .toast.warn')) window.problemToasts.push(node.textContent);
      }
    }
  }).observe(document.getElementById('toasts'), { childList: true });
});

flow('the page starts on the preview backend, says so, and runs a plan from a table row',
  { world: 'empty', preview: true }, async ({ bridge, page }) => {
    await waitBooted(page);
    await recordToasts(page);
    const flag = page.locator('#status .st-mock');
    assert.equal(await flag.textContent(), 'MOCK');
    assert.equal(await flag.getAttribute('data-tip'), MOCK_TIP);

    await page.locator('#status [data-act="log-toggle"]').click();
    const lines = await page.locator('#logBody .ll .lm').allTextContents();
    assert.ok(lines.includes('LV-Kestrelwarden 1.4.4 · browser preview (mock data)'), `log: ${lines.join(' | ')}`);

    // Update from the Extensions table, through the drawer, to the toast.
    await goTo(page, '#/extensions');
    await page.locator(`#main [data-act="row-do"][data-id="${SWS}"]`).click();
    await page.locator('#drawer .dr-apply:not([disabled])').click();
    await page.locator('.toast .toast-msg', { hasText: 'Update SWS / S&M Extension — done.' }).waitFor();
    await page.locator('#status .st-mock').waitFor();
    // The toast comes before the reload of the rows; wait for that too.
    await page.evaluate(async () => { window.store = (await import('/js/store.js')).S; });
    await page.waitForFunction((id) => window.store.journals[0]?.title === 'Update SWS / S&M Extension'
      && window.store.ov.components.find((row) => row.id === id).status === 'up_to_date', SWS);

    await goTo(page, '#/settings/about');
    await page.locator('#main', { hasText: 'Browser preview (simulated data)' }).waitFor();

    assert.deepEqual(await page.evaluate(() => window.problemToasts), []);
    // Nothing reached the native side.
    assert.deepEqual(await bridge.invocations(), []);
  });

flow('every route, the plan drawer and the setup assistant draw on the preview backend',
  { world: 'empty', preview: true }, async ({ page }) => {
    await waitBooted(page);
    await recordToasts(page);
    const routes = await page.locator('#side [data-act="go"][data-to]').evaluateAll(
      (links) => [...new Set(links.map((link) => link.dataset.to))]);
    for (const page of ['dashboard', 'extensions', 'repos', 'backups', 'activity', 'settings/about']) {
      assert.ok(routes.includes(page), `the side bar links ${page}`);
    }
    for (const route of [...routes, 'repos/list']) {
      await goTo(page, `#/${route}`);
      const drawn = await page.evaluate(() => ({
        children: document.querySelector('#main').childElementCount,
        title: document.title,
      }));
      assert.ok(drawn.children > 0, `${route} draws`);
      assert.match(drawn.title, /— LV-Kestrelwarden$/, route);
    }

    // The drawer with a plan, then closed.
    await goTo(page, '#/extensions');
    await page.locator(`#main [data-act="row-do"][data-id="${SWS}"]`).click();
    await page.locator('#drawer .dr-step').first().waitFor();
    await page.keyboard.press('Escape');
    await page.locator('body:not(.drawer-open)').waitFor({ state: 'attached' });

    // The assistant from the side bar and from its route.
    await page.locator('[data-act="wiz-open"]').click();
    await page.locator('#wizard:not([hidden])').waitFor();
    await page.keyboard.press('Escape');
    await page.locator('#wizard').waitFor({ state: 'hidden' });
    await goTo(page, '#/setup');
    await page.locator('#wizard:not([hidden])').waitFor();
    assert.deepEqual(await page.evaluate(() => window.problemToasts), [], 'no command of the walk failed');
  });
