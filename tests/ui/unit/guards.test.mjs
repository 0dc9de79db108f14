// The page guard decides what fails a flow on its own; a guard that lets a
// problem through hides faults in every flow, one that is too strict fails
// them all. Driven here by a stand-in page that emits Playwright's events.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { EventEmitter } from 'node:events';
import { PageGuard } from '../harness/guards.mjs';

const ORIGIN = 'http://127.0.0.1:4321';

const consoleMessage = (type, text, path = '/index.html') =>
  ({ type: () => type, text: () => text, location: () => ({ url: `${ORIGIN}${path}` }) });
const request = (path, failure = null) =>
  ({ url: () => `${ORIGIN}${path}`, method: () => 'GET', failure: () => (failure ? { errorText: failure } : null) });
const response = (status, path) => ({ status: () => status, url: () => `${ORIGIN}${path}`, request: () => request(path) });
const violation = (directive) =>
  consoleMessage('error', `lvkw-guard securitypolicyviolation ${JSON.stringify({ directive, blocked: 'inline' })}`);

function guarded({ preview = false } = {}) {
  const page = new EventEmitter();
  return { page, guard: new PageGuard(page, { preview }) };
}

describe('page guard', () => {
  const cases = [
    { name: 'a script error', event: ['pageerror', new Error('boom')], fails: true },
    { name: 'a console error', event: ['console', consoleMessage('error', 'boom')], fails: true },
    { name: 'a console warning', event: ['console', consoleMessage('warning', 'careful')], fails: false },
    { name: 'a policy violation', event: ['console', violation('script-src-elem')], fails: true },
    { name: 'a missing script', event: ['console', consoleMessage('error', 'Failed to load resource: 404', '/js/x.js')], fails: true },
    { name: 'a missing image', event: ['console', consoleMessage('error', 'Failed to load resource: 404', '/img/a.png')], fails: true },
    { name: 'a missing font', event: ['response', response(404, '/fonts/a.woff2')], fails: true },
    { name: 'a missing style sheet', event: ['response', response(404, '/css/x.css')], fails: true },
    { name: 'a refused command', event: ['response', response(403, '/__bridge/invoke')], fails: true },
    { name: 'a redirect', event: ['response', response(302, '/')], fails: false },
    { name: 'a failed request', event: ['requestfailed', request('/__bridge/invoke', 'net::ERR_CONNECTION_RESET')], fails: true },
    { name: 'the event stream cut by navigation', event: ['requestfailed', request('/__bridge/stream', 'net::ERR_ABORTED')], fails: false },
    { name: 'the event stream failing otherwise', event: ['requestfailed', request('/__bridge/stream', 'net::ERR_EMPTY_RESPONSE')], fails: true },
    { name: 'the preview backend in the application', event: ['request', request('/js/mock.js')], fails: true },
    { name: 'its sample data in the application', event: ['request', request('/js/mockdata.js')], fails: true },
    { name: 'the preview backend in preview', preview: true, event: ['request', request('/js/mock.js')], fails: false },
    { name: 'an ordinary module', event: ['request', request('/js/mock.jsx')], fails: false },
  ];
  for (const { name, preview, event, fails } of cases) {
    it(`${fails ? 'fails on' : 'lets through'} ${name}`, () => {
      const { page, guard } = guarded({ preview });
      page.emit(...event);
      if (fails) assert.throws(() => guard.check(), /the page went wrong/);
      else guard.check();
    });
  }

  it('records violations for the hostile check and keeps the console for artefacts', () => {
    const { page, guard } = guarded();
    page.emit('console', consoleMessage('log', 'hello'));
    page.emit('console', violation('connect-src'));
    assert.deepEqual(guard.violations(), [{ directive: 'connect-src', blocked: 'inline' }]);
    assert.match(guard.consoleText(), /\[log\] hello[\s\S]*\[error\] lvkw-guard/);
  });

  it('hands expected problems to the caller and fails on those after', async () => {
    const { page, guard } = guarded();
    const problems = await guard.expectProblems(async () => {
      page.emit('console', violation('connect-src'));
    });
    assert.equal(problems.length, 1);
    assert.match(problems[0], /connect-src/);
    guard.check();
    page.emit('pageerror', new Error('late'));
    assert.throws(() => guard.check(), /late/);
  });

  it('ignores requests cut while the page closes', () => {
    const { page, guard } = guarded();
    guard.closing();
    page.emit('requestfailed', request('/js/app.js', 'net::ERR_ABORTED'));
    guard.check();
  });
});
