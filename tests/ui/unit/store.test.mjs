// The client state: choosing the current installation, loading it, the log
// and the change topics.
import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";

// The window's bridge, faked: each case sets what the commands answer.
const sent = [];
let handlers = {};
globalThis.__LVKW_BRIDGE__ = {
  async invoke(command, args) {
    sent.push({ command, args });
    const handler = handlers[command];
    if (!handler) throw { code: "unsupported", message: `no answer for ${command}` };
    return handler(args);
  },
  async listen() {
    return () => {};
  },
};

// Local storage, faked; `throws` makes every access fail as in a private mode.
const storage = {
  items: new Map(),
  writes: [],
  throws: false,
  getItem(key) {
    if (this.throws) throw new Error("storage refused");
    return this.items.has(key) ? this.items.get(key) : null;
  },
  setItem(key, value) {
    if (this.throws) throw new Error("storage refused");
    this.writes.push([key, value]);
    this.items.set(key, String(value));
  },
};
globalThis.localStorage = storage;

const store = await import("../../../app/ui/js/store.js");
const { S, onChange, changed, curInstall, allRows, rowById, loadInstalls, loadCurrent, refreshAll, selectInstall, addLog } =
  store;

const inst = (id, extra = {}) => ({ id, label: id, missing: false, running: false, updates: 0, ...extra });
const overviewOf = (id, extra = {}) => ({
  install: inst(id, { label: `${id} (fresh)` }),
  reaper: { id: "reaper", status: "up_to_date" },
  components: [{ id: `${id}-ext`, status: "update_available" }],
  counts: {},
  health: 100,
  sources: [{ id: `src-${id}` }],
  ...extra,
});

// Topics seen by a subscriber during a case.
let topics = [];
onChange((what) => topics.push(what));

beforeEach(() => {
  Object.assign(S, { installs: [], cur: null, ov: null, journals: [], sources: [], ui: {} });
  sent.length = 0;
  topics = [];
  storage.items.clear();
  storage.writes.length = 0;
  storage.throws = false;
  handlers = {
    overview: ({ installId }) => overviewOf(installId),
    list_journals: ({ installId }) => [{ id: `j-${installId}` }],
  };
});

test("loadInstalls chooses the current installation and never stores the choice", async () => {
  const a = inst("a");
  const b = inst("b");
  const c = inst("c");
  const am = inst("a", { missing: true });
  const bm = inst("b", { missing: true });
  const cases = [
    { name: "a listed current id stays", list: [a, b], cur: "b", stored: "a", want: "b" },
    { name: "a listed current id stays even when missing", list: [am, b], cur: "a", stored: null, want: "a" },
    { name: "a stored id that is not missing", list: [a, b], cur: null, stored: "b", want: "b" },
    { name: "an unlisted current id is replaced", list: [a, b], cur: "gone", stored: "b", want: "b" },
    { name: "a stored missing id gives the first not missing", list: [am, bm, c], cur: null, stored: "b", want: "c" },
    { name: "an unknown stored id gives the first not missing", list: [am, b, c], cur: null, stored: "zz", want: "b" },
    { name: "all missing gives the first", list: [am, bm], cur: null, stored: "b", want: "a" },
    { name: "an empty list gives null", list: [], cur: "a", stored: "a", want: null },
    { name: "throwing storage counts as nothing stored", list: [a, b], cur: null, stored: "b", throws: true, want: "a" },
  ];
  for (const { name, list, cur, stored, throws = false, want } of cases) {
    handlers.list_installs = () => list;
    S.cur = cur;
    storage.items.clear();
    if (stored !== null) storage.items.set("lvkw.cur", stored);
    storage.throws = throws;
    await loadInstalls();
    assert.equal(S.cur, want, name);
    assert.deepEqual(S.installs, list, name);
  }
  assert.deepEqual(storage.writes, [], "an automatic choice never writes lvkw.cur");

  // Without any local storage the choice still works.
  const saved = globalThis.localStorage;
  delete globalThis.localStorage;
  try {
    handlers.list_installs = () => [am, b];
    S.cur = null;
    await loadInstalls();
    assert.equal(S.cur, "b");
  } finally {
    globalThis.localStorage = saved;
  }
});

test("a listing that answers after a newer one writes nothing", async () => {
  const older = [inst("a")];
  const newer = [inst("a", { reaperVersion: "7.42" }), inst("b")];
  let answerOlder;
  const answers = [() => new Promise((resolve) => (answerOlder = () => resolve(older))), () => newer];
  handlers.list_installs = () => answers.shift()();
  const first = loadInstalls();
  await loadInstalls();
  answerOlder();
  await first;
  assert.deepEqual(S.installs, newer);
});

test("refreshAll loads the chosen installation and notifies data", async () => {
  handlers.list_installs = () => [inst("a", { missing: true }), inst("b")];
  await refreshAll();
  assert.equal(S.cur, "b");
  assert.deepEqual(
    sent.map((s) => [s.command, s.args]),
    [["list_installs", {}], ["overview", { installId: "b" }], ["list_journals", { installId: "b" }]],
  );
  assert.deepEqual(S.ov, overviewOf("b"));
  assert.deepEqual(S.journals, [{ id: "j-b" }]);
  assert.deepEqual(S.sources, [{ id: "src-b" }]);
  // The overview's own view of the installation replaces the listed one.
  assert.equal(curInstall().label, "b (fresh)");
  assert.equal(S.installs[0].label, "a");
  assert.deepEqual(allRows().map((r) => r.id), ["reaper", "b-ext"]);
  assert.equal(rowById("b-ext").status, "update_available");
  assert.equal(rowById("nope"), null);
  assert.deepEqual(topics, ["data"]);

  // No installation at all: nothing current, nothing loaded, still "data".
  handlers.list_installs = () => [];
  topics = [];
  sent.length = 0;
  await refreshAll();
  assert.deepEqual([S.cur, S.ov, S.journals, curInstall(), allRows()], [null, null, [], null, []]);
  assert.deepEqual(sent.map((s) => s.command), ["list_installs"]);
  assert.deepEqual(topics, ["data"]);
});

test("selectInstall stores the user's choice, clears the detail row and loads", async () => {
  S.installs = [inst("a"), inst("b")];
  S.cur = "a";
  S.ui.detail = "a-ext";

  await selectInstall("a");
  assert.deepEqual(sent, [], "selecting the current installation loads nothing");
  assert.deepEqual(topics, []);
  assert.equal(S.ui.detail, "a-ext");

  await selectInstall("b");
  assert.equal(S.cur, "b");
  assert.deepEqual(storage.writes, [["lvkw.cur", "b"]]);
  assert.equal(S.ui.detail, null);
  assert.equal(S.ov.install.id, "b");
  assert.deepEqual(topics, ["install"]);

  // A storage that refuses writes does not stop the selection.
  storage.throws = true;
  await selectInstall("a");
  assert.equal(S.cur, "a");
  assert.equal(S.ov.install.id, "a");
});

test("a failure of the current load reaches the caller normalised and keeps the state", async () => {
  S.installs = [inst("a")];
  S.cur = "a";
  S.ov = overviewOf("a");
  handlers.overview = () => {
    throw '{"code":"offline","message":"network: offline mode is on"}';
  };
  await assert.rejects(loadCurrent(), { code: "offline", message: "network: offline mode is on" });
  assert.deepEqual(S.ov, overviewOf("a"));
  assert.deepEqual(topics, []);

  // Switching to an installation whose load fails leaves no overview of the
  // previous one behind, and the switch is still announced.
  S.installs.push(inst("b"));
  S.journals = [{ id: "j-a" }];
  await assert.rejects(selectInstall("b"), { code: "offline" });
  assert.deepEqual([S.cur, S.ov, S.journals], ["b", null, []]);
  assert.deepEqual(topics, ["install"]);
});

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

test("answers for an installation that is no longer current are dropped", async () => {
  for (const outcome of ["result", "failure"]) {
    S.installs = [inst("a"), inst("b"), inst("c")];
    S.cur = "c";
    const held = deferred();
    handlers.overview = ({ installId }) => (installId === "a" ? held.promise : overviewOf(installId));

    const older = selectInstall("a");
    const newer = selectInstall("b");
    await newer;
    assert.equal(S.ov.install.id, "b");
    if (outcome === "result") held.resolve(overviewOf("a", { sources: [{ id: "src-stale" }] }));
    else held.reject({ code: "other", message: "too late" });
    await older;
    assert.equal(S.cur, "b", outcome);
    assert.equal(S.ov.install.id, "b", outcome);
    assert.deepEqual(S.journals, [{ id: "j-b" }], outcome);
    assert.deepEqual(S.sources, [{ id: "src-b" }], outcome);
    assert.equal(curInstall().label, "b (fresh)", outcome);
    assert.equal(S.installs[0].label, "a", outcome);
  }

  // Two loads of the same installation: only the newer one writes.
  S.cur = "a";
  const first = deferred();
  const answers = [first.promise, overviewOf("a", { health: 7 })];
  handlers.overview = () => answers.shift();
  const slow = loadCurrent();
  await loadCurrent();
  first.resolve(overviewOf("a", { health: 1 }));
  await slow;
  assert.equal(S.ov.health, 7);
});

test("the log keeps the newest 600 entries", () => {
  S.log.length = 0;
  for (let i = 1; i <= 601; i++) addLog(i === 1 ? "head" : "run", `line ${i}`);
  assert.equal(S.log.length, 600);
  assert.equal(S.log[0].msg, "line 2");
  assert.equal(S.log.at(-1).msg, "line 601");
  assert.equal(S.log.at(-1).kind, "run");
  assert.ok(S.log.at(-1).t instanceof Date);
  assert.equal(topics.length, 601);
  assert.ok(topics.every((t) => t === "log"));
});

test("a throwing subscriber goes to the console and the next still runs", (t) => {
  const errors = t.mock.method(console, "error", () => {});
  const seen = [];
  const offThrowing = onChange(() => {
    throw new Error("broken view");
  });
  const offNext = onChange((what) => seen.push(what));
  changed("ui");
  changed("progress");
  assert.deepEqual(seen, ["ui", "progress"]);
  assert.equal(errors.mock.callCount(), 2);
  offThrowing();
  offNext();
  changed("sources");
  assert.deepEqual(seen, ["ui", "progress"]);
  assert.equal(errors.mock.callCount(), 2);
  assert.deepEqual(topics, ["ui", "progress", "sources"]);
});

test("initial state", () => {
  // A fresh module instance, untouched by the cases above.
  return import("../../../app/ui/js/store.js?fresh").then(({ S: fresh }) => {
    assert.deepEqual(fresh, {
      info: null,
      settings: null,
      installs: [],
      cur: null,
      ov: null,
      journals: [],
      profiles: [],
      notes: {},
      sources: [],
      route: { page: "dashboard", sub: null },
      run: null,
      log: [],
      ui: {},
    });
    assert.equal("update" in fresh, false);
  });
});

test("interface state: declared keys read as their defaults, undeclared keys are refused", () => {
  const { UI_STATE, uiState } = store;
  const ui = uiState(UI_STATE);
  assert.deepEqual(ui, {}, "nothing is set at first");
  assert.deepEqual([ui.detail, ui.detailOpen, ui.confirm, ui.mock, ui.updBusy, ui.repos], [null, null, null, false, "", null]);

  ui.detail = "a-ext";
  ui.tables ??= {};
  assert.deepEqual(ui, { detail: "a-ext", tables: {} });

  assert.throws(() => {
    ui.detial = "a-ext";
  }, /undeclared interface state "detial"/);
  assert.throws(() => Object.defineProperty(ui, "other", { value: 1 }), /undeclared interface state "other"/);
  assert.equal(Object.hasOwn(ui, "detial"), false);

  assert.throws(() => uiState({ tables: { detail: null }, theme: { detail: null } }), /"detail" of theme is declared twice/);
});
