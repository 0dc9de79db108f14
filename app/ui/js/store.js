// The client state: what the page has loaded from the native side, the route,
// the running plan, the log and per-page interface state. Views read `S`
// and learn what changed through topics.
import { api } from "./api.js";

const CUR_KEY = "lvkw.cur";
const LOG_CAP = 600;

// The interface state `S.ui` may hold, by the page that owns it, each key
// with its default. Pages share only what is declared for that.
const UI_STATE = Object.freeze({
  // The frame: the preview backend answers; the inline confirmation of a
  // row ({id, kind, page}; rows, tables, theme); the journal whose undo is
  // asked (the dashboard asks it on Activity).
  shell: { mock: false, confirm: null, undoAsk: null },
  // The row in the detail panel (tables, theme; cleared on another
  // installation) and whether the panel is open; null until the first
  // table decides it by the window's width.
  detail: { detail: null, detailOpen: null },
  // Each table page's search, filter, sort and selection, by page; the
  // tables make each with its defaults.
  tables: { tables: null },
  // The repositories page's state; that page makes it with its defaults.
  repos: { repos: null },
  settings: {
    setDraft: null,
    instEdit: null,
    instEditText: null,
    instDel: null,
    updBusy: "",
    updErr: null,
    lic: null,
  },
  profiles: { profEdit: null, profDel: null },
});

function uiDefaults(declared) {
  const defaults = {};
  for (const [owner, keys] of Object.entries(declared)) {
    for (const [key, value] of Object.entries(keys)) {
      if (Object.hasOwn(defaults, key)) throw new Error(`interface state "${key}" of ${owner} is declared twice`);
      defaults[key] = value;
    }
  }
  return Object.freeze(defaults);
}

// Starts empty; a declared key reads as its default until it is set, and
// setting a key nobody declared throws.
function uiState(declared) {
  const defaults = uiDefaults(declared);
  const check = (key) => {
    if (typeof key === "string" && !Object.hasOwn(defaults, key)) throw new Error(`undeclared interface state "${key}"`);
  };
  return new Proxy(
    {},
    {
      get: (held, key) => (Object.hasOwn(held, key) || !Object.hasOwn(defaults, key) ? held[key] : defaults[key]),
      set: (held, key, value) => {
        check(key);
        held[key] = value;
        return true;
      },
      defineProperty: (held, key, descriptor) => {
        check(key);
        return Reflect.defineProperty(held, key, descriptor);
      },
    },
  );
}

const S = {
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
  ui: uiState(UI_STATE),
};

// Topics: "data", "install", "log", "progress", "run-start", "run-end",
// "sources", "ui".
const subscribers = [];

function onChange(fn) {
  subscribers.push(fn);
  return () => {
    const at = subscribers.indexOf(fn);
    if (at >= 0) subscribers.splice(at, 1);
  };
}

function changed(what) {
  // A copy, so that a subscriber may unsubscribe while being called.
  for (const fn of subscribers.slice()) {
    try {
      fn(what);
    } catch (failure) {
      console.error(`subscriber failed on "${what}":`, failure);
    }
  }
}

function curInstall() {
  return S.installs.find((inst) => inst.id === S.cur) ?? null;
}

function allRows() {
  if (!S.ov) return [];
  return S.ov.reaper ? [S.ov.reaper, ...S.ov.components] : [...S.ov.components];
}

function rowById(id) {
  return allRows().find((row) => row.id === id) ?? null;
}

// Local storage can be missing or refuse access (a private mode of the web
// view); the choice of installation then lasts only until the page closes.
function storedCur() {
  try {
    return globalThis.localStorage?.getItem(CUR_KEY) ?? null;
  } catch {
    return null;
  }
}

function storeCur(id) {
  try {
    globalThis.localStorage?.setItem(CUR_KEY, id);
  } catch {
    // Not kept across restarts; nothing else depends on it.
  }
}

function chooseCurrent(installs) {
  if (installs.some((inst) => inst.id === S.cur)) return S.cur;
  const stored = storedCur();
  const pick =
    installs.find((inst) => inst.id === stored && !inst.missing) ??
    installs.find((inst) => !inst.missing) ??
    installs[0];
  return pick ? pick.id : null;
}

// Only the newest listing writes: one that started earlier may answer later
// with what was true before.
let installsTicket = 0;

async function loadInstalls() {
  const ticket = ++installsTicket;
  const installs = await api.listInstalls();
  if (ticket !== installsTicket) return;
  S.installs = installs;
  // The automatic choice is never stored: only the user's choice survives.
  S.cur = chooseCurrent(S.installs);
}

// Answers arrive in any order. Only the newest load may write, and only
// while its installation is still current, so that a quick switch never
// leaves another installation's overview behind the selected one.
let loadTicket = 0;

async function loadCurrent() {
  const ticket = ++loadTicket;
  const id = S.cur;
  if (id === null) {
    S.ov = null;
    S.journals = [];
    return;
  }
  const stale = () => ticket !== loadTicket || S.cur !== id;
  let ov;
  let journals;
  try {
    [ov, journals] = await Promise.all([api.overview(id), api.listJournals(id)]);
  } catch (failure) {
    if (stale()) return;
    // Another installation's overview must not stand in for this one.
    if (S.ov && S.ov.install?.id !== id) {
      S.ov = null;
      S.journals = [];
    }
    throw failure;
  }
  if (stale()) return;
  S.ov = ov;
  S.journals = journals;
  if (Array.isArray(ov?.sources)) S.sources = ov.sources;
  const fresh = ov?.install;
  if (fresh) S.installs = S.installs.map((inst) => (inst.id === fresh.id ? fresh : inst));
}

async function refreshAll() {
  await loadInstalls();
  await loadCurrent();
  changed("data");
}

async function selectInstall(id) {
  if (id === S.cur) return;
  S.cur = id;
  storeCur(id);
  S.ui.detail = null;
  try {
    await loadCurrent();
  } finally {
    // The selection changed even when its load failed.
    changed("install");
  }
}

function addLog(kind, msg) {
  S.log.push({ t: new Date(), kind, msg });
  if (S.log.length > LOG_CAP) S.log.splice(0, S.log.length - LOG_CAP);
  changed("log");
}

export {
  S,
  UI_STATE,
  uiState,
  onChange,
  changed,
  curInstall,
  allRows,
  rowById,
  loadInstalls,
  loadCurrent,
  refreshAll,
  selectInstall,
  addLog,
};
