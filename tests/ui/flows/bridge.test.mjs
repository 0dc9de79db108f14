// The page's road to the commands through the bench: event order, answers
// and their error shapes, the policy the page runs under, the bridge's own
// refusals, and what the desktop is asked to do.
import assert from 'node:assert/strict';
import { request } from 'node:http';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { bench, pageInvoke } from '../harness/index.mjs';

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

// A raw request, so that the Host header is ours to choose; no kept-alive
// connection to hold up the bridge's stop.
function rawGet(bridge, path, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port: bridge.port, path, headers, agent: false }, (res) => {
      res.resume();
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers }));
    });
    req.on('error', reject);
    req.end();
  });
}

// One page on one world: the checks share it, as flows on the same world and
// route should, since each page and bridge costs seconds.
flow('the placeholder page talks to the commands through the bridge', { world: 'empty', app: false }, async ({ bridge, open }) => {
  // Sent while no page is open: it waits for the channel, then for `listen`.
  await bridge.emit('bench_probe', { step: 'early' });
  const { page, guard } = await open();
  const invoke = (command, args = {}) => pageInvoke(page, command, args);

  // Events and replies share one ordered channel.
  const order = await page.evaluate(async () => {
    const seen = [];
    const bridgeGlobal = globalThis.__LVKW_BRIDGE__;
    await bridgeGlobal.listen('bench_probe', (payload) => seen.push(`bench_probe ${payload.step}`));
    await bridgeGlobal.listen('sources_updated', () => seen.push('sources_updated'));
    const sources = await bridgeGlobal.invoke('refresh_sources', { force: true });
    seen.push(`reply ${Array.isArray(sources)}`);
    return seen;
  });
  assert.deepEqual(order, ['bench_probe early', 'sources_updated', 'reply true']);

  // A value, the shell's texts and an error object, as the page receives them.
  const answers = [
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
  for (const { command, args, check } of answers) check(await invoke(command, args));

  // A name is read whole: cut at U+0000 or a lone surrogate it would run
  // app_info or cancel_apply. The texts are made in the page, as it sends them.
  const whole = await page.evaluate(async () => {
    const refusal = (command) => globalThis.__LVKW_BRIDGE__.invoke(command).then(() => 'answered', (e) => e);
    return [await refusal('app_info\u0000x'), await refusal(`cancel_apply${String.fromCharCode(0xd800)}xyz`)];
  });
  assert.equal(whole[0], 'unknown command: app_info\u0000x');
  assert.match(whole[1], /^unreadable bridge message: .*surrogate/);

  // The policy: sent as the application's constant, and enforced.
  const index = await rawGet(bridge, '/index.html');
  assert.equal(index.status, 200);
  assert.equal(index.headers['content-security-policy'], applicationPolicy());
  assert.equal(index.headers['cache-control'], 'no-store');
  let refused;
  const problems = await guard.expectProblems(async () => {
    refused = await page.evaluate(async () => {
      const fetched = await fetch('https://example.org/').then(() => 'fetched', (error) => error.name);
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true;';
      document.body.append(script);
      return { fetched, inlineRan: window.__inlineRan === true };
    });
  });
  assert.deepEqual(refused, { fetched: 'TypeError', inlineRan: false });
  const violations = problems.filter((p) => p.startsWith('securitypolicyviolation'));
  assert.ok(violations.some((p) => p.includes('connect-src')), problems.join('\n'));
  assert.ok(violations.some((p) => p.includes('script-src')), problems.join('\n'));

  // No other page, and no rebound name, can drive the bridge.
  const host = `127.0.0.1:${bridge.port}`;
  const strangers = [
    { path: '/__test/calls', headers: { Host: host } },
    { path: '/__test/calls', headers: { Host: host, 'X-Lvkw-Token': `${bridge.token}x` } },
    { path: '/__bridge/stream?token=wrong', headers: { Host: host } },
    { path: '/__test/calls', headers: { Host: `localhost:${bridge.port}`, 'X-Lvkw-Token': bridge.token } },
    { path: '/index.html', headers: { Host: `rebound.example:${bridge.port}` } },
  ];
  for (const { path, headers } of strangers) {
    const { status } = await rawGet(bridge, path, headers);
    assert.ok(status >= 400, `${path} with ${JSON.stringify(headers)} answered ${status}`);
  }
  assert.equal((await rawGet(bridge, '/__test/calls', { Host: host, 'X-Lvkw-Token': bridge.token })).status, 200);

  // The desktop is asked only for what the page may ask.
  await bridge.nextFolder('/media/music');
  assert.deepEqual(await invoke('pick_folder', { title: 'Pick the REAPER folder' }), { value: '/media/music' });
  assert.deepEqual(await invoke('pick_folder', { title: 'Nothing queued' }), { value: null });
  assert.deepEqual(await invoke('open_url', { url: 'https://example.org/x' }), { value: null });
  assert.deepEqual(await invoke('open_url', { url: 'http://example.org/' }),
    { error: { code: 'host_not_allowed', message: 'only https links can be opened' } });
  const calls = await bridge.calls();
  assert.deepEqual(calls.filter((c) => c.call === 'folder_dialog').map((c) => c.args[0]),
    ['Pick the REAPER folder', 'Nothing queued']);
  assert.deepEqual(calls.filter((c) => c.call === 'open_url').map((c) => c.args[0]), ['https://example.org/x']);
});
