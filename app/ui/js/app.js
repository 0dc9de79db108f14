// The frame of the page: start-up, routes, side bar, status bar, log and the
// keyboard. Pages draw themselves into `main`; this module decides which.
import { api } from "./api.js";
import { S, onChange, changed, curInstall, loadInstalls, loadCurrent, refreshAll, selectInstall, addLog } from "./store.js";
import { html, I, instLed, instMeta, plural } from "./util.js";
import {
  act,
  toast,
  errToast,
  openMenu,
  closeMenu,
  menuOpen,
  hideTip,
  applyMotion,
  initUi,
  readRoute,
  pageFor,
} from "./ui.js";
import { setFrame, renderStatus, renderLog, initRunEvents, planOpen, closePlan } from "./plan.js";
import { mountWizard, openWizard, closeWizard, wizardOpen, onStoreChange } from "./wizard.js";
import { initColumnResize } from "./colresize.js";
import { registerRowActions } from "./rows.js";
import * as dashboard from "./views/dashboard.js";
import * as table from "./views/table.js";
import * as repos from "./views/repos.js";
import * as settings from "./views/settings.js";
import * as backups from "./views/backups.js";
import * as misc from "./views/misc.js";

const APP_NAME = "LV-Kestrelwarden";
// Put in when the application is built; an unconfigured build keeps names
// under ".invalid", which open nothing real.
const MAKER_HOST = "@LVKW_MAKER_HOST@";
const MAKER_SITE = "https://@LVKW_MAKER_WWW_HOST@/";
const MAKER_DONATE = "https://@LVKW_MAKER_WWW_HOST@/donate";

const NAV = Object.freeze([
  { id: "dashboard", label: "Dashboard", icon: "dash", tip: "Overview of this installation: health, updates, sources" },
  { id: "extensions", label: "Extensions", icon: "ext", tip: "REAPER and the standard extensions" },
  { id: "lumivester", label: "Lumi Vester's Scripts", icon: "lv", tip: "Lumi Vester's plug-ins and scripts" },
  {
    id: "repos",
    label: "Repositories",
    icon: "repo",
    tip: "Browse and update scripts from every repository: yours, ReaPack's and Lumi Vester's",
  },
  { id: "theme", label: "Theme & Templates", icon: "theme", tip: "Color theme, project and track templates" },
  { id: "profiles", label: "Profiles", icon: "profile", tip: "Named selections that turn into a plan" },
  { id: "backups", label: "Backups", icon: "archive", tip: "Back up and restore this REAPER installation with one click" },
  { id: "activity", label: "Activity", icon: "activity", tip: "Journal of all changes, with Undo" },
]);
// The page object of each page: `render(main, route)`, an optional
// `after(main, route)` once the page is in place, and `register()` for its
// actions.
const ROUTES = Object.freeze({
  dashboard: dashboard.page,
  extensions: table.page,
  lumivester: table.page,
  repos: repos.page,
  theme: misc.themePage,
  profiles: misc.profilesPage,
  backups: backups.page,
  activity: misc.activityPage,
  settings: settings.page,
});
const PAGES = Object.freeze(Object.keys(ROUTES));
const TITLES = Object.freeze({ ...Object.fromEntries(NAV.map((item) => [item.id, item.label])), settings: "Settings" });

const NARROW_PX = 980;
const LOADING_HINT =
  "Still working — the first start downloads the package lists from the internet. " +
  "Check your connection, firewall or proxy; a slow source is skipped after 60 s.";

const el = {
  side: document.getElementById("side"),
  main: document.getElementById("main"),
  logpanel: document.getElementById("logpanel"),
  logBody: document.getElementById("logBody"),
  status: document.getElementById("status"),
  drawer: document.getElementById("drawer"),
  wizard: document.getElementById("wizard"),
};

const booting = () => document.body.classList.contains("booting");
// After a start failure the page keeps its failure block.
let startFailed = false;

// ---- loading screen -------------------------------------------------------

const loading = { step: "", started: 0, timer: null };

function drawLoading() {
  const text = document.getElementById("bootText");
  if (!text) return;
  const seconds = Math.round((Date.now() - loading.started) / 1000);
  let shown = loading.step;
  if (seconds >= 3) shown += ` (${seconds} s)`;
  if (seconds >= 15) shown += `\n${LOADING_HINT}`;
  text.textContent = shown;
}

function startLoading(step) {
  loading.step = step;
  loading.started = Date.now();
  drawLoading();
  loading.timer = setInterval(() => {
    if (!booting()) {
      clearInterval(loading.timer);
      return;
    }
    drawLoading();
  }, 1000);
}

function loadingStep(step) {
  loading.step = step;
  drawLoading();
}

// ---- pages ----------------------------------------------------------------

let lastKey = null;

function viewKey() {
  return `${S.route.page}/${S.route.sub ?? ""}/${S.cur ?? ""}`;
}

// Typing in a search field must survive the redraw its input causes.
function drawPage() {
  const main = el.main;
  const key = viewKey();
  const scroll = key === lastKey ? main.scrollTop : 0;
  const focused = main.contains(document.activeElement) && document.activeElement.id ? document.activeElement : null;
  const focus = focused && { id: focused.id, start: focused.selectionStart, end: focused.selectionEnd };
  const page = pageFor(ROUTES, S.route);
  page.render(main, S.route);
  page.after?.(main, S.route);
  lastKey = key;
  main.scrollTop = scroll;
  if (focus) {
    const again = document.getElementById(focus.id);
    if (again && main.contains(again)) {
      again.focus({ preventScroll: true });
      try {
        if (typeof focus.start === "number") again.setSelectionRange(focus.start, focus.end);
      } catch {
        // Not a text field: its focus is enough.
      }
    }
  }
  document.title = `${TITLES[S.route.page] ?? "Dashboard"} — ${APP_NAME}`;
}

// ---- side bar -------------------------------------------------------------

const TEMPLATE_KINDS = Object.freeze(["theme", "project_template", "track_template"]);
const isTemplate = (row) => TEMPLATE_KINDS.includes(row.kind);
const updateCount = (rows) => rows.filter((row) => row.status === "update_available" && !row.pinned).length;

function badgeCounts() {
  if (!S.ov) return {};
  const components = S.ov.components ?? [];
  const standard = components.filter((row) => !row.lumivester && !row.thirdParty && !isTemplate(row));
  return {
    dashboard: { n: curInstall()?.updates ?? 0, cls: "upd", text: "updates in this installation" },
    extensions: { n: updateCount([...(S.ov.reaper ? [S.ov.reaper] : []), ...standard]), cls: "upd", text: "updates" },
    repos: {
      n: updateCount(components.filter((row) => row.thirdParty && !isTemplate(row))),
      cls: "upd",
      text: "updates from other repositories",
    },
    lumivester: {
      n: updateCount(components.filter((row) => row.lumivester && !isTemplate(row))),
      cls: "upd",
      text: "updates",
    },
    theme: { n: updateCount(components.filter(isTemplate)), cls: "upd", text: "updates" },
    activity: {
      n: S.journals.filter((journal) => journal.canUndo && !journal.undone).length,
      cls: "none",
      text: "changes that can be undone",
    },
    profiles: { n: S.profiles.length, cls: "none", text: "profiles" },
    "settings/installations": {
      n: S.installs.filter((inst) => inst.missing).length,
      cls: "err",
      text: "missing installations",
    },
    "settings/sources": { n: S.sources.filter((source) => !source.ok).length, cls: "upd", text: "sources with problems" },
  };
}

function badge(count) {
  if (!count || !count.n) return "";
  return html`<span class="badge ${count.cls}" data-tip="${count.n} ${count.text}">${count.n}</span>`;
}

function installEntry(inst) {
  const kind = inst.kind === "portable" ? "portable" : "standard";
  const folder = inst.programDir ?? inst.resourceDir;
  const launchable = inst.programDir && !inst.missing;
  return html`<div class="inst${inst.id === S.cur ? " cur" : ""}">
<button type="button" class="inst-main" data-act="inst-select" data-id="${inst.id}" data-tip="${inst.label} — ${kind}, ${folder}"${inst.id === S.cur ? html` aria-current="true"` : ""}>
<span class="led ${instLed(inst)}"></span><span class="inst-text"><span class="inst-label">${inst.label}</span><span class="inst-meta">${instMeta(inst)}</span></span><span class="tag">${inst.kind === "portable" ? "PORT" : "STD"}</span></button>
${launchable ? html`<button type="button" class="icon-btn inst-launch" data-act="inst-launch" data-id="${inst.id}" data-tip="Start REAPER from ${inst.label}" aria-label="Start REAPER">${I.play}</button>` : ""}
</div>`;
}

function navItem({ id, label, icon, tip }, current, count) {
  return html`<a class="nav-item${current ? " cur" : ""}" href="#/${id}" data-act="go" data-to="${id}" data-tip="${tip}"${current ? html` aria-current="page"` : ""}>${I[icon]}<span class="nav-label">${label}</span>${badge(count)}</a>`;
}

function drawSide() {
  const counts = badgeCounts();
  const cur = curInstall();
  const { page, sub } = S.route;
  const settingsSub = sub ?? "general";
  const version = S.info?.version ?? "";
  const update = S.update?.available ? S.update.latest : null;
  el.side.innerHTML = String(html`<div class="brand">
<img class="wordmark" src="img/wordmark.png" alt="LV-KESTRELWARDEN">
<span class="ver mono" data-tip="App version">v${version}</span>
<button type="button" class="icon-btn side-collapse" data-act="side-toggle" data-tip="Collapse the side bar" aria-label="Collapse the side bar">${I.collapse}</button>
<button type="button" class="icon-btn side-expand" data-act="side-toggle" data-tip="Expand the side bar" aria-label="Expand the side bar">${I.menu}</button>
</div>
${update ? html`<a class="upd-bar" href="#/settings/about" data-act="go" data-to="settings/about" data-tip="A new version of LV-Kestrelwarden is available. Open Settings, About">Update ${update} available</a>` : ""}
<div class="side-insts">
<div class="side-head">Installations <span class="side-count mono">${S.installs.length}</span></div>
<div class="inst-list">${S.installs.map(installEntry)}</div>
<button type="button" class="inst-rail" data-act="side-toggle" data-tip="${cur?.label ?? "No installation"}" aria-label="Installations"><span class="led ${cur ? instLed(cur) : "none"}"></span></button>
<button type="button" class="side-add" data-act="inst-add" data-tip="Set up a new installation or add an existing REAPER folder">${I.plus}<span class="nav-label">Add installation</span></button>
</div>
<nav class="side-nav" aria-label="Pages">
${NAV.map((item) => navItem(item, page === item.id, counts[item.id]))}
<div class="side-head nav-group">Settings</div>
${settings.SETTINGS_PAGES.map((sp) =>
  navItem(
    { id: `settings/${sp.id}`, label: sp.label, icon: sp.icon, tip: `Settings → ${sp.label}` },
    page === "settings" && settingsSub === sp.id,
    counts[`settings/${sp.id}`],
  ),
)}
</nav>
<div class="side-foot">
<button type="button" class="side-link" data-act="wiz-open" data-tip="Open the setup assistant">${I.setup}<span class="nav-label">Setup assistant</span></button>
<div class="maker-links"><a href="#" data-act="open-url" data-url="${MAKER_SITE}" data-tip="Opens ${MAKER_HOST} in your browser">${MAKER_HOST}</a>
<a href="#" data-act="open-url" data-url="${MAKER_DONATE}" data-tip="Support the free LV tools">Donate</a></div>
</div>`);
}

function drawFrame() {
  drawSide();
  drawPage();
  renderStatus();
}

// ---- routing --------------------------------------------------------------

function closeSide() {
  document.body.classList.remove("side-open");
}

function route() {
  const target = readRoute(location.hash, PAGES);
  if (target.setup) {
    openWizard();
    return;
  }
  const pageChanged = target.page !== S.route.page;
  S.route = { page: target.page, sub: target.sub };
  if (S.ui.confirm && S.ui.confirm.page !== target.page) S.ui.confirm = null;
  if (pageChanged) {
    if (target.page !== "activity") S.ui.undoAsk = null;
    lastKey = null;
  }
  closeSide();
  drawFrame();
  if (pageChanged) el.main.scrollTop = 0;
}

function onTopic(topic) {
  onStoreChange(topic);
  if (booting() || startFailed) return;
  switch (topic) {
    case "log":
      renderLog();
      renderStatus();
      break;
    case "progress":
      renderStatus();
      break;
    case "run-start":
      renderStatus();
      if (S.route.page === "dashboard") dashboard.onRun(el.main);
      break;
    case "sources":
      renderStatus();
      if (S.route.page === "dashboard" || S.route.page === "settings") drawPage();
      drawSide();
      break;
    default:
      drawFrame();
  }
}

// ---- shell actions --------------------------------------------------------

async function addFolder() {
  try {
    const dir = await api.pickFolder("Choose a REAPER folder");
    if (!dir) return;
    const inst = await api.addInstall(dir);
    await refreshAll();
    await selectInstall(inst.id);
    toast(`Added ${inst.label}.`);
  } catch (e) {
    errToast(e);
  }
}

function registerActions() {
  act("go", (target) => {
    const to = `#/${target.dataset.to ?? ""}`;
    if (location.hash === to) route();
    else location.hash = to;
  });
  act("inst-select", (target) => {
    closeSide();
    selectInstall(target.dataset.id).catch(errToast);
  });
  act("inst-launch", async (target) => {
    target.disabled = true;
    try {
      await api.launchReaper(target.dataset.id);
      toast("REAPER is starting…");
    } catch (e) {
      errToast(e);
    } finally {
      target.disabled = false;
    }
  });
  act("inst-add", (target) => {
    openMenu(target, [
      { label: "New installation…", icon: I.plus, hint: "assistant", run: () => openWizard() },
      { label: "Add existing REAPER folder…", icon: I.folder, run: addFolder },
    ]);
  });
  act("side-toggle", () => {
    document.body.classList.toggle("side-open");
    hideTip();
  });
  act("scrim", () => {
    if (planOpen()) closePlan();
    closeSide();
  });
  act("log-toggle", () => {
    el.logpanel.classList.toggle("open");
    renderStatus();
    renderLog();
  });
  act("log-clear", () => {
    S.log.length = 0;
    renderLog();
    renderStatus();
  });
  act("open-url", (target) => {
    api.openUrl(target.dataset.url ?? "").catch(errToast);
  });
  act("wiz-open", () => openWizard());
  registerRowActions();
  // Two routes may share a page; each page registers once.
  for (const page of new Set(Object.values(ROUTES))) page.register();
}

// ---- keyboard -------------------------------------------------------------

function escapeOne() {
  if (menuOpen()) closeMenu();
  else if (planOpen()) closePlan();
  else if (wizardOpen()) closeWizard();
  else if (document.body.classList.contains("side-open")) closeSide();
  else if (S.ui.confirm) {
    S.ui.confirm = null;
    changed("ui");
  } else return false;
  return true;
}

function typingIn(target) {
  if (!(target instanceof Element)) return false;
  if (target.tagName === "INPUT") return !["checkbox", "radio"].includes(target.type);
  return target.tagName === "TEXTAREA" || target.tagName === "SELECT" || target.isContentEditable;
}

function onKey(event) {
  if (event.key === "Escape" && escapeOne()) {
    event.preventDefault();
    return;
  }
  if (typingIn(event.target) || planOpen() || wizardOpen() || menuOpen()) return;
  if (event.key === "/" && !event.ctrlKey && !event.metaKey && !event.altKey) {
    const search = el.main.querySelector('input[type="search"]');
    if (search) {
      event.preventDefault();
      search.focus();
      search.select();
    }
    return;
  }
  const page = S.route.page;
  if ((page !== "extensions" && page !== "lumivester") || event.ctrlKey || event.metaKey || event.altKey) return;
  const onControl = event.target instanceof Element && event.target.closest("button, a");
  if ((event.key === " " || event.key === "Enter") && onControl) return;
  if (table.onKey(event)) event.preventDefault();
}

// ---- start ----------------------------------------------------------------

function showStartFailure(error) {
  startFailed = true;
  document.body.classList.remove("booting");
  const block = document.createElement("div");
  block.className = "boot-fail";
  block.innerHTML = String(html`${I.block}<div class="boot-fail-title">The app could not start.</div>`);
  const message = document.createElement("pre");
  message.className = "boot-fail-msg mono";
  message.textContent = error && typeof error === "object" && "message" in error ? String(error.message) : String(error);
  block.append(message);
  el.main.replaceChildren(block);
}

async function boot() {
  initUi();
  initColumnResize();
  setFrame(el);
  mountWizard(el.wizard);
  registerActions();
  onChange(onTopic);
  startLoading("Starting…");
  try {
    const bridge = await api.init();
    S.ui.mock = bridge.mock === true;
    await api.on("boot_progress", (text) => loadingStep(String(text))).catch(() => null);
    const [info, saved, profiles, notes] = await Promise.all([
      api.appInfo(),
      api.getSettings(),
      api.listProfiles(),
      api.listNotes().catch(() => ({})),
    ]);
    S.info = info;
    S.settings = saved;
    S.profiles = profiles;
    S.notes = notes;
    applyMotion();
    await Promise.all([initRunEvents(), backups.initBackups()]);
    loadingStep("Reading installations…");
    await loadInstalls();
    const n = S.installs.length;
    loadingStep(`Found ${n} installation${n === 1 ? "" : "s"}. Loading package lists…`);
    await loadCurrent();
    // The first listing came before any catalog was built, so it knew no
    // REAPER version and no updates; the current overview has built one now.
    // The current entry came fresh with the overview: only the others need
    // the second listing, and it comes before the first draw, so that the
    // first screen is drawn once and right.
    let relisted = null;
    if (S.installs.length > 1) relisted = await loadInstalls().catch((e) => e);
    const start = readRoute(location.hash, PAGES);
    S.route = start.setup ? { page: "dashboard", sub: null } : { page: start.page, sub: start.sub };
    document.body.classList.remove("booting");
    drawFrame();
    renderLog();
    addLog("sub", `${APP_NAME} ${info.version} · ${S.ui.mock ? "browser preview (mock data)" : "core connected"}`);
    if (relisted) addLog("warn", `Installations: ${relisted.message}`);
    if (S.installs.length === 0 || start.setup) openWizard();
  } catch (error) {
    showStartFailure(error);
    return;
  }
  window.addEventListener("hashchange", route);
  document.addEventListener("keydown", onKey);
  window.addEventListener("resize", () => {
    if (window.innerWidth > NARROW_PX) closeSide();
  });
  if (S.settings.checkOnStart && !S.settings.offline) {
    api
      .refreshSources(false)
      .then(() => refreshAll())
      .catch((e) => addLog("warn", `Source check: ${e.message}`));
  }
  if (S.settings.updateMode !== "off" && !S.settings.offline) settings.checkAppUpdate(false);
}

boot();
