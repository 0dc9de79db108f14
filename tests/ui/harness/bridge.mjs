// The test bridge as a child process: start it on a world's home, talk to its
// test endpoints, stop it and insist that it ended cleanly.
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { createInterface } from 'node:readline';
import { request } from 'node:http';

const run = promisify(execFile);

// What the sanitizers print when they find something; the exit code alone
// misses a report from a process that was told not to abort.
const SANITIZER_REPORT = /ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:|SUMMARY: \w+Sanitizer/;

const START_TIMEOUT_MS = 30_000;
const STOP_TIMEOUT_MS = 15_000;

// Bridges not stopped yet, for a file whose test timed out mid-flow.
const running = new Set();

function bridgeProgram() {
  const path = process.env.LVKW_TESTBRIDGE;
  if (!path) throw new Error('LVKW_TESTBRIDGE is not set: the path of the lvkw_testbridge program');
  return path;
}

function sanitizerEnv() {
  return {
    ASAN_OPTIONS: 'detect_leaks=1:abort_on_error=1',
    UBSAN_OPTIONS: 'print_stacktrace=1:halt_on_error=1',
    ...process.env,
    LVKW_TEST: '1',
  };
}

// Builds the world's home in `home` and returns when the bridge has exited.
async function prepareHome(world, home) {
  const program = bridgeProgram();
  try {
    await run(program, ['--world', world, '--home', home, '--prepare'],
      { env: sanitizerEnv(), maxBuffer: 16 << 20 });
  } catch (error) {
    throw new Error(`preparing world ${world} in ${home} failed (${error.code ?? error.signal}):\n${error.stderr ?? error.message}`);
  }
}

class Bridge {
  #child;
  #exit;
  #stderr;

  constructor(child, info, stderrChunks) {
    this.#child = child;
    this.#stderr = stderrChunks;
    this.port = info.port;
    this.token = info.token;
    this.home = info.home;
    this.origin = `http://127.0.0.1:${info.port}`;
    this.#exit = child.exitCode !== null || child.signalCode !== null
      ? Promise.resolve({ code: child.exitCode, signal: child.signalCode })
      : new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  }

  get pid() { return this.#child.pid; }
  stderr() { return Buffer.concat(this.#stderr).toString('utf8'); }

  // One test endpoint: POST with a JSON body, or GET without one. Answers the
  // parsed JSON body (or null for an empty one); a status >= 400 throws.
  // No kept-alive connection: the bridge waits for open ones when it stops.
  test(endpoint, body) {
    const payload = body === undefined ? undefined : JSON.stringify(body);
    return new Promise((resolve, reject) => {
      const req = request({
        host: '127.0.0.1',
        port: this.port,
        path: `/__test/${endpoint}`,
        method: payload === undefined ? 'GET' : 'POST',
        agent: false,
        headers: { 'X-Lvkw-Token': this.token, 'Content-Type': 'application/json' },
      }, (res) => {
        const chunks = [];
        res.on('data', (chunk) => chunks.push(chunk));
        res.on('end', () => {
          const text = Buffer.concat(chunks).toString('utf8');
          if (res.statusCode >= 400) reject(new Error(`/__test/${endpoint}: HTTP ${res.statusCode}: ${text}`));
          else resolve(text === '' ? null : JSON.parse(text));
        });
        res.on('error', reject);
      });
      req.on('error', reject);
      req.end(payload);
    });
  }

  // A command's envelope, dispatched as the page's would be.
  invoke(command, args = {}) { return this.test('invoke', { command, args }); }
  // The page's commands as the bridge received them.
  invocations() { return this.test('invocations'); }
  // What the host was asked to do, in order: [{call, args}], call one of
  // open_url, open_detached, reveal, folder_dialog, exit.
  calls() { return this.test('calls'); }
  // Every address the world's network was asked for.
  fetched() { return this.test('fetched'); }
  // The next folder dialog's answer: a path, or null for a cancelled dialog.
  nextFolder(path) { return this.test('next-folder', path === null ? { cancel: true } : { path }); }
  hold(command) { return this.test('hold', { command }); }
  // keep: its first `keep` invocations stay held, the later ones go on.
  release(command, keep = 0) { return this.test('release', keep ? { command, keep } : { command }); }
  // {command, error | text | value, always?}: the next (or every) answer.
  fail(spec) { return this.test('fail', spec); }
  answer(spec) { return this.test('answer', spec); }
  emit(name, payload) { return this.test('emit', { name, payload }); }
  // Each event of that name waits ms before it is sent (0: off).
  pace(event, ms) { return this.test('pace', { event, ms }); }
  // Holds that event once `skip` of them have passed, until releaseEvents.
  holdEvent(event, skip = 0) { return this.test('hold-event', { event, skip }); }
  releaseEvents() { return this.test('release-event', {}); }
  fetchDelay(match, ms) { return this.test('fetch-delay', { match, ms }); }
  // {address: entry}: replaces the fetcher's entries from now on.
  fetchEntries(entries) { return this.test('fetch', entries); }

  // Ends the bridge by closing its standard input, then by SIGTERM, then by
  // SIGKILL; answers {code, signal, stderr}. Never throws: see assertClean.
  async stop() {
    if (this.#child.exitCode === null && this.#child.signalCode === null) {
      this.#child.stdin.end();
      const timer = setTimeout(() => this.#child.kill('SIGTERM'), STOP_TIMEOUT_MS / 2);
      const hard = setTimeout(() => this.#child.kill('SIGKILL'), STOP_TIMEOUT_MS);
      await this.#exit;
      clearTimeout(timer);
      clearTimeout(hard);
    }
    const { code, signal } = await this.#exit;
    return { code, signal, stderr: this.stderr() };
  }

  // Stops the bridge and throws unless it exited with 0 and no sanitizer report.
  async stopClean() {
    const end = await this.stop();
    if (end.code !== 0 || SANITIZER_REPORT.test(end.stderr)) {
      throw new Error(`bridge on ${this.home} ended with ${end.code ?? end.signal}:\n${end.stderr}`);
    }
    return end;
  }
}

// Starts the bridge on a prepared home; resolves once it has printed where it
// listens.
async function startBridge({ world, home }) {
  const child = spawn(bridgeProgram(), ['--world', world, '--home', home, '--port', '0'],
    { env: sanitizerEnv(), stdio: ['pipe', 'pipe', 'pipe'] });
  const stderr = [];
  child.stderr.on('data', (chunk) => stderr.push(chunk));
  const lines = createInterface({ input: child.stdout });
  try {
    const first = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no address within the start time limit')), START_TIMEOUT_MS);
      lines.once('line', (line) => { clearTimeout(timer); resolve(line); });
      child.once('exit', (code, signal) => { clearTimeout(timer); reject(new Error(`exited with ${code ?? signal}`)); });
      child.once('error', (error) => { clearTimeout(timer); reject(error); });
    });
    const bridge = new Bridge(child, JSON.parse(first), stderr);
    running.add(bridge);
    child.once('exit', () => running.delete(bridge));
    // Its server may still be starting when the address is printed, and a
    // stop that comes before it runs is lost: one answered request first.
    await bridge.calls();
    return bridge;
  } catch (error) {
    child.kill('SIGKILL');
    throw new Error(`bridge on world ${world} did not start: ${error.message}\n${Buffer.concat(stderr).toString('utf8')}`);
  }
}

// Stops every bridge still running; their exits are not checked, since the
// test that started them has already failed.
async function stopAllBridges() {
  await Promise.all([...running].map((bridge) => bridge.stop()));
}

export { startBridge, prepareHome, stopAllBridges, SANITIZER_REPORT };
