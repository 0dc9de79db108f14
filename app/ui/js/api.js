// The one module that talks to the native side. Every command becomes an
// async function with camelCase arguments; every failure reaches the caller
// as {code, message}.

const CODES = Object.freeze([
  "reaper_running",
  "offline",
  "checksum",
  "host_not_allowed",
  "registry",
  "unsupported",
  "not_found",
  "cancelled",
  "other",
]);

function valueText(value) {
  try {
    return String(value);
  } catch {
    // An object without a prototype has no way to become text.
    return Object.prototype.toString.call(value);
  }
}

// Command failures arrive as error objects, as the shell's own plain texts
// (unknown command, bad arguments) or, from a web view, as a text holding
// the JSON of an error object. They all leave here in one shape.
function normError(failure) {
  if (failure !== null && typeof failure === "object" && typeof failure.message === "string") {
    return { code: CODES.includes(failure.code) ? failure.code : "other", message: failure.message };
  }
  if (typeof failure === "string") {
    let parsed = null;
    try {
      parsed = JSON.parse(failure);
    } catch {
      parsed = null;
    }
    if (parsed !== null && typeof parsed === "object" && typeof parsed.message === "string" && parsed.message !== "") {
      return normError(parsed);
    }
    return { code: "other", message: failure };
  }
  return { code: "other", message: valueText(failure) };
}

let bridge = null;
let making = null;

function wrapNative(native) {
  return Object.freeze({
    mock: false,
    invoke: (command, args) => native.invoke(command, args ?? {}),
    listen: (event, callback) => native.listen(event, callback),
  });
}

async function makeBridge() {
  const native = globalThis.__LVKW_BRIDGE__;
  if (native && typeof native.invoke === "function") return wrapNative(native);
  // Only a plain browser gets here: the window always injects its bridge,
  // so the preview backend is never fetched inside the application.
  const { backend } = await import("./mock.js");
  return backend;
}

// Later and concurrent calls share the first one's object.
function init() {
  if (bridge) return Promise.resolve(bridge);
  if (!making) {
    making = makeBridge().then(
      (made) => {
        bridge = made;
        return made;
      },
      (failure) => {
        making = null;
        throw normError(failure);
      },
    );
  }
  return making;
}

function isMock() {
  return bridge !== null && bridge.mock === true;
}

async function on(event, callback) {
  try {
    const b = await init();
    return await b.listen(event, callback);
  } catch (failure) {
    throw normError(failure);
  }
}

async function call(command, args) {
  try {
    const b = await init();
    return await b.invoke(command, args ?? {});
  } catch (failure) {
    throw normError(failure);
  }
}

const bool = (value) => Boolean(value);
// Arrays and sets become arrays; a text goes as it is, for the native side
// to refuse, rather than split into letters.
const list = (value) => {
  if (value === null || value === undefined) return [];
  return typeof value === "string" ? value : Array.from(value);
};
const selection = (sel) => ({ replaceForeign: list(sel?.replaceForeign), skipRequires: list(sel?.skipRequires) });

function addInstall(dir, label) {
  const args = { dir };
  if (typeof label === "string" && label !== "") args.label = label;
  return call("add_install", args);
}

function addRepo(url, name, approveHost) {
  return call("add_repo", {
    url,
    name: typeof name === "string" && name !== "" ? name : null,
    approveHost: bool(approveHost),
  });
}

const api = Object.freeze({
  init,
  isMock,
  on,
  appInfo: () => call("app_info"),
  listRepos: () => call("list_repos"),
  addRepo,
  setRepoEnabled: (id, enabled) => call("set_repo_enabled", { id, enabled: bool(enabled) }),
  removeRepo: (id) => call("remove_repo", { id }),
  browsePackages: (installId, query) => call("browse_packages", { installId, query }),
  approvePlanHosts: (planId) => call("approve_plan_hosts", { planId }),
  reapackRepoIds: (installId) => call("reapack_repo_ids", { installId }),
  planRepoToReapack: (installId, repoId) => call("plan_repo_to_reapack", { installId, repoId }),
  appUpdateCheck: () => call("app_update_check"),
  appUpdateInstall: () => call("app_update_install"),
  listInstalls: () => call("list_installs"),
  addInstall,
  renameInstall: (id, label) => call("rename_install", { id, label }),
  removeInstall: (id) => call("remove_install", { id }),
  newInstallPlan: (kind, dir, components, theme, workspace) =>
    call("new_install_plan", { kind, dir: dir ?? null, components, theme: bool(theme), workspace: bool(workspace) }),
  overview: (installId) => call("overview", { installId }),
  refreshSources: (force) => call("refresh_sources", { force: bool(force) }),
  planAction: (installId, action, ids, sel) => call("plan_action", { installId, action, ids, ...selection(sel) }),
  planUpdateAll: (installId, includeUnknown, sel) =>
    call("plan_update_all", { installId, includeUnknown: bool(includeUnknown), ...selection(sel) }),
  applyPlan: (planId, dryRun) => call("apply_plan", { planId, dryRun: bool(dryRun) }),
  cancelApply: () => call("cancel_apply"),
  listJournals: (installId) => call("list_journals", { installId }),
  undoJournal: (installId, journalId) => call("undo_journal", { installId, journalId }),
  listBackups: (installId) => call("list_backups", { installId }),
  createBackup: (installId) => call("create_backup", { installId }),
  restoreBackup: (installId, backupId, trustUnverified) =>
    call("restore_backup", { installId, backupId, trustUnverified: bool(trustUnverified) }),
  deleteBackup: (installId, backupId) => call("delete_backup", { installId, backupId }),
  setPinned: (installId, id, pinned) => call("set_pinned", { installId, id, pinned: bool(pinned) }),
  getSettings: () => call("get_settings"),
  setSettings: (settings) => call("set_settings", { settings }),
  listProfiles: () => call("list_profiles"),
  listNotes: () => call("list_notes"),
  setNote: (key, note, rating) => call("set_note", { key, note, rating }),
  saveProfile: (profile) => call("save_profile", { profile }),
  deleteProfile: (id) => call("delete_profile", { id }),
  planProfile: (installId, profileId, sel) => call("plan_profile", { installId, profileId, ...selection(sel) }),
  openPath: (path) => call("open_path", { path }),
  launchReaper: (installId) => call("launch_reaper", { installId }),
  pickFolder: (title) => call("pick_folder", { title }),
  catalog: () => call("catalog"),
  relocateInstall: (id, dir) => call("relocate_install", { id, dir }),
  openUrl: (url) => call("open_url", { url }),
});

export { api, CODES, normError };
