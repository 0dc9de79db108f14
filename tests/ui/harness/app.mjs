// The page as the window shows it: the embedded files from the bridge, and
// the same bridge script the window injects, with a loopback `post` in place
// of the window's message handler.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { PageGuard, GUARD_SCRIPT } from './guards.mjs';

const BRIDGE_SCRIPT = readFileSync(fileURLToPath(new URL('../../../app/shell/bridge.js', import.meta.url)), 'utf8');

// Runs in the page before its own scripts. Wrapped in a function so that only
// the bridge global is added. Replies and events share one ordered stream,
// so an event sent before a reply reaches the page before it.
function loopbackPost(token) {
  const stream = new EventSource(`/__bridge/stream?token=${encodeURIComponent(token)}`);
  const channel = new Promise((resolve) => {
    stream.addEventListener('hello', (e) => resolve(JSON.parse(e.data).channel), { once: true });
  });
  const waiting = new Map();
  let lastId = 0;
  stream.addEventListener('reply', (e) => {
    const { id, ...envelope } = JSON.parse(e.data);
    waiting.get(id)?.(JSON.stringify(envelope));
    waiting.delete(id);
  });
  stream.addEventListener('event', (e) => {
    const { name, payload } = JSON.parse(e.data);
    globalThis.__LVKW_BRIDGE__._emit(name, JSON.stringify(payload));
  });
  // The message goes as the window's handler gets it; the bench reads it.
  return async (message) => {
    const id = ++lastId;
    const reply = new Promise((resolve) => waiting.set(id, resolve));
    const response = await fetch('/__bridge/invoke', {
      method: 'POST',
      headers: { 'X-Lvkw-Token': token, 'Content-Type': 'application/json' },
      body: JSON.stringify({ channel: await channel, id, message }),
    });
    // Read to the end: a body left unread counts as an aborted request when
    // the page goes away (a reload), which the page guard reports.
    await response.arrayBuffer();
    if (response.status !== 202) {
      waiting.delete(id);
      throw new Error(`invoke: HTTP ${response.status}`);
    }
    return reply;
  };
}

// Only on the bridge's own pages: the context also opens about:blank.
function bridgeInitScript(bridge) {
  return `(() => {
if (location.origin !== ${JSON.stringify(bridge.origin)}) return;
${BRIDGE_SCRIPT}
const loopbackPost = ${loopbackPost.toString()};
makeBridge(loopbackPost(${JSON.stringify(bridge.token)}));
})();`;
}

const DEFAULT_VIEWPORT = Object.freeze({ width: 1280, height: 800 });

// A new context and page on the bridge's "/index.html" (then "#/" + route).
// preview: no bridge global, so the page falls back to its preview backend.
// clock: installs the faked page clock at that time before the page loads;
// with paused, it stands there until the flow moves it (clock.runFor).
// initScript: a script of the flow's own that runs before the page's first
// line (to watch the page from its start).
async function openApp(browser, bridge, { viewport = DEFAULT_VIEWPORT, route, reducedMotion = 'reduce', preview = false, clock, paused = false, initScript } = {}) {
  const context = await browser.newContext({ viewport, reducedMotion, serviceWorkers: 'block' });
  await context.addInitScript({ content: GUARD_SCRIPT });
  if (!preview) await context.addInitScript({ content: bridgeInitScript(bridge) });
  if (initScript) await context.addInitScript({ content: initScript });
  if (clock !== undefined) await context.clock.install({ time: clock });
  if (clock !== undefined && paused) await context.clock.pauseAt(clock);
  const page = await context.newPage();
  const guard = new PageGuard(page, { preview });
  await page.goto(`${bridge.origin}/index.html${route ? `#/${route}` : ''}`);
  return {
    context,
    page,
    guard,
    async close() {
      guard.closing();
      await context.close();
    },
  };
}

// Invokes a command through the page's bridge; answers {value} or {error},
// the error as the page received it (an object or a text).
function pageInvoke(page, command, args) {
  return page.evaluate(async ([name, values]) => {
    try {
      return { value: await globalThis.__LVKW_BRIDGE__.invoke(name, values) };
    } catch (error) {
      return { error: error instanceof Error ? `${error.name}: ${error.message}` : error };
    }
  }, [command, args]);
}

// Resolves once the page has finished starting (the body loses "booting").
async function waitBooted(page) {
  await page.waitForFunction(() => !document.body.classList.contains('booting'));
}

// Moves the page to `hash` and resolves once it has routed there.
function goTo(page, hash) {
  return page.evaluate((to) => new Promise((resolve) => {
    if (location.hash === to) { resolve(); return; }
    addEventListener('hashchange', () => resolve(), { once: true });
    location.hash = to;
  }), hash);
}

export { openApp, pageInvoke, waitBooted, goTo, bridgeInitScript, BRIDGE_SCRIPT };
