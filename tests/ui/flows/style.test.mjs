// The shared look in `basic`: the served fonts really load, the root
// variables and the order of the layers, reduced motion, the narrow rail and
// its overlay, and no page scrolling sideways or cutting a table row's
// controls at 1280 and 900 px.
import assert from 'node:assert/strict';
import { bench, waitBooted } from '../harness/index.mjs';

const { flow } = bench(import.meta.url, { worlds: ['basic'] });

const ROOT_VARIABLES = [
  ['--bg', '#0e1012'], ['--sunk', '#0d0f10'], ['--panel-a', '#262b2f'], ['--panel-b', '#1a1e21'],
  ['--line', '#252a2e'], ['--line-hard', '#3a4045'], ['--ink', '#d9ddd6'], ['--grey', '#8b928a'],
  ['--edge', '#08090a'], ['--acid', '#39ff14'], ['--acid-deep', '#5e7f1f'], ['--acid-dark', '#46600f'],
  ['--amber', '#e08a1e'], ['--red', '#e5484d'], ['--side', '#121518'], ['--raise', '#15181b'],
  ['--ink-2', '#b7bcb4'], ['--dim', '#5f6660'], ['--row-h', '34px'], ['--hover', '#13171a'],
  ['--foc', '#181c1f'], ['--selbg', 'rgba(57,255,20,.035)'], ['--glow', 'rgba(57,255,20,.45)'],
  ['--side-w', '244px'], ['--detail-w', '330px'],
];

// `check` alone passes without any font file; `load` answers the faces it
// used, and a face whose file failed ends "error".
const FONTS = [
  ['400 13px Inter', 'Inter', '400'],
  ['500 13px Inter', 'Inter', '500'],
  ['600 13px Inter', 'Inter', '600'],
  ['700 13px Inter', 'Inter', '700'],
  ['400 12px "JetBrains Mono"', 'JetBrains Mono', '400'],
  ['500 12px "JetBrains Mono"', 'JetBrains Mono', '500'],
];

// Bottom to top. The menu and the tooltip are made when needed, so the check
// adds one of each.
const LAYERS = ['#side', '#logpanel', '#status', '#scrim', '#wizard', '#drawer', '.menu', '#toasts', '.tip'];

const ROUTES = [
  'dashboard', 'extensions', 'lumivester', 'repos', 'repos/list', 'theme', 'profiles', 'backups', 'activity',
  'settings/general', 'settings/installations', 'settings/sources', 'settings/network', 'settings/backups',
  'settings/about',
];

// Pages that draw their table after an answer of their own.
const ROUTE_READY = { repos: '.rp-tbl tbody tr.row', 'repos/list': '.rp-tbl tbody tr.row' };

// Runs in the page: what scrolls sideways, and which controls of table rows
// lie outside the main area (cut off, or reachable only by scrolling).
function sidewaysFaults() {
  const main = document.querySelector('#main');
  const box = main.getBoundingClientRect();
  const name = (el) => `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''}${[...el.classList].map((c) => `.${c}`).join('')}`;
  const scrolls = [document.documentElement, main, ...main.querySelectorAll('*')]
    .filter((el) => el.scrollWidth > el.clientWidth
      && (el === document.documentElement || el === main || ['auto', 'scroll'].includes(getComputedStyle(el).overflowX)))
    .map((el) => `${name(el)} by ${el.scrollWidth - el.clientWidth} px`);
  const outside = [...main.querySelectorAll('tbody tr')].flatMap((tr) => [...tr.querySelectorAll('button, a, input, select')]
    .filter((control) => {
      const at = control.getBoundingClientRect();
      return at.width > 0 && (at.left < box.left - 0.5 || at.right > Math.min(box.right, innerWidth) + 0.5);
    })
    .map((control) => `${name(control)} "${control.textContent.trim() || control.getAttribute('aria-label') || ''}" in row ${tr.dataset.id ?? tr.rowIndex}`))
    .slice(0, 5);
  return { scrolls, outside };
}

flow('fonts, variables, layers and reduced motion', { world: 'basic', route: 'dashboard', viewport: { width: 1280, height: 800 } }, async ({ page }) => {
  await waitBooted(page);

  const faces = await page.evaluate(async (specs) => Promise.all(specs.map(async ([spec]) =>
    (await document.fonts.load(spec)).map((face) => [face.family.replace(/"/g, ''), face.weight, face.status]))), FONTS);
  assert.deepEqual(faces, FONTS.map(([, family, weight]) => [[family, weight, 'loaded']]));

  const root = await page.evaluate((names) => {
    const style = getComputedStyle(document.documentElement);
    return names.map((name) => [name, style.getPropertyValue(name).trim().toLowerCase().replace(/\s+/g, '')]);
  }, ROOT_VARIABLES.map(([name]) => name));
  assert.deepEqual(root, ROOT_VARIABLES);
  const families = await page.evaluate(() => {
    const style = getComputedStyle(document.documentElement);
    return [style.getPropertyValue('--sans').trim(), style.getPropertyValue('--mono').trim(), getComputedStyle(document.body).fontFamily];
  });
  assert.match(families[0], /^"Inter",/);
  assert.match(families[1], /^"JetBrains Mono",/);
  assert.match(families[2], /^Inter,|^"Inter",/);

  // The page itself never scrolls, and at 1280 x 800 the whole dashboard fits
  // its content area: nothing there to scroll either way. Its tiles and the
  // lists' heads are drawn by then, so a late row cannot hide an overflow.
  assert.deepEqual(await page.evaluate(() => [getComputedStyle(document.body).overflow, document.documentElement.scrollHeight <= innerHeight]),
    ['hidden', true]);
  await page.locator('#main .dash-lower .dp-head').first().waitFor();
  const overflow = await page.evaluate(() => [document.documentElement, document.querySelector('#main')]
    .map((el) => [el.scrollHeight - el.clientHeight, el.scrollWidth - el.clientWidth]));
  assert.deepEqual(overflow, [[0, 0], [0, 0]], 'page and dashboard overflow (down, across)');

  const layers = await page.evaluate((selectors) => {
    for (const cls of ['menu', 'tip']) document.body.append(Object.assign(document.createElement('div'), { className: cls }));
    return selectors.map((selector) => Number(getComputedStyle(document.querySelector(selector)).zIndex));
  }, LAYERS);
  const sorted = [...layers].sort((a, b) => a - b);
  assert.deepEqual(layers, sorted, `z-index by layer: ${JSON.stringify(Object.fromEntries(LAYERS.map((s, i) => [s, layers[i]])))}`);
  assert.equal(new Set(layers).size, layers.length, 'no two layers share a level');

  // The bench asks for reduced motion: nothing slides and no light blinks.
  const motion = await page.evaluate(() => {
    const led = Object.assign(document.createElement('span'), { className: 'led run' });
    document.body.append(led);
    const drawer = getComputedStyle(document.querySelector('#drawer'));
    return [document.body.classList.contains('no-motion'), drawer.transitionDuration.split(', ').every((d) => d === '0s'),
      getComputedStyle(led).animationName];
  });
  assert.deepEqual(motion, [true, true, 'none']);
});

flow('the narrow rail, its overlay, and every route fits at 1280 and 900 px', { world: 'basic', route: 'dashboard', viewport: { width: 980, height: 760 } }, async ({ page }) => {
  await waitBooted(page);
  const rail = () => page.evaluate(() => {
    const side = document.querySelector('#side');
    const badges = [...document.querySelectorAll('#side .badge')].map((badge) => {
      const style = getComputedStyle(badge);
      return [badge.classList.contains('upd') ? 'upd' : badge.classList.contains('err') ? 'err' : 'other',
        style.display === 'none' ? 'hidden' : `${style.width} ${style.backgroundColor}`];
    });
    return { width: side.getBoundingClientRect().width, badges, labels: getComputedStyle(document.querySelector('.nav-label')).display };
  });
  const narrow = await rail();
  assert.equal(narrow.width, 56);
  assert.equal(narrow.labels, 'none');
  assert.ok(narrow.badges.some(([kind]) => kind === 'upd'), JSON.stringify(narrow.badges));
  for (const [kind, look] of narrow.badges) {
    assert.equal(look, { upd: '6px rgb(224, 138, 30)', err: '6px rgb(229, 72, 77)', other: 'hidden' }[kind], kind);
  }

  // Open: the whole bar over the page, above the drawer, its backdrop just under it.
  await page.locator('.side-expand').click();
  const open = await page.evaluate(() => {
    const z = (selector) => Number(getComputedStyle(document.querySelector(selector)).zIndex);
    return {
      width: document.querySelector('#side').getBoundingClientRect().width,
      label: getComputedStyle(document.querySelector('.nav-label')).display,
      order: [z('#drawer') < z('#scrim'), z('#scrim') < z('#side'), z('#side') < z('#toasts')],
    };
  });
  assert.deepEqual(open, { width: 252, label: 'block', order: [true, true, true] });
  await page.setViewportSize({ width: 1200, height: 760 });
  await page.locator('body.side-open').waitFor({ state: 'detached' });

  // Every route at the window's own size and at the narrowest: nothing
  // scrolls sideways (the page, its main area, nor anything inside it), and
  // no control of a table row lies beyond the main area's edges.
  for (const size of [{ width: 1280, height: 820 }, { width: 900, height: 760 }]) {
    await page.setViewportSize(size);
    for (const route of ROUTES) {
      await page.evaluate((to) => { location.hash = `#/${to}`; }, route);
      if (ROUTE_READY[route]) await page.locator(`#main ${ROUTE_READY[route]}`).first().waitFor();
      // The page draws on the hash change; two frames later it is on screen.
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      assert.deepEqual(await page.evaluate(sidewaysFaults), { scrolls: [], outside: [] }, `${route} at ${size.width} px`);
    }
  }
});
