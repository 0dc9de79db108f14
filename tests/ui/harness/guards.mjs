// What fails a test on its own, whatever the test checks: script errors,
// console errors, policy violations, failed or refused requests, and the
// preview backend loading inside the application.

// Requests under these prefixes, and the console's "Failed to load resource"
// errors for them, would not fail a test. Every image and font is served, so
// none is exempt: a missing one fails the flow like any other file.
const EXEMPT_PREFIXES = Object.freeze([]);

// Chromium asks for a site icon on its own; the window's engine does not.
const BROWSER_OWN_REQUESTS = Object.freeze(['/favicon.ico']);

const PREVIEW_MODULES = Object.freeze(['/js/mock.js', '/js/mockdata.js']);

// The policy violation event reaches the test through the console, marked.
const VIOLATION_MARK = 'lvkw-guard securitypolicyviolation ';
const GUARD_SCRIPT = `document.addEventListener('securitypolicyviolation', (e) => {
  console.error(${JSON.stringify(VIOLATION_MARK)} + JSON.stringify({
    directive: e.violatedDirective, blocked: e.blockedURI, sample: e.sample }));
}, true);`;

const EVENT_STREAM = '/__bridge/stream';

function pathOf(url) {
  try {
    return new URL(url).pathname;
  } catch {
    return '';
  }
}

function exempt(url) {
  const path = pathOf(url);
  return BROWSER_OWN_REQUESTS.includes(path) || EXEMPT_PREFIXES.some((prefix) => path.startsWith(prefix));
}

class PageGuard {
  #problems = [];
  #console = [];
  #violations = [];
  #expecting = null;
  #closing = false;
  #page;

  constructor(page, { preview }) {
    this.#page = page;
    page.on('pageerror', (error) => this.#problem('pageerror', error.stack ?? String(error)));
    page.on('console', (message) => {
      const text = message.text();
      const where = message.location()?.url ?? '';
      this.#console.push(`[${message.type()}] ${text}${where ? ` (${where})` : ''}`);
      if (text.startsWith(VIOLATION_MARK)) {
        const violation = JSON.parse(text.slice(VIOLATION_MARK.length));
        this.#violations.push(violation);
        this.#problem('securitypolicyviolation', JSON.stringify(violation));
        return;
      }
      if (message.type() !== 'error') return;
      if (text.startsWith('Failed to load resource') && exempt(where)) return;
      this.#problem('console error', where ? `${text} (${where})` : text);
    });
    page.on('request', (request) => {
      if (!preview && PREVIEW_MODULES.includes(pathOf(request.url()))) {
        this.#problem('preview module requested', request.url());
      }
    });
    page.on('requestfailed', (request) => {
      const failure = request.failure()?.errorText ?? '';
      // The event stream is cut whenever the page goes away.
      if (this.#closing || (pathOf(request.url()) === EVENT_STREAM && failure === 'net::ERR_ABORTED')) return;
      if (exempt(request.url())) return;
      this.#problem('request failed', `${request.method()} ${request.url()}: ${failure}`);
    });
    page.on('response', (response) => {
      if (response.status() >= 400 && !exempt(response.url())) {
        this.#problem('HTTP error', `${response.status()} ${response.request().method()} ${response.url()}`);
      }
    });
  }

  #problem(kind, detail) {
    (this.#expecting ?? this.#problems).push(`${kind}: ${detail}`);
  }

  // Runs `action`, during which problems are collected for the caller instead
  // of failing the test; answers them. For checks that the page refuses
  // something (a policy violation is then the expected outcome).
  async expectProblems(action) {
    const outer = this.#expecting;
    this.#expecting = [];
    try {
      await action();
      await this.#settle();
      return this.#expecting;
    } finally {
      this.#expecting = outer;
    }
  }

  // Violation events are fired from a queued task: one more task of the page,
  // on a message port that a faked clock leaves alone, lets them arrive.
  async #settle() {
    if (typeof this.#page.evaluate !== 'function') return;
    await this.#page.evaluate(() => new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve();
      channel.port2.postMessage(null);
    }));
  }

  closing() { this.#closing = true; }
  consoleText() { return this.#console.join('\n'); }
  violations() { return [...this.#violations]; }

  // Throws with every problem seen so far.
  check() {
    if (this.#problems.length) {
      throw new Error(`the page went wrong:\n  ${this.#problems.join('\n  ')}`);
    }
  }
}

// Hostile texts from the native side must stay text: nothing they carry may
// become an element or a policy violation.
async function checkNoInjection(page, guard) {
  const { injected, pwned } = await page.evaluate(() => ({
    injected: document.querySelector('.pwn, img[src="x"]')?.outerHTML ?? null,
    pwned: '__pwned' in window,
  }));
  if (injected !== null || pwned) throw new Error(`markup from data reached the page: ${injected ?? 'window.__pwned set'}`);
  if (guard.violations().length) throw new Error(`policy violations: ${JSON.stringify(guard.violations())}`);
}

export { PageGuard, GUARD_SCRIPT, EXEMPT_PREFIXES, checkNoInjection };
