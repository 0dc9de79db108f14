// The settings pages: the settings record through an unsaved copy, the list
// of installations, the sources, and About with the self-update check.
import { api } from "../api.js";
import { S, changed, refreshAll, selectInstall } from "../store.js";
import { html, raw, I, plural, ago, fmtTime, joinPath, platLabel, pathHtml, sourceLight } from "../util.js";
import { act, onChangeOf, onInputOf, toast, errToast, applyMotion } from "../ui.js";
import { pageHead } from "./common.js";
import { openPathShown } from "../rows.js";

const APP_NAME = "LV-Kestrelwarden";

const SETTINGS_PAGES = Object.freeze([
  { id: "general", label: "General", icon: "general", sub: "Update channel, start behaviour, tooltips and motion" },
  { id: "installations", label: "Installations", icon: "installs", sub: "All REAPER installations known to the manager" },
  { id: "sources", label: "Sources", icon: "sources", sub: "Official sources, their state and the host allow-list" },
  { id: "network", label: "Network", icon: "network", sub: "Offline mode and proxy" },
  { id: "backups", label: "Backups & Undo", icon: "backup", sub: "How long backups are kept, and where journals live" },
  { id: "about", label: "About", icon: "about", sub: "Version, licenses and data folders" },
]);
for (const page of SETTINGS_PAGES) Object.freeze(page);

// The pages that edit the settings record through the unsaved copy.
const DRAFT_PAGES = Object.freeze(["general", "network", "backups"]);

const UPD_WAY = Object.freeze({
  runInstaller: "The new setup runs silently and the app restarts. Your settings and installations stay.",
  replaceFile:
    "This copy is portable: the file is replaced by the new one and the app restarts. Nothing else on the computer changes.",
  openFile: "The new file opens in your system installer and you confirm there. The app stays open until you do.",
});

const JOURNAL_DIR = "LV-Kestrelwarden/journal";
const KEEP_MIN = 1;
const KEEP_MAX = 200;
const LABEL_MAX = 60;

function settingsPage(sub) {
  return SETTINGS_PAGES.find((page) => page.id === sub) ?? SETTINGS_PAGES[0];
}

// How an update of this copy is put in place, before any check has said so.
function strategyOf(installKind) {
  if (installKind === "winInstaller") return "runInstaller";
  if (["winMsi", "linuxDeb", "macApp"].includes(installKind)) return "openFile";
  return "replaceFile";
}

// ---- the unsaved copy -----------------------------------------------------

const jsonText = (value) => JSON.stringify(value ?? null);

// The fields of `draft` the user changed since it was taken from `base`.
function changedFields(base, draft) {
  const out = {};
  for (const key of Object.keys(draft ?? {})) {
    if (jsonText(draft[key]) !== jsonText(base?.[key])) out[key] = draft[key];
  }
  return out;
}

// Only the user's changes go onto the newest settings: a value saved
// elsewhere meanwhile (the backup folder) is never set back.
function mergeDraft(latest, base, draft) {
  return { ...latest, ...changedFields(base, draft) };
}

function isDirty(latest, base, draft) {
  if (!draft) return false;
  return jsonText(mergeDraft(latest, base, draft)) !== jsonText(latest);
}

// A whole number between 1 and 200; anything that is not a number is 1.
// A fraction is cut to its whole part.
function clampKeep(text) {
  const trimmed = String(text ?? "").trim();
  const n = trimmed === "" ? NaN : Number(trimmed);
  if (!Number.isFinite(n)) return KEEP_MIN;
  return Math.min(KEEP_MAX, Math.max(KEEP_MIN, Math.trunc(n)));
}

function proxyHasPassword(proxy) {
  if (typeof proxy !== "string" || proxy === "") return false;
  try {
    return new URL(proxy).password !== "";
  } catch {
    return false;
  }
}

// Where the copy was taken from; the merge on Save needs it.
let draftBase = null;

function dropDraft() {
  S.ui.setDraft = null;
  draftBase = null;
}

function ensureDraft() {
  if (!S.ui.setDraft) {
    S.ui.setDraft = structuredClone(S.settings ?? {});
    draftBase = structuredClone(S.settings ?? {});
  } else if (!draftBase) {
    draftBase = structuredClone(S.settings ?? {});
  }
  return S.ui.setDraft;
}

// What the controls show: the copy over the newest settings.
function shownSettings() {
  const draft = S.ui.setDraft;
  return draft ? mergeDraft(S.settings ?? {}, draftBase ?? S.settings, draft) : (S.settings ?? {});
}

function unsaved() {
  return isDirty(S.settings ?? {}, draftBase ?? S.settings, S.ui.setDraft);
}

function updateSaveBar() {
  const bar = document.getElementById("setBar");
  if (bar) bar.hidden = !unsaved();
}

// Saves the given fields over the newest settings; the saved record becomes
// `S.settings`. Throws the command's failure, settings unchanged.
async function saveSettings(changes) {
  const saved = await api.setSettings({ ...S.settings, ...changes });
  S.settings = saved;
  applyMotion();
  return saved;
}

// ---- shared fragments ----------------------------------------------------

function section(title, desc, control, hint) {
  return html`<section class="set-row">
<div class="set-text"><div class="set-title">${title}</div>${desc ? html`<div class="set-desc">${desc}</div>` : ""}</div>
<div class="set-ctl">${control}${hint ? html`<div class="set-hint">${hint}</div>` : ""}</div>
</section>`;
}

function segments(key, value, options) {
  return html`<div class="segs" role="group">${options.map(
    ([val, label, tip]) =>
      html`<button type="button" class="btn sm seg${value === val ? " on" : ""}" data-act="set-seg" data-key="${key}" data-val="${val}" data-tip="${tip}"${value === val ? raw(' aria-pressed="true"') : raw(' aria-pressed="false"')}>${label}</button>`,
  )}</div>`;
}

function toggle(key, on, label, tip) {
  return html`<label class="switch" data-tip="${tip}"><input type="checkbox" role="switch" data-change="set-sw" data-key="${key}"${on ? raw(" checked") : ""}><span class="switch-label">${label}</span></label>`;
}

function saveBar() {
  return html`<div class="set-bar" id="setBar"${unsaved() ? "" : raw(" hidden")}>
<span class="set-bar-text">Unsaved changes</span>
<button type="button" class="btn sm ghost" data-act="set-revert" data-tip="Discard the changes">Revert</button>
<button type="button" class="btn sm primary" data-act="set-save" data-tip="Save the settings">Save</button>
</div>`;
}

function openButton(path, label, tip, disabled = false) {
  return html`<button type="button" class="btn sm" data-act="open-path" data-path="${path ?? ""}" data-tip="${tip}"${disabled || !path ? raw(" disabled") : ""}>${I.folder}<span>${label}</span></button>`;
}

// ---- General, Network, Backups & Undo --------------------------------------

const CHANNEL_HINT = { pre: "Pre-releases can be unstable. Plans show a warning." };
const UPDATE_MODE_HINT = {
  off: "No check at start. You can still check by hand under About.",
  auto:
    "The new version is downloaded in the background and installed at the next start. Where the system has to confirm (MSI, .deb, disk image), you are asked instead.",
};

function generalBody(s) {
  return html`${section(
    "Update channel",
    "Which versions count as “online”.",
    segments("channel", s.channel, [
      ["stable", "Stable", "Only release versions"],
      ["pre", "Pre-release", "Include pre-releases (REAPER +dev/rc, extension betas)"],
    ]),
    CHANNEL_HINT[s.channel] ?? "Recommended.",
  )}${section(
    "Start",
    "",
    toggle("checkOnStart", s.checkOnStart, "Check the sources when the app starts", "Reads the official sources once at start (no downloads)"),
  )}${section(
    "App updates",
    `Updates of ${APP_NAME} itself. REAPER and the extensions are handled by the plans.`,
    segments("updateMode", s.updateMode, [
      ["off", "Off", "Never check for a new version"],
      ["notify", "Notify", "Check at start and show a button. Nothing is installed without a click"],
      ["auto", "Automatic", "Check at start, download in the background and install when the app starts next time"],
    ]),
    UPDATE_MODE_HINT[s.updateMode] ?? "Recommended. A button appears when a new version is out.",
  )}${section(
    "Tooltips",
    "Short explanations on every control.",
    toggle("tooltips", s.tooltips, "Show tooltips", "Turn the hover explanations on or off"),
  )}${section(
    "Motion",
    "Animated traces, gauge and transitions.",
    segments("reducedMotion", s.reducedMotion, [
      ["system", "System", "Follow the operating system setting"],
      ["reduced", "Reduced", "No animations"],
      ["full", "Full", "Always animate"],
    ]),
  )}`;
}

function networkBody(s) {
  // A saved password is not shown in the clear.
  const secret = proxyHasPassword(S.settings?.proxy);
  const field = html`<input id="setProxy" class="set-field${secret ? "" : " mono"}" type="${secret ? "password" : "text"}"${secret ? raw(' autocomplete="off"') : ""} value="${s.proxy ?? ""}" placeholder="http://proxy.example.com:8080" data-input="set-text" data-key="proxy" data-tip="HTTP(S) proxy URL; empty = env/system proxies" spellcheck="false" autocapitalize="off" aria-label="Proxy">`;
  return html`${section(
    "Offline mode",
    "Use only the cached source data. Plans that need downloads are blocked.",
    toggle("offline", s.offline, "Work offline", "No network access at all"),
  )}${section(
    "Proxy",
    "Leave empty to use env/system proxies.",
    field,
    "Only the hosts on the built-in allow-list are contacted (Settings → Sources).",
  )}`;
}

function journalFolder() {
  const inst = S.installs.find((one) => one.id === S.cur) ?? null;
  return inst ? joinPath(inst, inst.resourceDir, JOURNAL_DIR) : "";
}

function backupsBody(s) {
  const journal = journalFolder();
  return html`${section(
    "Keep backups",
    "Backups belong to journals; older ones are deleted, their changes can then no longer be undone.",
    html`<span class="set-inline"><input id="setKeep" class="set-field set-num mono" type="number" min="${KEEP_MIN}" max="${KEEP_MAX}" step="1" value="${s.keepBackups}" data-input="set-num" data-change="set-num-done" data-key="keepBackups" data-tip="Number of journals whose backups are kept" aria-label="Keep backups"><span>journals with backups</span></span>`,
  )}${section(
    "Journal folder",
    "Journals and backups of the current installation.",
    html`<span class="set-inline"><input class="set-field mono" type="text" readonly value="${journal}" data-tip="Managed by the app" aria-label="Journal folder">${openButton(journal, "Open", "Open in the file manager", !journal)}</span>`,
  )}${section(
    "Default folder for portable installs",
    "Suggested by the setup assistant.",
    html`<span class="set-inline"><input id="setPortable" class="set-field mono" type="text" value="${s.defaultPortableDir ?? ""}" data-input="set-text" data-key="defaultPortableDir" data-tip="Folder suggested for new portable installations" spellcheck="false" aria-label="Default folder for portable installs"><button type="button" class="btn sm" data-act="set-pick" data-key="defaultPortableDir" data-tip="Choose a folder">Browse…</button></span>`,
  )}${section(
    "Undo rules",
    "",
    html`<ul class="set-rules">
<li>Plugin, script and extension files are restored only if nobody changed them since.</li>
<li>Shared files (reaper.ini, reaper-kb.ini, reapack.ini, ReaPack registry) are never copied back as a whole; only the single changed values are reverted.</li>
<li>A Windows standard REAPER installation cannot be undone. Portable installations get a backup of the program folder.</li>
</ul>`,
  )}`;
}

// ---- Installations ----------------------------------------------------------

function instName(inst) {
  if (S.ui.instEdit === inst.id) {
    return html`<span class="set-inline"><input id="instName" class="set-field" type="text" maxlength="${LABEL_MAX}" value="${S.ui.instEditText ?? inst.label}" data-input="inst-name" data-tip="New name" aria-label="New name">
<button type="button" class="btn sm primary" data-act="inst-rename-ok" data-id="${inst.id}">Save</button>
<button type="button" class="btn sm ghost" data-act="inst-rename-no">Cancel</button></span>`;
  }
  return html`<b class="inst-name">${inst.label}</b>${inst.id === S.cur ? html` <span class="tag">current</span>` : ""}${
    inst.missing ? html` <span class="tag err">Missing</span>` : ""
  }${inst.running ? html` <span class="tag amber">running</span>` : ""}`;
}

function instRow(inst) {
  const folder = inst.programDir ?? inst.resourceDir;
  const opens = inst.resourceDir ?? inst.programDir;
  const cls = `${inst.id === S.cur ? "cur" : ""}${inst.missing ? " missing" : ""}`.trim();
  const main = inst.missing
    ? html`<button type="button" class="btn sm" data-act="inst-locate" data-id="${inst.id}" data-tip="Choose the new location of this installation">${I.locate}<span>Locate…</span></button>`
    : html`<button type="button" class="btn sm" data-act="inst-use" data-id="${inst.id}" data-tip="Make this the current installation"${inst.id === S.cur ? raw(" disabled") : ""}>Select</button>`;
  const row = html`<tr class="${cls}" data-id="${inst.id}">
<td class="c-led"><span class="led ${inst.missing ? "err" : inst.running ? "run" : inst.updates > 0 ? "upd" : inst.reaperVersion ? "ok" : "none"}"></span></td>
<td class="c-name">${instName(inst)}</td>
<td class="c-kind">${inst.kind === "portable" ? "Portable" : "Standard"}<div class="small dim">${platLabel(inst.platform)}</div></td>
<td class="c-ver"><span class="mono">${inst.reaperVersion ?? "—"}</span>${inst.updates > 0 ? html`<div class="small amber">${plural(inst.updates, "update")}</div>` : ""}</td>
<td class="c-dir" data-tip="Program: ${inst.programDir ?? "—"} · Resources: ${inst.resourceDir}"><div class="mono">${pathHtml(folder)}</div>${
    inst.resourceDir !== folder ? html`<div class="mono small dim">${pathHtml(inst.resourceDir)}</div>` : ""
  }</td>
<td class="c-act"><span class="acts">${main}
<button type="button" class="icon-btn" data-act="inst-rename" data-id="${inst.id}" data-tip="Rename" aria-label="Rename">${I.edit}</button>
<button type="button" class="icon-btn" data-act="open-path" data-path="${opens}" data-tip="Open the resource folder" aria-label="Open the resource folder"${inst.missing ? raw(" disabled") : ""}>${I.folder}</button>
<button type="button" class="icon-btn" data-act="inst-del" data-id="${inst.id}" data-tip="Remove from the manager (files stay)" aria-label="Remove from the manager">${I.trash}</button></span></td>
</tr>`;
  if (S.ui.instDel !== inst.id) return row;
  return html`${row}<tr class="set-ask"><td colspan="6"><div class="confirm">
<div class="confirm-title">Remove “${inst.label}” from the manager?</div>
<div class="confirm-text">Only the entry is removed. REAPER, its settings and all files stay where they are; you can add the folder again later.</div>
<div class="confirm-btns"><button type="button" class="btn sm" data-act="inst-del-no">Keep</button>
<button type="button" class="btn sm danger" data-act="inst-del-yes" data-id="${inst.id}">Remove from list</button></div>
</div></td></tr>`;
}

function installationsBody() {
  return html`<div class="set-tools">
<button type="button" class="btn sm primary" data-act="wiz-open" data-tip="Set up a new standard or portable REAPER">${I.plus}<span>New installation…</span></button>
<button type="button" class="btn sm" data-act="inst-addfolder" data-tip="Add an existing REAPER folder (portable or standard)">${I.folder}<span>Add existing folder…</span></button>
</div>
<table class="tbl set-tbl set-insts"><thead><tr><th class="c-led"></th><th>Name</th><th>Kind</th><th>REAPER</th><th>Folder</th><th class="c-act">Actions</th></tr></thead>
<tbody>${S.installs.map(instRow)}</tbody></table>
<p class="set-hint">Installations are detected automatically (standard locations and portable folders you add). The manager never deletes an installation.</p>`;
}

// ---- Sources --------------------------------------------------------------

function sourceState(source) {
  if (source.ok) return html`<span class="ok">OK</span>${source.fromCache ? html`<div class="small dim">from cache</div>` : ""}`;
  const head = source.fromCache ? html`<span class="amber">Cached copy</span>` : html`<span class="err">Error</span>`;
  return html`${head}${source.error ? html`<div class="small dim">${source.error}</div>` : ""}`;
}

function sourceRow(source) {
  return html`<tr data-id="${source.id}">
<td class="c-led"><span class="led ${sourceLight(source)}"></span></td>
<td class="c-name"><b>${source.name}</b><div class="mono small dim">${pathHtml(source.url)}</div></td>
<td class="c-age" data-tip="${fmtTime(source.fetchedAt)}">${ago(source.fetchedAt)}</td>
<td class="c-state">${sourceState(source)}</td>
</tr>`;
}

let refreshing = false;

function sourcesBody() {
  const sources = S.sources ?? [];
  const ok = sources.filter((source) => source.ok).length;
  const hosts = S.info?.allowedHosts ?? [];
  return html`<div class="set-tools">
<button type="button" class="btn sm${refreshing ? " busy" : ""}" data-act="src-refresh-force" data-tip="Read all sources again, ignoring the cache"${refreshing ? raw(" disabled") : ""}>${I.refresh}<span>Refresh all</span></button>
<span class="set-count">${ok} of ${sources.length} sources ok</span>
</div>
<table class="tbl set-tbl set-sources"><thead><tr><th class="c-led"></th><th>Source</th><th>Last check</th><th>State</th></tr></thead>
<tbody>${sources.map(sourceRow)}</tbody></table>
${section(
  "Allowed hosts",
  "Built into the program, read-only. The app contacts no other host and never extends this list from the network.",
  html`<div class="set-chips">${hosts.map((host) => html`<span class="chip mono">${host}</span>`)}</div>`,
)}`;
}

// ---- About ------------------------------------------------------------------

// The status line of the update box.
function updateStatus(update, busy, error, current) {
  if (busy === "check") return html`Checking …`;
  if (busy === "install") return html`Updating …`;
  if (error) return html`Could not check: ${error}`;
  if (update?.available) {
    return html`<em>Version ${update.latest} is available</em> (you have ${update.current ?? current})${
      update.pending ? " — already downloaded, installed at the next start" : ""
    }`;
  }
  if (update) return html`Up to date (${update.current ?? current}).`;
  return html`Not checked yet.`;
}

const LICENSES = Object.freeze([
  ["Inter", "OFL-Inter.txt"],
  ["JetBrains Mono", "OFL-JetBrainsMono.txt"],
]);

function aboutBody() {
  const info = S.info ?? {};
  const update = S.update ?? null;
  const busy = S.ui.updBusy ?? "";
  const strategy = update?.strategy ?? strategyOf(info.installKind);
  const newer = update?.available ? update.latest : null;
  return html`<div class="about-head"><img class="about-mark" src="img/wordmark.png" alt="LV-KESTRELWARDEN"><span class="ver mono">v${info.version ?? ""}</span></div>
<p class="about-lead">Installs and manages REAPER, the standard extensions and Lumi Vester's packages for every installation on this computer.</p>
<div class="about-note"><div class="set-title">Nothing is bundled</div>
<p>The app itself carries no REAPER, no extensions and no packages. They are downloaded from their official sources (REAPER from Cockos' site, extensions from their code-hosting pages, scripts from the ReaPack indexes, Lumi Vester's packages from the maker's own site) at the moment a plan is applied. Checksums and signatures are verified before anything is written.</p></div>
${section(
  "Updates",
  "Updates of this app. Installed copies and portable copies are updated in different ways.",
  html`<dl class="set-kv upd-box">
<dt>This copy</dt><dd>${info.installKindLabel ?? "—"}</dd>
<dt>Update way</dt><dd>${UPD_WAY[strategy] ?? ""}</dd>
<dt>Status</dt><dd id="updStatus">${updateStatus(update, busy, S.ui.updErr, info.version)}</dd>
</dl>
<div class="set-inline"><button type="button" class="btn sm" data-act="app-update-check" data-tip="Look for a new version now"${busy ? raw(" disabled") : ""}>Check for updates</button>${
    newer
      ? html`<button type="button" class="btn sm primary" data-act="app-update-install" data-tip="Download, verify and install ${newer}"${busy ? raw(" disabled") : ""}>Update to ${newer}</button>`
      : ""
  }</div>`,
)}${section(
  "Build",
  "",
  html`<dl class="set-kv">
<dt>Version</dt><dd class="mono">${info.version ?? "—"}</dd>
<dt>Platform</dt><dd>${platLabel(info.platform)}</dd>
<dt>Data folder</dt><dd class="mono">${info.dataDir ? pathHtml(info.dataDir) : "—"}</dd>
<dt>Cache folder</dt><dd class="mono">${info.cacheDir ? pathHtml(info.cacheDir) : "—"}</dd>
<dt>Backend</dt><dd>${api.isMock() ? "Browser preview (simulated data)" : "Native core (C++)"}</dd>
</dl>
<div class="set-inline">${openButton(info.dataDir, "Data folder", "Open the data folder")}${openButton(info.cacheDir, "Cache folder", "Open the cache folder")}</div>`,
)}${section(
  "Licenses",
  "Fonts embedded in the app.",
  html`<ul class="set-lics">${LICENSES.map(
    ([name, file]) =>
      html`<li><b>${name}</b> — SIL Open Font License 1.1 <button type="button" class="btn sm ghost" data-act="lic-show" data-file="${file}" data-tip="Show the license text">View license</button></li>`,
  )}</ul>
<p class="set-hint">The LV-KESTRELWARDEN wordmark is an image; its typeface is not shipped.</p>${S.ui.lic ? html`<pre class="lic-text mono" tabindex="0"></pre>` : ""}`,
)}`;
}

// ---- drawing ----------------------------------------------------------------

const BODIES = Object.freeze({
  general: () => generalBody(shownSettings()),
  network: () => networkBody(shownSettings()),
  backups: () => backupsBody(shownSettings()),
  installations: installationsBody,
  sources: sourcesBody,
  about: aboutBody,
});

// The text field the user is typing in, so that a redraw caused by
// something else hands it back with the caret where it was.
function focusedField(main) {
  const el = document.activeElement;
  if (!(el instanceof HTMLInputElement) || !el.id || !main.contains(el)) return null;
  try {
    return { id: el.id, start: el.selectionStart, end: el.selectionEnd };
  } catch {
    return { id: el.id, start: null, end: null };
  }
}

function restoreField(main, field) {
  if (!field) return;
  const el = document.getElementById(field.id);
  if (!(el instanceof HTMLInputElement) || !main.contains(el)) return;
  el.focus({ preventScroll: true });
  if (field.start === null) return;
  try {
    el.setSelectionRange(field.start, field.end);
  } catch {
    // Number fields have no caret to put back.
  }
}

function render(main, sub) {
  const page = settingsPage(sub);
  const drafting = DRAFT_PAGES.includes(page.id);
  if (!drafting) dropDraft();
  const field = focusedField(main);
  main.innerHTML = String(html`<div class="set-page set-${page.id}">${pageHead(page.label, page.sub, "", { kicker: "Settings" })}
<div class="set-body">${BODIES[page.id]()}</div>${drafting ? saveBar() : ""}</div>`);
  // The licence is text, never markup.
  const lic = main.querySelector(".lic-text");
  if (lic) lic.textContent = S.ui.lic ?? "";
  restoreField(main, field);
}

const redraw = () => changed("ui");

// ---- the self-update check ----------------------------------------------------

async function checkAppUpdate(manual) {
  S.ui.updBusy = "check";
  S.ui.updErr = null;
  redraw();
  try {
    const update = await api.appUpdateCheck();
    S.update = update;
    if (update?.available) {
      if (!manual) toast(`${APP_NAME} ${update.latest} is available (Settings → About).`, "ok", 6000);
    } else if (manual) {
      toast("You have the newest version.");
    }
  } catch (e) {
    S.ui.updErr = e?.message ?? String(e);
    if (manual) errToast(e);
  } finally {
    S.ui.updBusy = "";
    redraw();
  }
}

async function installAppUpdate() {
  S.ui.updBusy = "install";
  redraw();
  try {
    const result = await api.appUpdateInstall();
    toast(
      result?.restart ? "Update installed. Restarting …" : "The installer was opened. Finish it there, then restart the app.",
      "ok",
      7000,
    );
  } catch (e) {
    errToast(e);
  } finally {
    S.ui.updBusy = "";
    redraw();
  }
}

// ---- actions ------------------------------------------------------------------

const labelOf = (id) => S.installs.find((inst) => inst.id === id)?.label ?? id;

function registerSettingsActions() {
  act("set-seg", (el) => {
    ensureDraft()[el.dataset.key] = el.dataset.val;
    redraw();
  });
  onChangeOf("set-sw", (el) => {
    ensureDraft()[el.dataset.key] = el.checked;
    updateSaveBar();
  });
  onInputOf("set-text", (el) => {
    ensureDraft()[el.dataset.key] = el.value;
    updateSaveBar();
  });
  onInputOf("set-num", (el) => {
    ensureDraft()[el.dataset.key] = clampKeep(el.value);
    updateSaveBar();
  });
  // Once the field is left, it shows the number that is kept.
  onChangeOf("set-num-done", (el) => {
    el.value = String(clampKeep(el.value));
  });
  act("set-revert", () => {
    dropDraft();
    redraw();
  });
  act("set-save", async (el) => {
    const draft = S.ui.setDraft;
    if (!draft) return;
    el.disabled = true;
    try {
      await saveSettings(changedFields(draftBase ?? S.settings, draft));
      dropDraft();
      toast("Settings saved.");
      redraw();
      await refreshAll();
    } catch (e) {
      errToast(e);
    } finally {
      el.disabled = false;
    }
  });
  act("set-pick", async (el) => {
    try {
      const dir = await api.pickFolder("Choose a folder");
      if (!dir) return;
      ensureDraft()[el.dataset.key] = dir;
      redraw();
    } catch (e) {
      errToast(e);
    }
  });
  act("open-path", (el) => {
    if (el.dataset.path) openPathShown(el.dataset.path);
  });
  act("app-update-check", () => checkAppUpdate(true));
  act("app-update-install", () => installAppUpdate());

  act("inst-use", (el) => {
    selectInstall(el.dataset.id).catch(errToast);
  });
  act("inst-rename", (el) => {
    S.ui.instEdit = el.dataset.id;
    S.ui.instEditText = null;
    redraw();
    const field = document.getElementById("instName");
    field?.focus();
    field?.select();
  });
  // What is typed survives redraws that other events cause.
  onInputOf("inst-name", (el) => {
    S.ui.instEditText = el.value;
  });
  act("inst-rename-no", () => {
    S.ui.instEdit = null;
    S.ui.instEditText = null;
    redraw();
  });
  act("inst-rename-ok", async (el) => {
    const field = document.getElementById("instName");
    if (!field) return;
    el.disabled = true;
    try {
      await api.renameInstall(el.dataset.id, field.value);
      S.ui.instEdit = null;
      S.ui.instEditText = null;
      toast("Renamed.");
      await refreshAll();
    } catch (e) {
      errToast(e);
    } finally {
      el.disabled = false;
    }
  });
  act("inst-del", (el) => {
    S.ui.instDel = el.dataset.id;
    redraw();
  });
  act("inst-del-no", () => {
    S.ui.instDel = null;
    redraw();
  });
  act("inst-del-yes", async (el) => {
    el.disabled = true;
    try {
      await api.removeInstall(el.dataset.id);
      S.ui.instDel = null;
      toast("Removed from the manager. Files were not touched.");
      await refreshAll();
    } catch (e) {
      errToast(e);
    } finally {
      el.disabled = false;
    }
  });
  act("inst-addfolder", async () => {
    try {
      const dir = await api.pickFolder("Choose a REAPER folder");
      if (!dir) return;
      const inst = await api.addInstall(dir);
      await refreshAll();
      toast(`Added ${inst.label}.`);
      await selectInstall(inst.id);
    } catch (e) {
      errToast(e);
    }
  });
  act("inst-locate", async (el) => {
    const id = el.dataset.id;
    const label = labelOf(id);
    try {
      const dir = await api.pickFolder(`Locate ${label}`);
      if (!dir) return;
      const inst = await api.relocateInstall(id, dir);
      await refreshAll();
      await selectInstall(inst.id);
      toast(`${label} found at ${dir}.`);
    } catch (e) {
      errToast(e);
    }
  });
  act("src-refresh-force", async () => {
    if (refreshing) return;
    refreshing = true;
    changed("sources");
    try {
      S.sources = await api.refreshSources(true);
      await refreshAll();
      toast("Sources checked.");
    } catch (e) {
      errToast(e);
    } finally {
      refreshing = false;
      changed("sources");
    }
  });
  act("lic-show", async (el) => {
    const file = el.dataset.file ?? "";
    try {
      const response = await fetch(`fonts/${file}`);
      S.ui.lic = response.ok ? await response.text() : "License file not found.";
    } catch {
      S.ui.lic = `SIL Open Font License 1.1 — see fonts/${file} in the application folder.`;
    }
    redraw();
  });
}

// The sub-page names the settings page; none is General.
const page = Object.freeze({ render: (main, route) => render(main, route.sub ?? "general"), register: registerSettingsActions });

export {
  SETTINGS_PAGES,
  UPD_WAY,
  settingsPage,
  strategyOf,
  changedFields,
  mergeDraft,
  isDirty,
  clampKeep,
  proxyHasPassword,
  updateStatus,
  saveSettings,
  page,
  checkAppUpdate,
};
