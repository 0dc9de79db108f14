// The browser preview's backend: the same bridge contract as the window's,
// answered from sample data changed in memory. Only a plain browser loads
// it; the application always injects its own bridge.
import { SAMPLE } from "./mockdata.js";

const SETTINGS_KEY = "lvkw.mock.settings";
const WAIT_MIN_MS = 60;
const WAIT_MAX_MS = 150;

const copy = (value) => (value === undefined ? null : structuredClone(value));

// Rejections carry the same shape as the native side's failures.
function failure(code, message) {
  return { code, message };
}

const notFound = (what) => failure("not_found", `${what} not found`);

function text(args, key) {
  const value = args[key];
  if (typeof value !== "string") throw failure("other", `missing or invalid field \`${key}\``);
  return value;
}

function flag(args, key) {
  const value = args[key];
  if (value === undefined) return false;
  if (typeof value !== "boolean") throw failure("other", `invalid field \`${key}\`: expected a boolean`);
  return value;
}

function textList(args, key) {
  const value = args[key];
  if (value === undefined || value === null) return [];
  if (!Array.isArray(value) || value.some((item) => typeof item !== "string")) {
    throw failure("other", `invalid field \`${key}\`: expected a list of texts`);
  }
  return value;
}

const nowText = () => new Date().toISOString().replace(/\.\d+Z$/, "Z");

// Twelve hex digits from a text, for the ids the native side hashes.
function hash12(value) {
  let a = 0x811c9dc5;
  let b = 0x01000193;
  for (const ch of String(value)) {
    const c = ch.codePointAt(0);
    a = Math.imul(a ^ c, 0x01000193) >>> 0;
    b = Math.imul(b ^ c ^ (a >>> 7), 0x85ebca6b) >>> 0;
  }
  return (a.toString(16).padStart(8, "0") + b.toString(16).padStart(8, "0")).slice(0, 12);
}

// Dotted versions compare part by part, numbers as numbers.
function compareVersions(a, b) {
  const left = String(a).split(/[.\-+]/);
  const right = String(b).split(/[.\-+]/);
  for (let i = 0; i < Math.max(left.length, right.length); i += 1) {
    const x = left[i] ?? "0";
    const y = right[i] ?? "0";
    const nx = Number(x);
    const ny = Number(y);
    const order = Number.isFinite(nx) && Number.isFinite(ny) ? Math.sign(nx - ny) : x < y ? -1 : x > y ? 1 : 0;
    if (order !== 0) return order;
  }
  return 0;
}

// ---- settings kept by the browser -------------------------------------------

function readSettings(storage) {
  const defaults = copy(SAMPLE.SETTINGS);
  let stored = null;
  try {
    stored = JSON.parse(storage?.getItem(SETTINGS_KEY) ?? "null");
  } catch {
    // Unreadable storage or text: nothing was stored.
    stored = null;
  }
  if (!stored || typeof stored !== "object" || Array.isArray(stored)) return defaults;
  for (const key of Object.keys(defaults)) {
    if (typeof stored[key] === typeof defaults[key]) defaults[key] = stored[key];
  }
  return defaults;
}

function writeSettings(storage, settings) {
  try {
    storage?.setItem(SETTINGS_KEY, JSON.stringify(settings));
  } catch {
    // Not kept after the page closes; the preview goes on with its copy.
  }
}

function checkedSettings(value, current) {
  if (!value || typeof value !== "object" || Array.isArray(value)) throw failure("other", "invalid field `settings`");
  const next = { ...current };
  for (const key of Object.keys(current)) {
    if (value[key] === undefined) continue;
    if (typeof value[key] !== typeof current[key]) throw failure("other", `invalid settings: \`${key}\``);
    next[key] = value[key];
  }
  if (!Number.isInteger(next.keepBackups) || next.keepBackups < 0) throw failure("other", "invalid settings: `keepBackups`");
  return next;
}

// ---- rows and views ---------------------------------------------------------

const THEME_KINDS = Object.freeze(["theme", "project_template", "track_template"]);

function statusOf(entry, have) {
  if (!have) return "not_installed";
  if (have.owner) return "foreign";
  if (have.version === "?") return "unknown";
  const order = compareVersions(have.version, entry.online);
  if (order < 0) return "update_available";
  return order > 0 ? "newer_than_online" : "up_to_date";
}

function rowOf(entry, inst) {
  const have = inst.have[entry.id] ?? null;
  const status = statusOf(entry, have);
  return {
    id: entry.id,
    name: entry.name,
    kind: entry.kind,
    category: entry.category,
    group: entry.group,
    groupTitle: entry.groupTitle,
    description: entry.description,
    installed: have && !have.owner ? have.version : null,
    online: entry.online,
    status,
    pinned: inst.pins.includes(entry.id),
    essential: entry.essential,
    lumivester: entry.lumivester,
    owner: have?.owner ?? null,
    changelog: entry.changelog,
    time: entry.time,
    targets: [...entry.targets],
    sourceHost: entry.sourceHost,
    homepage: entry.homepage,
    requires: [...entry.requires],
    missingFiles: Boolean(have?.missingFiles) && status !== "foreign",
    thirdParty: entry.thirdParty,
  };
}

const isPresent = (row) => !["not_installed", "unsupported", "foreign"].includes(row.status);
const hasUpdate = (row) => row.status === "update_available" && !row.pinned;

function countsOf(rows) {
  return {
    upToDate: rows.filter((row) => row.status === "up_to_date" || row.status === "newer_than_online").length,
    updates: rows.filter(hasUpdate).length,
    notInstalled: rows.filter((row) => row.status === "not_installed").length,
    unknown: rows.filter((row) => row.status === "unknown").length,
    total: rows.length,
  };
}

// ---- the backend --------------------------------------------------------------

function defaultStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

const defaultWait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function makeMock({ wait = defaultWait, storage = defaultStorage(), random = Math.random } = {}) {
  const st = {
    catalog: copy(SAMPLE.CATALOG),
    extras: copy(SAMPLE.TOOLBAR_EXTRAS),
    installs: copy(SAMPLE.INSTALLS),
    sources: copy(SAMPLE.SOURCES),
    repos: copy(SAMPLE.REPOS),
    approved: copy(SAMPLE.APPROVED_HOSTS),
    profiles: copy(SAMPLE.PROFILES),
    notes: copy(SAMPLE.NOTES),
    settings: readSettings(storage),
    plans: new Map(),
    planCounter: 0,
    runCounter: 0,
    busy: false,
    cancel: false,
  };
  const sampleRepoNames = new Set(SAMPLE.REPOS.map((repo) => repo.name));
  const listeners = new Map();

  const delay = () => WAIT_MIN_MS + Math.floor(Math.min(Math.max(Number(random()) || 0, 0), 0.999999) * (WAIT_MAX_MS - WAIT_MIN_MS + 1));
  const pause = () => wait(delay());

  function emit(event, payload) {
    for (const callback of [...(listeners.get(event) ?? [])]) {
      try {
        callback(copy(payload));
      } catch (error) {
        console.error(`preview listener of "${event}" failed:`, error);
      }
    }
  }

  // ---- lookups ----------------------------------------------------------------

  // Packages of a switched-off or removed repository leave the catalog.
  function entries() {
    return st.catalog.filter((entry) => {
      if (!entry.repo || !sampleRepoNames.has(entry.repo)) return true;
      return st.repos.some((repo) => repo.name === entry.repo && repo.enabled);
    });
  }

  // The toolbar's packages can be planned, though no overview lists them.
  const entryById = (id) => [...entries(), ...st.extras].find((entry) => entry.id === id) ?? null;

  function findInstall(id) {
    const inst = st.installs.find((candidate) => candidate.view.id === id);
    if (!inst) throw notFound("installation");
    return inst;
  }

  const rowsOf = (inst) => entries().map((entry) => rowOf(entry, inst));

  function installView(inst) {
    const rows = rowsOf(inst);
    const reaper = rows.find((row) => row.id === "reaper");
    return {
      ...inst.view,
      reaperVersion: reaper && isPresent(reaper) ? reaper.installed : null,
      updates: rows.filter(hasUpdate).length,
    };
  }

  function overview(inst) {
    const rows = rowsOf(inst);
    const present = rows.filter(isPresent);
    const healthy = present.filter((row) => ["up_to_date", "newer_than_online"].includes(row.status) && !row.missingFiles);
    return {
      install: installView(inst),
      reaper: rows.find((row) => row.id === "reaper") ?? null,
      components: rows.filter((row) => row.id !== "reaper"),
      counts: countsOf(rows),
      health: present.length ? Math.round((100 * healthy.length) / present.length) : 100,
      sources: copy(st.sources),
    };
  }

  const hostAllowed = (host) => SAMPLE.APP_INFO.allowedHosts.includes(host) || st.approved.includes(host);

  function repoView(repo) {
    const source = st.sources.find((candidate) => candidate.id === repo.id || candidate.url === repo.url) ?? null;
    return {
      ...repo,
      removable: repo.origin === "user",
      approved: hostAllowed(repo.host),
      packages: st.catalog.filter((entry) => entry.repo === repo.name).length,
      ok: source ? source.ok : null,
      error: source ? source.error : null,
      fetchedAt: source ? source.fetchedAt : null,
    };
  }

  const repoViews = () => st.repos.map(repoView);

  // ---- journals -----------------------------------------------------------------

  // Only the newest journal that is not undone and changed something.
  function undoableId(inst) {
    return inst.journals.find((journal) => !journal.undone && journal.steps > 0)?.id ?? null;
  }

  function journalView(inst, journal) {
    return {
      canUndo: journal.id === undoableId(inst),
      complete: journal.complete,
      id: journal.id,
      installId: inst.view.id,
      steps: journal.steps,
      time: journal.time,
      title: journal.title,
      undone: journal.undone,
    };
  }

  // Text order is time order, as the native side's run ids.
  function newRunId() {
    st.runCounter += 1;
    const now = new Date();
    const stamp = now.toISOString().replace(/[-:]/g, "").replace("T", "-").slice(0, 15);
    const millis = String(now.getUTCMilliseconds()).padStart(3, "0");
    return `${stamp}-${millis}-0b5e-${String(st.runCounter).padStart(2, "0")}`;
  }

  // ---- plans --------------------------------------------------------------------

  function downloadUrl(entry) {
    if (entry.id === "reaper") return `https://www.reaper.fm/files/7.x/reaper${entry.online.replace(/\./g, "")}_linux_x86_64.tar.xz`;
    const file = entry.targets[0]?.split("/").pop() ?? entry.id;
    return `https://${entry.sourceHost}/releases/${entry.online}/${encodeURIComponent(file)}`;
  }

  const fileName = (url) => decodeURIComponent(url.slice(url.lastIndexOf("/") + 1));
  const packageName = (entry) => entry.id.slice(entry.id.lastIndexOf("/") + 1).replace(/^ext:/, "");

  const step = (op, label, extra = {}) => ({ bytes: null, detail: null, host: null, label, op, ...extra });

  function installSteps(entry, inst, dir) {
    const url = downloadUrl(entry);
    const host = new URL(url).host;
    const steps = [step("download", `Download ${fileName(url)}`, { bytes: entry.bytes, detail: url, host })];
    if (entry.id === "reaper") {
      steps.push(step("extract", "Extract reaper"));
      if (inst && inst.have.reaper) steps.push(step("backup_program_dir", "Back up REAPER program folder"));
      steps.push(step("run_reaper_installer", "Run REAPER installer", { detail: dir ?? inst?.view.programDir ?? null }));
    } else {
      for (const target of entry.targets) steps.push(step("place_file", `Install ${target}`, { detail: target }));
      if (entry.kind === "script") steps.push(step("kb_script_add", `Register action ${entry.targets[0]}`));
      if (entry.repo) steps.push(step("registry_upsert", `Register package ${packageName(entry)}`));
    }
    steps.push(step("state_record", `Record ${entry.id}`));
    return steps;
  }

  function removeSteps(entry) {
    const steps = entry.targets.map((target) => step("remove_file", `Remove ${target}`, { detail: target }));
    if (entry.kind === "script") steps.push(step("kb_script_remove", `Unregister action ${entry.targets[0]}`));
    if (entry.repo) steps.push(step("registry_remove", `Unregister package ${packageName(entry)}`));
    steps.push(step("state_remove", `Forget ${entry.id}`));
    return steps;
  }

  // Each part of a plan is one component's steps and the change they make;
  // the change takes effect once its last step has run.
  function partFor(entry, action, inst) {
    if (action === "remove") return { steps: removeSteps(entry), change: { kind: "component", id: entry.id, after: null } };
    return {
      steps: installSteps(entry, inst),
      change: { kind: "component", id: entry.id, after: { version: entry.online } },
    };
  }

  function makePlan({ installId, title, parts, warnings, components, blocked = null, newInstall = null }) {
    st.planCounter += 1;
    const steps = [];
    const changes = [];
    for (const part of parts) {
      steps.push(...part.steps);
      if (part.change) changes.push({ ...part.change, lastStep: steps.length - 1 });
    }
    const hosts = [...new Set(steps.map((s) => s.host).filter(Boolean))].sort();
    const plan = {
      blocked,
      components,
      downloadBytes: steps.reduce((sum, s) => sum + (Number(s.bytes) || 0), 0),
      hosts,
      id: `p${st.planCounter}`,
      installId,
      steps,
      title,
      unapprovedHosts: hosts.filter((host) => !hostAllowed(host)),
      warnings,
    };
    st.plans.set(plan.id, { plan, changes, newInstall });
    return plan;
  }

  function planView(id) {
    const stored = st.plans.get(id);
    if (!stored) throw notFound("plan");
    stored.plan.unapprovedHosts = stored.plan.hosts.filter((host) => !hostAllowed(host));
    return stored.plan;
  }

  function blockedReason(inst) {
    if (inst.view.missing) return "The installation folder is missing.";
    if (inst.view.running) return "REAPER is running from this installation. Close it first.";
    return null;
  }

  const VERBS = Object.freeze({ install: "Install", update: "Update", remove: "Remove", reinstall: "Reinstall", repair: "Repair" });

  function titleOf(verb, names) {
    return names.length === 1 ? `${verb} ${names[0]}` : `${verb} ${names.length} components`;
  }

  const warning = (kind, componentId, message) => ({ componentId, kind, message });

  // The components a change of `ids` takes along: whole products, and what
  // they require unless the user skips it.
  function withRequired(ids, inst, skipRequires, warnings) {
    const out = [];
    const add = (entry) => {
      if (!out.includes(entry)) out.push(entry);
    };
    for (const id of ids) {
      const entry = entryById(id);
      for (const member of entry.group ? entries().filter((e) => e.group === entry.group) : [entry]) {
        if (member === entry || !inst.have[member.id]) add(member);
      }
    }
    for (const entry of [...out]) {
      for (const need of entry.requires) {
        const required = entryById(need);
        if (!required || inst.have[need] || out.includes(required)) continue;
        if (skipRequires.includes(need)) {
          warnings.push(warning("requires_skipped", need, `${required.name} is skipped, although ${entry.name} requires it.`));
        } else {
          add(required);
          warnings.push(warning("added_dependency", need, `${required.name} is added: ${entry.name} requires it.`));
        }
      }
    }
    return out;
  }

  function checkIds(ids) {
    for (const id of ids) if (!entryById(id)) throw notFound(`component ${id}`);
  }

  // False, with its warning, for a component whose file another package
  // owns and that the user has not chosen to take over.
  function keepsForeign(inst, id, replaceForeign, warnings) {
    const entry = entryById(id);
    const row = rowOf(entry, inst);
    if (row.status !== "foreign" || replaceForeign.includes(id)) return true;
    const file = entry.targets[0] ?? entry.name;
    warnings.push(warning("foreign_owner", id, `${file} belongs to ${row.owner}; it stays as it is unless you take it over.`));
    return false;
  }

  function planComponents(inst, action, chosen, { replaceForeign, warnings, title }) {
    const parts = [];
    const components = [];
    for (const entry of chosen) {
      const row = rowOf(entry, inst);
      if (action !== "remove" && !keepsForeign(inst, entry.id, replaceForeign, warnings)) continue;
      if (action === "remove" && !isPresent(row)) continue;
      if (action === "remove") {
        for (const other of entries()) {
          if (other.requires.includes(entry.id) && inst.have[other.id] && !chosen.includes(other)) {
            warnings.push(warning("dependent_installed", entry.id, `${other.name} requires ${entry.name} and stays installed.`));
          }
        }
      }
      if (entry.id === "reaper" && action !== "remove" && inst.view.kind === "standard") {
        warnings.push(warning("not_reversible", "reaper", "The REAPER installer cannot be undone; a copy of the program folder is kept."));
      }
      parts.push(partFor(entry, action, inst));
      components.push(entry.id);
    }
    return makePlan({
      installId: inst.view.id,
      title,
      parts,
      warnings,
      components,
      blocked: blockedReason(inst),
    });
  }

  function planAction(args) {
    const inst = findInstall(text(args, "installId"));
    const action = text(args, "action");
    if (!Object.hasOwn(VERBS, action)) throw failure("other", `unknown action: ${action}`);
    const ids = textList(args, "ids");
    checkIds(ids);
    if (action === "remove" && ids.includes("reaper")) throw failure("unsupported", "REAPER itself is not removed by the manager");
    const warnings = [];
    const replaceForeign = textList(args, "replaceForeign");
    // A file left to its owner takes nothing along.
    const kept = action === "remove" ? ids : ids.filter((id) => keepsForeign(inst, id, replaceForeign, warnings));
    const chosen = ["install", "update", "reinstall"].includes(action)
      ? withRequired(kept, inst, textList(args, "skipRequires"), warnings)
      : kept.map(entryById);
    return planComponents(inst, action, chosen, {
      replaceForeign,
      warnings,
      title: titleOf(VERBS[action], ids.map((id) => entryById(id).name)),
    });
  }

  function planUpdateAll(args) {
    const inst = findInstall(text(args, "installId"));
    const includeUnknown = flag(args, "includeUnknown");
    const warnings = [];
    const chosen = [];
    for (const entry of entries()) {
      const row = rowOf(entry, inst);
      if (row.status === "update_available" && row.pinned) {
        warnings.push(warning("pinned_skipped", entry.id, `${entry.name} is pinned at ${row.installed} and is not updated.`));
      } else if (row.status === "update_available") {
        chosen.push(entry);
      } else if (row.status === "unknown" && includeUnknown) {
        chosen.push(entry);
      } else if (row.status === "unknown") {
        warnings.push(warning("unknown_version", entry.id, `${entry.name} has no recorded version and is left out.`));
      }
    }
    return planComponents(inst, "update", chosen, { replaceForeign: textList(args, "replaceForeign"), warnings, title: "Update all" });
  }

  function profileIds(profile) {
    const ids = [];
    for (const id of profile.components) {
      // The wildcard: the maker's components but its themes, which only the theme switch brings.
      if (id === "lv:*") ids.push(...entries().filter((e) => e.lumivester && e.kind !== "theme").map((e) => e.id));
      else if (entryById(id)) ids.push(id);
    }
    if (profile.theme) ids.push(...entries().filter((e) => e.lumivester && e.kind === "theme").map((e) => e.id));
    return [...new Set(ids)];
  }

  function planProfile(args) {
    const inst = findInstall(text(args, "installId"));
    const profileId = text(args, "profileId");
    const profile = st.profiles.find((p) => p.id === profileId);
    if (!profile) throw notFound("profile");
    const warnings = [];
    const wanted = profileIds(profile).filter((id) => !inst.have[id] || rowOf(entryById(id), inst).status === "update_available");
    const chosen = withRequired(wanted, inst, textList(args, "skipRequires"), warnings);
    return planComponents(inst, "install", chosen, {
      replaceForeign: textList(args, "replaceForeign"),
      warnings,
      title: `Profile: ${profile.name}`,
    });
  }

  function newInstallPlan(args) {
    const kind = text(args, "kind");
    if (kind !== "standard" && kind !== "portable") throw failure("other", `unknown installation kind: ${kind}`);
    const dir = args.dir === undefined || args.dir === null ? null : text(args, "dir");
    if (kind === "portable" && !dir?.trim()) throw failure("other", "a portable installation needs a folder");
    const ids = textList(args, "components").filter((id) => id !== "reaper");
    checkIds(ids);
    const theme = flag(args, "theme");
    const themeIds = theme ? entries().filter((e) => e.lumivester && THEME_KINDS.includes(e.kind)).map((e) => e.id) : [];
    const id = kind === "standard" ? "standard" : `p-${hash12(dir)}`;
    if (st.installs.some((inst) => inst.view.id === id)) throw failure("other", `${kind === "standard" ? "the standard installation" : dir} is already managed`);
    const programDir = kind === "standard" ? "/home/studio/opt/REAPER" : dir;
    const view = {
      id,
      label: kind === "standard" ? "REAPER" : dir.replace(/\/+$/, "").split("/").pop() || "REAPER",
      kind,
      platform: SAMPLE.APP_INFO.platform,
      programDir,
      resourceDir: kind === "standard" ? "/home/studio/.config/REAPER" : dir,
      missing: false,
      running: false,
    };
    const blank = { view, have: {}, pins: [], reapackIds: [], journals: [], backups: [] };
    const warnings = [];
    const chosen = [entryById("reaper"), ...withRequired([...ids, ...themeIds], blank, [], warnings)];
    const parts = chosen.map((entry) => ({
      steps: entry.id === "reaper" ? installSteps(entry, null, programDir) : installSteps(entry, blank),
      change: { kind: "component", id: entry.id, after: { version: entry.online } },
    }));
    if (theme && flag(args, "workspace")) {
      parts.push({ steps: [step("ini_set", "Choose the theme", { detail: "reaper.ini [REAPER] lastthemefn5=Quiet Harbor.ReaperThemeZip" })] });
    }
    return makePlan({
      installId: id,
      title: `New ${kind} installation`,
      parts,
      warnings,
      components: chosen.map((entry) => entry.id),
      newInstall: blank,
    });
  }

  function planRepoToReapack(args) {
    const inst = findInstall(text(args, "installId"));
    const repoId = text(args, "repoId");
    const repo = st.repos.find((candidate) => candidate.id === repoId);
    if (!repo) throw notFound("repository");
    return makePlan({
      installId: inst.view.id,
      title: `Add ${repo.name} to ReaPack`,
      parts: [{ steps: [step("reapack_remote", `Add ReaPack repository ${repo.name}`)], change: { kind: "remote", id: repo.id } }],
      warnings: [],
      components: [],
      blocked: blockedReason(inst),
    });
  }

  // ---- runs -----------------------------------------------------------------------

  function claim() {
    if (st.busy) throw failure("unsupported", "another plan is already running");
    st.busy = true;
    st.cancel = false;
  }

  // Applies one change; gives what undoes it.
  function applyChange(inst, change) {
    if (change.kind === "remote") {
      const had = inst.reapackIds.includes(change.id);
      if (!had) inst.reapackIds.push(change.id);
      return { kind: "remote", id: change.id, before: had };
    }
    const before = inst.have[change.id] ?? null;
    if (change.after) inst.have[change.id] = { ...change.after };
    else delete inst.have[change.id];
    return { kind: "component", id: change.id, before };
  }

  function revertChange(inst, record) {
    if (record.kind === "remote") {
      if (!record.before) inst.reapackIds = inst.reapackIds.filter((id) => id !== record.id);
    } else if (record.before) inst.have[record.id] = { ...record.before };
    else delete inst.have[record.id];
  }

  const JOURNALLED = (s) => s.op !== "download" && s.op !== "extract";

  async function applyPlan(args) {
    const planId = text(args, "planId");
    const dryRun = flag(args, "dryRun");
    const stored = st.plans.get(planId);
    if (!stored) throw notFound("plan");
    const { plan, changes, newInstall } = stored;
    if (dryRun) {
      emit("apply_done", { error: null, journalId: null, ok: true, planId });
      return {
        canUndo: false,
        complete: true,
        id: `dry-${Math.floor(Date.now() / 1000)}`,
        installId: plan.installId,
        steps: plan.steps.length,
        time: nowText(),
        title: `Dry run: ${plan.title}`,
        undone: false,
      };
    }
    if (plan.blocked) throw failure("unsupported", plan.blocked);
    const unapproved = plan.hosts.filter((host) => !hostAllowed(host));
    if (unapproved.length) throw failure("host_not_allowed", `host not allowed: ${unapproved[0]}`);
    claim();
    st.plans.delete(planId);
    let inst = st.installs.find((candidate) => candidate.view.id === plan.installId) ?? null;
    if (!inst && newInstall) {
      inst = copy(newInstall);
      st.installs.push(inst);
    }
    const journal = { id: newRunId(), time: nowText(), title: plan.title, steps: 0, complete: false, undone: false, changes: [] };
    const count = plan.steps.length;
    let cancelled = false;
    try {
      for (let index = 0; index < count; index += 1) {
        if (st.cancel) {
          cancelled = true;
          break;
        }
        const label = plan.steps[index].label;
        emit("progress", { bytesDone: null, count, index, label, log: label, percent: Math.floor((index * 100) / count), planId });
        await pause();
        if (JOURNALLED(plan.steps[index])) journal.steps += 1;
        for (const change of changes) if (change.lastStep === index) journal.changes.push(applyChange(inst, change));
      }
      if (!cancelled) emit("progress", { bytesDone: null, count, index: count, label: "Done", log: "Done", percent: 100, planId });
    } finally {
      st.busy = false;
      st.cancel = false;
    }
    journal.complete = !cancelled;
    inst.journals.unshift(journal);
    if (cancelled) {
      const error = failure("cancelled", "cancelled: stopped by the user");
      emit("apply_done", { error, journalId: journal.id, ok: false, planId });
      throw error;
    }
    emit("apply_done", { error: null, journalId: journal.id, ok: true, planId });
    return journalView(inst, journal);
  }

  async function undoJournal(args) {
    const inst = findInstall(text(args, "installId"));
    const journalId = text(args, "journalId");
    const journal = inst.journals.find((candidate) => candidate.id === journalId);
    if (!journal) throw notFound("journal");
    if (journal.undone) throw failure("other", "journal already undone");
    if (undoableId(inst) !== journalId) throw failure("unsupported", "only the most recent change can be undone");
    claim();
    try {
      for (const record of [...journal.changes].reverse()) revertChange(inst, record);
      journal.undone = true;
    } finally {
      st.busy = false;
    }
    return { reverted: journal.steps, skipped: [] };
  }

  // ---- backups ----------------------------------------------------------------------

  function backupDir() {
    const chosen = st.settings.backupDir.trim();
    return chosen || SAMPLE.BACKUP_DIR;
  }

  function backupName(created, label, kind, taken) {
    const slug = label.replace(/[^A-Za-z0-9]+/g, "-").replace(/^-+|-+$/g, "").slice(0, 40) || "REAPER";
    const stamp = created.replace(/Z+$/, "").replace("T", "_").replace(/:/g, "-");
    const base = `${stamp}_${slug}${kind === "pre_restore" ? "_before-restore" : ""}`;
    let name = `${base}.zip`;
    for (let n = 2; taken.includes(name); n += 1) name = `${base}-${n}.zip`;
    return name;
  }

  async function runBackup(inst, phase, files, bytes) {
    const chunks = 4;
    for (let i = 0; i <= chunks; i += 1) {
      if (i > 0 && st.cancel) throw failure("cancelled", `cancelled: ${phase} stopped by the user`);
      const done = Math.round((files * i) / chunks);
      emit("backup_progress", {
        bytesDone: phase === "backup" ? Math.round((bytes * i) / chunks) : 0,
        bytesTotal: phase === "backup" ? bytes : 0,
        done,
        installId: inst.view.id,
        phase,
        total: files,
      });
      if (i < chunks) await pause();
    }
  }

  function addBackup(inst, kind, files, bytes) {
    const created = nowText();
    const info = {
      id: backupName(created, inst.view.label, kind, inst.backups.map((b) => b.id)),
      created,
      size: Math.round(bytes * 0.37),
      kind,
      label: inst.view.label,
      files,
      bytes,
      skipped: 0,
      verified: true,
    };
    inst.backups.unshift(info);
    return info;
  }

  async function createBackup(args) {
    const inst = findInstall(text(args, "installId"));
    claim();
    try {
      const files = 1320 + inst.journals.length;
      const bytes = 132_000_000;
      await runBackup(inst, "backup", files, bytes);
      return addBackup(inst, "manual", files, bytes);
    } finally {
      st.busy = false;
      st.cancel = false;
    }
  }

  async function restoreBackup(args) {
    const inst = findInstall(text(args, "installId"));
    const backupId = text(args, "backupId");
    const backup = inst.backups.find((b) => b.id === backupId);
    if (!backup) throw notFound("backup");
    if (!backup.verified && !flag(args, "trustUnverified")) {
      throw failure("unsupported", "this archive was not made by this manager on this computer; confirm that you trust it to restore it");
    }
    claim();
    try {
      const safety = addBackup(inst, "pre_restore", 1320, 132_000_000);
      await runBackup(inst, "restore", backup.files, backup.bytes);
      return { restored: backup.files, failed: [], safety };
    } finally {
      st.busy = false;
      st.cancel = false;
    }
  }

  function deleteBackup(args) {
    const inst = findInstall(text(args, "installId"));
    const backupId = text(args, "backupId");
    if (!inst.backups.some((b) => b.id === backupId)) throw notFound("backup");
    inst.backups = inst.backups.filter((b) => b.id !== backupId);
    return null;
  }

  function listBackups(args) {
    const inst = findInstall(text(args, "installId"));
    return {
      dir: backupDir(),
      isDefault: st.settings.backupDir.trim() === "",
      items: inst.backups,
      totalBytes: inst.backups.reduce((sum, b) => sum + b.size, 0),
    };
  }

  // ---- installations, repositories, packages ------------------------------------------

  function addInstall(args) {
    const dir = text(args, "dir").trim();
    if (!dir) throw failure("other", "the folder must not be empty");
    if (st.installs.some((inst) => inst.view.programDir === dir || inst.view.resourceDir === dir)) {
      throw failure("other", `${dir} is already managed`);
    }
    const label = typeof args.label === "string" && args.label.trim() ? args.label.trim() : dir.replace(/\/+$/, "").split("/").pop() || "REAPER";
    const inst = {
      view: { id: `p-${hash12(dir)}`, label, kind: "portable", platform: SAMPLE.APP_INFO.platform, programDir: dir, resourceDir: dir, missing: false, running: false },
      have: { reaper: { version: entryById("reaper")?.online ?? "7.42" } },
      pins: [],
      reapackIds: [],
      journals: [],
      backups: [],
    };
    st.installs.push(inst);
    return installView(inst);
  }

  function renameInstall(args) {
    const inst = findInstall(text(args, "id"));
    const label = text(args, "label").trim();
    if (!label) throw failure("other", "the label must not be empty");
    inst.view.label = label;
    return installView(inst);
  }

  function relocateInstall(args) {
    const inst = findInstall(text(args, "id"));
    const dir = text(args, "dir").trim();
    if (!dir) throw failure("other", "the folder must not be empty");
    inst.view.programDir = dir;
    if (inst.view.kind === "portable") inst.view.resourceDir = dir;
    inst.view.missing = false;
    return installView(inst);
  }

  function addRepo(args) {
    const url = text(args, "url").trim();
    let parsed;
    try {
      parsed = new URL(url);
    } catch {
      parsed = null;
    }
    if (!parsed || !["http:", "https:"].includes(parsed.protocol) || !parsed.host) {
      throw failure("other", `not a repository address: ${url}`);
    }
    if (st.repos.some((repo) => repo.url === url)) throw failure("other", "this repository is already in the list");
    const host = parsed.host.toLowerCase();
    if (!hostAllowed(host)) {
      if (!flag(args, "approveHost")) throw failure("host_not_allowed", `host not allowed: ${host}`);
      st.approved.push(host);
    }
    const name = typeof args.name === "string" && args.name.trim() ? args.name.trim() : host;
    const id = `repo-${hash12(url)}`;
    st.repos.push({ id, name, url, host, enabled: true, origin: "user" });
    st.sources.push({ id, name, url, fetchedAt: nowText(), ok: true, error: null, fromCache: false });
    return repoViews();
  }

  function findRepo(args) {
    const id = text(args, "id");
    const repo = st.repos.find((candidate) => candidate.id === id);
    if (!repo) throw notFound("repository");
    return repo;
  }

  function removeRepo(args) {
    const repo = findRepo(args);
    if (repo.origin !== "user") throw failure("unsupported", "only repositories you added can be removed");
    st.repos = st.repos.filter((candidate) => candidate !== repo);
    st.sources = st.sources.filter((source) => source.id !== repo.id);
    return repoViews();
  }

  function setRepoEnabled(args) {
    const repo = findRepo(args);
    repo.enabled = flag(args, "enabled");
    return repoViews();
  }

  function browsePackages(args) {
    const inst = findInstall(text(args, "installId"));
    const query = args.query && typeof args.query === "object" ? args.query : {};
    const words = String(query.text ?? "").toLowerCase().split(/\s+/).filter(Boolean);
    const limit = Number(query.limit) > 0 ? Math.min(Number(query.limit), 300) : 100;
    const offset = Math.max(0, Number(query.offset) || 0);
    const found = entries()
      .filter((entry) => entry.repo)
      .map((entry) => ({ entry, row: rowOf(entry, inst) }))
      .filter(({ entry }) => {
        const hay = `${entry.name} ${entry.description ?? ""} ${entry.category ?? ""}`.toLowerCase();
        return words.every((word) => hay.includes(word));
      })
      .sort((a, b) => (a.entry.name < b.entry.name ? -1 : a.entry.name > b.entry.name ? 1 : 0));
    const facet = (key) => {
      const counts = new Map();
      for (const item of found) counts.set(key(item), (counts.get(key(item)) ?? 0) + 1);
      return [...counts].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)).map(([k, count]) => ({ key: k, count }));
    };
    const statusKeeps = {
      updates: (row) => hasUpdate(row),
      installed: (row) => row.installed !== null,
      not_installed: (row) => row.status === "not_installed",
    };
    const filtered = found.filter(
      ({ entry, row }) =>
        (!query.repo || entry.repo === query.repo) &&
        (!query.kind || entry.kind === query.kind) &&
        (!Object.hasOwn(statusKeeps, query.status ?? "") || statusKeeps[query.status](row)),
    );
    return {
      total: filtered.length,
      rows: filtered.slice(offset, offset + limit).map(({ entry, row }) => ({
        id: entry.id,
        name: entry.name,
        repo: entry.repo,
        category: entry.category,
        kind: entry.kind,
        description: entry.description,
        online: entry.online,
        installed: row.installed,
        status: row.status,
        homepage: entry.homepage,
        pinned: row.pinned,
        lumivester: entry.lumivester,
      })),
      repos: facet(({ entry }) => entry.repo),
      kinds: facet(({ entry }) => entry.kind),
      installed: found.filter(({ row }) => row.installed !== null).length,
      updates: found.filter(({ row }) => hasUpdate(row)).length,
    };
  }

  function refreshSources(args) {
    const force = flag(args, "force");
    const at = nowText();
    for (const source of st.sources) {
      if (source.ok || force) {
        source.fetchedAt = at;
        source.fromCache = false;
      }
    }
    emit("sources_updated", st.sources);
    return st.sources;
  }

  // ---- profiles, notes, settings ------------------------------------------------------

  function saveProfile(args) {
    const profile = args.profile;
    if (!profile || typeof profile !== "object" || typeof profile.name !== "string" || !Array.isArray(profile.components)) {
      throw failure("other", "invalid field `profile`");
    }
    if (!profile.name.trim()) throw failure("other", "a profile needs a name");
    const id = typeof profile.id === "string" && profile.id ? profile.id : hash12(`${profile.name}-${st.profiles.length}-${Date.now()}`);
    if (st.profiles.some((p) => p.id === id && p.builtin)) throw failure("unsupported", `profile is built in: ${id}`);
    const saved = {
      id,
      name: profile.name.trim(),
      builtin: false,
      components: profile.components.filter((c) => typeof c === "string"),
      theme: profile.theme === true,
    };
    const at = st.profiles.findIndex((p) => p.id === id);
    if (at >= 0) st.profiles[at] = saved;
    else st.profiles.push(saved);
    return st.profiles;
  }

  function deleteProfile(args) {
    const id = text(args, "id");
    const profile = st.profiles.find((p) => p.id === id);
    if (!profile) throw notFound("profile");
    if (profile.builtin) throw failure("unsupported", `profile is built in: ${id}`);
    st.profiles = st.profiles.filter((p) => p !== profile);
    return st.profiles;
  }

  function setNote(args) {
    const key = text(args, "key");
    const note = text(args, "note");
    const rating = args.rating;
    if (!Number.isInteger(rating) || rating < 0 || rating > 255) throw failure("other", "invalid field `rating`");
    if (note === "" && rating === 0) delete st.notes[key];
    else st.notes[key] = { note, rating };
    return st.notes;
  }

  function setPinned(args) {
    const inst = findInstall(text(args, "installId"));
    const id = text(args, "id");
    const pinned = flag(args, "pinned");
    inst.pins = inst.pins.filter((pin) => pin !== id);
    if (pinned) inst.pins.push(id);
    return null;
  }

  const HANDLERS = Object.freeze({
    app_info: () => SAMPLE.APP_INFO,
    list_installs: () => st.installs.map(installView),
    add_install: addInstall,
    rename_install: renameInstall,
    remove_install: (args) => {
      const inst = findInstall(text(args, "id"));
      st.installs = st.installs.filter((candidate) => candidate !== inst);
      return null;
    },
    overview: (args) => overview(findInstall(text(args, "installId"))),
    refresh_sources: refreshSources,
    plan_action: planAction,
    plan_update_all: planUpdateAll,
    plan_profile: planProfile,
    new_install_plan: newInstallPlan,
    apply_plan: applyPlan,
    cancel_apply: () => {
      if (st.busy) st.cancel = true;
      return null;
    },
    list_journals: (args) => {
      const inst = findInstall(text(args, "installId"));
      return inst.journals.map((journal) => journalView(inst, journal));
    },
    undo_journal: undoJournal,
    set_pinned: setPinned,
    get_settings: () => st.settings,
    set_settings: (args) => {
      st.settings = checkedSettings(args.settings, st.settings);
      writeSettings(storage, st.settings);
      return st.settings;
    },
    list_profiles: () => st.profiles,
    list_notes: () => st.notes,
    set_note: setNote,
    save_profile: saveProfile,
    delete_profile: deleteProfile,
    open_path: (args) => (text(args, "path"), null),
    pick_folder: () => SAMPLE.PICKED_FOLDER,
    catalog: () => [...entries(), ...st.extras].map((entry) => rowOf(entry, { have: {}, pins: [] })),
    relocate_install: relocateInstall,
    open_url: (args) => (text(args, "url"), null),
    launch_reaper: (args) => (findInstall(text(args, "installId")), null),
    app_update_check: () => ({
      current: SAMPLE.APP_INFO.version,
      latest: SAMPLE.APP_INFO.version,
      available: false,
      kind: SAMPLE.APP_INFO.installKind,
      kindLabel: SAMPLE.APP_INFO.installKindLabel,
      portable: SAMPLE.APP_INFO.portable,
      strategy: "replaceFile",
      pending: false,
    }),
    app_update_install: () => ({ restart: false }),
    list_repos: repoViews,
    add_repo: addRepo,
    set_repo_enabled: setRepoEnabled,
    remove_repo: removeRepo,
    browse_packages: browsePackages,
    approve_plan_hosts: (args) => {
      const plan = planView(text(args, "planId"));
      for (const host of plan.unapprovedHosts) if (!st.approved.includes(host)) st.approved.push(host);
      return planView(plan.id);
    },
    reapack_repo_ids: (args) => {
      const inst = findInstall(text(args, "installId"));
      return { available: Boolean(inst.have["ext:reapack"]), ids: inst.reapackIds };
    },
    plan_repo_to_reapack: planRepoToReapack,
    list_backups: listBackups,
    create_backup: createBackup,
    restore_backup: restoreBackup,
    delete_backup: deleteBackup,
  });

  async function answer(handler, args) {
    try {
      return copy(await handler(args && typeof args === "object" ? args : {}));
    } catch (error) {
      if (error && typeof error === "object" && typeof error.code === "string" && typeof error.message === "string") throw error;
      throw failure("other", String(error?.message ?? error));
    }
  }

  async function invoke(command, args) {
    const handler = typeof command === "string" && Object.hasOwn(HANDLERS, command) ? HANDLERS[command] : null;
    if (!handler) {
      await pause();
      throw failure("unsupported", `unknown command: ${String(command)}`);
    }
    // A run starts at once, as the window's does.
    if (command === "apply_plan") return answer(handler, args);
    // A cancel takes effect at once; only its answer takes a while.
    if (command === "cancel_apply") {
      const result = answer(handler, args);
      await pause();
      return result;
    }
    await pause();
    return answer(handler, args);
  }

  async function listen(event, callback) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = (payload) => callback(payload);
    listeners.get(event).add(entry);
    return () => listeners.get(event)?.delete(entry);
  }

  return Object.freeze({ mock: true, invoke, listen });
}

const backend = makeMock();

export { backend, makeMock, SETTINGS_KEY };
