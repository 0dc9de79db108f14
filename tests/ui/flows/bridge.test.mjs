// The page's road to the commands through the bench: answers and their error
// shapes, event order, the policy the page runs under, the bridge's own
// refusals, and what the desktop is asked to do.
import assert from 'node:assert/strict';
import { request } from 'node:http';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { bench } from '../harness/index.mjs';

const { flow } = bench(import.meta.url, { worlds: ['empty'] });

// The policy constant exactly as the application sends it: the string
// literals after its name, up to the semicolon that ends the definition,
// joined as the compiler joins them.
function applicationPolicy() {
  const header = readFileSync(fileURLToPath(new URL('../../../app/assets.hpp', import.meta.url)), 'utf8');
  const start = header.indexOf('kContentSecurityPolicy =');
  assert.ok(start >= 0, 'kContentSecurityPolicy not found in app/assets.hpp');
  const literals = /\s*"((?:[^"\\]|\\.)*)"|\s*;/gy;
  literals.lastIndex = start + 'kContentSecurityPolicy ='.length;
  let policy = '';
  for (let m = literals.exec(header); m && m[1] !== undefined; m = literals.exec(header)) policy += m[1];
  return policy;
}

// A raw request, so that the Host header is ours to choose.
function rawGet(bridge, path, headers) {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port: bridge.port, path, headers }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', reject);
    req.end();
  });
}

flow('commands answer with a value, an error object or the shell text', { world: 'empty' }, async ({ invoke }) => {
  const cases = [
    { command: 'app_info', args: {}, check: (r) => assert.equal(r.value?.version, '1.4.4') },
    { command: 'App_info', args: {}, check: (r) => assert.deepEqual(r, { error: 'unknown command: App_info' }) },
    {
      command: 'set_note', args: { key: 'pkg:x', note: 'n', rating: 256 },
      check: (r) => {
        assert.equal(typeof r.error, 'string', JSON.stringify(r));
        assert.match(r.error, /set_note/);
        assert.match(r.error, /rating/);
      },
    },
    {
      command: 'delete_profile', args: { id: 'essentials' },
      check: (r) => assert.deepEqual(r, { error: { code: 'unsupported', message: 'unsupported: profile is built in: essentials' } }),
    },
  ];
  for (const { command, args, check } of cases) check(await invoke(command, args));
});

flow('events keep their order against replies and wait for a listener', { world: 'empty', app: false }, async ({ bridge, open }) => {
  // Sent while no page is open: it waits for the channel, then for `listen`.
  await bridge.emit('boot_progress', { step: 'early' });
  const { page } = await open();
  const order = await page.evaluate(async () => {
    const seen = [];
    const bridge = globalThis.__LVKW_BRIDGE__;
    await bridge.listen('boot_progress', (payload) => seen.push(`boot_progress ${payload.step}`));
    await bridge.listen('sources_updated', () => seen.push('sources_updated'));
    const sources = await bridge.invoke('refresh_sources', { force: true });
    seen.push(`reply ${Array.isArray(sources)}`);
    return seen;
  });
  assert.deepEqual(order, ['boot_progress early', 'sources_updated', 'reply true']);
});

flow('the page runs under the policy and the bridge refuses strangers', { world: 'empty' }, async ({ bridge, page, guard }) => {
  const index = await fetch(`${bridge.origin}/index.html`);
  assert.equal(index.status, 200);
  assert.equal(index.headers.get('content-security-policy'), applicationPolicy());
  assert.equal(index.headers.get('cache-control'), 'no-store');

  let outcome;
  const problems = await guard.expectProblems(async () => {
    outcome = await page.evaluate(async () => {
      const fetched = await fetch('https://example.org/').then(() => 'fetched', (error) => error.name);
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true;';
      document.body.append(script);
      return { fetched, inlineRan: window.__inlineRan === true };
    });
  });
  assert.deepEqual(outcome, { fetched: 'TypeError', inlineRan: false });
  const violations = problems.filter((p) => p.startsWith('securitypolicyviolation'));
  assert.ok(violations.some((p) => p.includes('connect-src')), problems.join('\n'));
  assert.ok(violations.some((p) => p.includes('script-src')), problems.join('\n'));

  const host = `127.0.0.1:${bridge.port}`;
  const refusals = [
    { path: '/__test/calls', headers: { Host: host } },
    { path: '/__test/calls', headers: { Host: host, 'X-Lvkw-Token': `${bridge.token}x` } },
    { path: '/__bridge/stream?token=wrong', headers: { Host: host } },
    { path: '/__test/calls', headers: { Host: `localhost:${bridge.port}`, 'X-Lvkw-Token': bridge.token } },
    { path: '/index.html', headers: { Host: `rebound.example:${bridge.port}` } },
  ];
  for (const { path, headers } of refusals) {
    const status = await rawGet(bridge, path, headers);
    assert.ok(status >= 400, `${path} with ${JSON.stringify(headers)} answered ${status}`);
  }
  assert.equal(await rawGet(bridge, '/__test/calls', { Host: host, 'X-Lvkw-Token': bridge.token }), 200);
});

flow('folder dialogs and links reach the desktop only as asked', { world: 'empty' }, async ({ bridge, invoke }) => {
  await bridge.nextFolder('/media/music');
  assert.deepEqual(await invoke('pick_folder', { title: 'Pick the REAPER folder' }), { value: '/media/music' });
  assert.deepEqual(await invoke('pick_folder', { title: 'Nothing queued' }), { value: null });

  assert.deepEqual(await invoke('open_url', { url: 'https://example.org/x' }), { value: null });
  assert.deepEqual(await invoke('open_url', { url: 'http://example.org/' }),
    { error: { code: 'host_not_allowed', message: 'only https links can be opened' } });

  const calls = await bridge.calls();
  const titles = calls.filter((c) => c.call === 'folder_dialog').map((c) => c.args[0]);
  assert.deepEqual(titles, ['Pick the REAPER folder', 'Nothing queued']);
  const opened = calls.filter((c) => c.call === 'open_url').map((c) => c.args[0]);
  assert.deepEqual(opened, ['https://example.org/x']);
});
