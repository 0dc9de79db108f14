// The setup assistant: a modal layer over the page that sets up a new REAPER
// or adds components to an existing one, in five steps, and runs the plan
// through the drawer's run without showing the drawer.
import { api } from "./api.js";
import { S, changed, selectInstall } from "./store.js";
import { html, I, plural, fmtBytes, clock, kindLabel, platLabel, instLed, isInstalled, errorSentence, pathHtml } from "./util.js";
import { act, onChangeOf, onInputOf, toast, errToast, hideTip } from "./ui.js";
import { runPlan, opTag, opTip, warnClass } from "./plan.js";

const STEPS = Object.freeze(["Location", "Components", "Theme", "Summary", "Install"]);
const STEP_COMPONENTS = 1;
const STEP_SUMMARY = 3;
const STEP_INSTALL = 4;
const LOG_TAIL = 9;
const ORIGIN = "a1";

// Themes and templates have a page of their own; the theme has its own step.
const NOT_OFFERED_KINDS = Object.freeze(["theme", "project_template", "track_template"]);
const CURRENT = Object.freeze(["up_to_date", "newer_than_online"]);

// The workspace toolbar's outside scripts: the same ids the planner lays out.
const EXTRA_IDS = Object.freeze([
  "pkg:ReaTeam Scripts/Various/pandabot_ChordGun.lua",
  "pkg:ReaTeam Scripts/Items Editing/cool_MK Slicer.lua",
  "pkg:ReaTeam Scripts/Various/rodilab_Color palette.lua",
  "pkg:Neutronic Scripts/Utilities/Quick Adder 2/neutronic_Quick Adder 2.lua",
]);
const EXTRA_TEXT = Object.freeze({
  "pandabot_ChordGun.lua": "Chords and scales: audition and insert chords in a key.",
  "cool_MK Slicer.lua": "Slices items at transients, with a preview.",
  "rodilab_Color palette.lua": "A color palette for tracks and items.",
  "neutronic_Quick Adder 2.lua": "Quick search to add effects, instruments and templates.",
});

const TEXT = Object.freeze({
  nothingChosen: "Nothing selected needs installing — everything chosen is already current.",
  anotherRun: "Another plan is running",
  apply: "Apply the plan now",
  pickTitle: "Folder for the portable REAPER",
  dirSet: "An empty or new folder is best. Nothing outside it is changed.",
  dirEmpty: "Choose a folder.",
});

// ---- pure rules -------------------------------------------------------------

const needs = (row) => row?.status === "not_installed" || row?.status === "update_available";
const isTheme = (row) => row?.kind === "theme";
const fileOf = (id) => String(id ?? "").split("/").pop();
const isExtra = (row) => EXTRA_IDS.includes(row.id);
const isMaker = (row) => Boolean(row.lumivester) && !NOT_OFFERED_KINDS.includes(row.kind);
const isStandard = (row) =>
  !row.lumivester && !row.thirdParty && row.kind !== "reaper" && !NOT_OFFERED_KINDS.includes(row.kind);

function unitState(members) {
  if (members.length > 0 && members.every((row) => CURRENT.includes(row.status))) return "current";
  if (members.some((row) => row.status === "update_available")) return "update";
  if (members.some((row) => isInstalled(row))) return "partial";
  return "missing";
}

// The maker's components per product: a group is one unit named by its
// title whose id is its plug-in's, else its first member's. The catalog files
// a lone package in a group of its own under its category's title; such a
// package is a unit by itself, under its own name.
function makerUnits(rows) {
  const units = [];
  const byGroup = new Map();
  for (const row of rows ?? []) {
    if (!isMaker(row)) continue;
    if (!row.group) {
      units.push({ id: row.id, name: row.name ?? row.id, sub: kindLabel(row.kind), essential: Boolean(row.essential), members: [row] });
      continue;
    }
    let unit = byGroup.get(row.group);
    if (!unit) {
      unit = { id: null, name: row.groupTitle || row.group, sub: "", essential: false, members: [] };
      byGroup.set(row.group, unit);
      units.push(unit);
    }
    unit.members.push(row);
  }
  for (const unit of byGroup.values()) {
    if (unit.members.length === 1) {
      const [row] = unit.members;
      Object.assign(unit, { id: row.id, name: row.name ?? row.id, sub: kindLabel(row.kind), essential: Boolean(row.essential) });
      continue;
    }
    unit.id = (unit.members.find((row) => row.kind === "effect") ?? unit.members[0]).id;
    unit.sub = plural(unit.members.length, "package");
    unit.essential = unit.members.some((row) => row.essential);
  }
  return units;
}

// The id a row is chosen under: its unit's for a member of a product group.
function unitIdOf(units, row) {
  return units.find((unit) => unit.members.includes(row))?.id ?? row.id;
}

function themeRow(rows) {
  const themes = (rows ?? []).filter(isTheme);
  return themes.find((row) => row.lumivester) ?? themes[0] ?? null;
}

// The rows the lists offer: standard ones, the maker's, and in new mode the
// toolbar extras.
function offered(w, row) {
  return isStandard(row) || isMaker(row) || (w.mode === "new" && isExtra(row));
}

function preselect(w) {
  const rows = w.rows ?? [];
  const units = makerUnits(rows);
  const sel = new Set();
  for (const row of rows) {
    if (row.essential && needs(row) && !isTheme(row) && offered(w, row)) sel.add(unitIdOf(units, row));
  }
  if (w.mode === "existing" && w.reaper?.status === "update_available") sel.add("reaper");
  const theme = themeRow(rows);
  return { sel, theme: Boolean(theme) && needs(theme) };
}

function themeApplies(w) {
  return Boolean(w.theme) && themeRow(w.rows) !== null;
}

// What an existing installation is asked to install.
function chosenIds(w) {
  const ids = [...w.sel];
  const theme = themeRow(w.rows);
  if (w.theme && theme && needs(theme) && !ids.includes(theme.id)) ids.push(theme.id);
  return ids;
}

// The components the foot counts; the theme is named there on its own.
function selectedCount(w) {
  if (w.mode === "new") return [...w.sel].filter((id) => id !== "reaper").length + 1;
  const theme = themeRow(w.rows);
  return chosenIds(w).filter((id) => id !== theme?.id).length;
}

// Whether a component line shows a tick: a locked line and a current one
// always do, any other line when it is chosen.
function lineChecked({ state, locked = false, chosen }) {
  return locked || state === "current" || Boolean(chosen);
}

// "{checked}/{lines}" of each list of the Components step, counted the way
// the boxes show.
function listCounts(w) {
  const rows = w.rows ?? [];
  const count = (lines) => [lines.filter(lineChecked).length, lines.length];
  const reaper =
    w.mode === "new"
      ? { locked: true }
      : { state: w.reaper ? unitState([w.reaper]) : "missing", chosen: w.sel.has("reaper") };
  const standard = rows.filter(isStandard).map((row) => ({ state: unitState([row]), chosen: w.sel.has(row.id) }));
  const units = makerUnits(rows).map((unit) => ({ state: unitState(unit.members), chosen: w.sel.has(unit.id) }));
  const extras =
    w.mode === "new"
      ? EXTRA_IDS.map((id) => rows.find((row) => row.id === id))
          .filter(Boolean)
          .map((row) => ({ state: unitState([row]), chosen: w.sel.has(row.id) }))
      : [];
  return { base: count([reaper, ...standard]), maker: count(units), extras: count(extras) };
}

function profileSelection(w, profile) {
  const rows = (w.rows ?? []).filter((row) => offered(w, row));
  const units = makerUnits(w.rows);
  const sel = new Set();
  const take = (row) => {
    if (row && needs(row)) sel.add(unitIdOf(units, row));
  };
  for (const id of profile?.components ?? []) {
    if (id === "reaper") {
      if (w.mode === "existing" && w.reaper?.status === "update_available") sel.add("reaper");
    } else if (id === "lv:*") {
      for (const row of rows) if (row.lumivester && !isTheme(row)) take(row);
    } else {
      take(rows.find((row) => row.id === id));
    }
  }
  return { sel, theme: Boolean(profile?.theme) };
}

function selectAllBase(w) {
  const sel = new Set(w.sel);
  for (const row of w.rows ?? []) if (isStandard(row) && needs(row)) sel.add(row.id);
  if (w.mode === "existing" && needs(w.reaper)) sel.add("reaper");
  return sel;
}

function selectAllMaker(w) {
  const sel = new Set(w.sel);
  for (const unit of makerUnits(w.rows)) if (unitState(unit.members) !== "current") sel.add(unit.id);
  return sel;
}

function mainEnabled(w, running = false) {
  if (w.step === 0) {
    if (w.mode === "existing") return Boolean(w.installId);
    return w.kind === "standard" || String(w.dir ?? "").trim() !== "";
  }
  if (w.step === STEP_SUMMARY) {
    return Boolean(w.plan) && !w.plan.blocked && !w.planning && (w.plan.steps ?? []).length > 0 && !running;
  }
  return true;
}

// ---- the record -------------------------------------------------------------

let layer = null;
let wizard = null;
// Every load of rows and every plan request gets a ticket; only the newest
// of each may write.
let ticket = 0;
let planTicket = 0;

function mountWizard(el) {
  layer = el;
}

function wizardOpen() {
  return Boolean(layer && !layer.hidden && wizard);
}

function runGoing(w) {
  return Boolean(w?.ran) && !w.result;
}

function newRecord(installId) {
  const usable = S.installs.filter((inst) => !inst.missing);
  const given = installId ? S.installs.find((inst) => inst.id === installId) : null;
  const existing = given ?? usable[0] ?? null;
  return {
    step: given ? STEP_COMPONENTS : 0,
    mode: existing ? "existing" : "new",
    installId: existing?.id ?? null,
    kind: "portable",
    dir: S.settings?.defaultPortableDir ?? "",
    sel: new Set(),
    theme: false,
    workspace: true,
    rows: null,
    reaper: null,
    plan: null,
    planErr: null,
    planning: false,
    ran: false,
    result: null,
    before: S.installs.map((inst) => inst.id),
  };
}

function openWizard({ installId } = {}) {
  if (!layer) return;
  // A run the assistant started keeps its layer.
  if (runGoing(wizard)) return;
  wizard = newRecord(installId);
  layer.hidden = false;
  document.body.classList.add("wizard-open");
  loadRows(wizard);
  draw();
}

function closeWizard() {
  if (!layer || runGoing(wizard)) return false;
  ticket += 1;
  planTicket += 1;
  wizard = null;
  hideTip();
  layer.hidden = true;
  layer.replaceChildren();
  document.body.classList.remove("wizard-open");
  if (/^#\/?setup(\/|$)/.test(location.hash)) history.replaceState(history.state, "", "#/dashboard");
  return true;
}

function forgetPlan(w) {
  planTicket += 1;
  w.plan = null;
  w.planErr = null;
  w.planning = false;
}

function applyPreselection(w) {
  const { sel, theme } = preselect(w);
  w.sel = sel;
  w.theme = theme;
  forgetPlan(w);
}

async function fetchRows(w) {
  if (w.mode === "new") {
    const answer = await api.catalog();
    const list = Array.isArray(answer) ? answer : [...(answer?.reaper ? [answer.reaper] : []), ...(answer?.components ?? [])];
    return { reaper: list.find((row) => row.kind === "reaper") ?? null, rows: list.filter((row) => row.kind !== "reaper") };
  }
  const ov = w.installId === S.cur && S.ov?.install?.id === w.installId ? S.ov : await api.overview(w.installId);
  return { reaper: ov?.reaper ?? null, rows: ov?.components ?? [] };
}

async function loadRows(w) {
  const mine = ++ticket;
  w.rows = null;
  w.reaper = null;
  forgetPlan(w);
  let loaded;
  try {
    loaded = await fetchRows(w);
  } catch (failure) {
    if (mine !== ticket || wizard !== w) return;
    errToast(failure);
    loaded = { reaper: null, rows: [] };
  }
  if (mine !== ticket || wizard !== w) return;
  w.rows = loaded.rows;
  w.reaper = loaded.reaper;
  applyPreselection(w);
  // Location shows no rows: a redraw there would take the folder field's focus.
  if (w.step !== 0) draw();
}

async function makePlan(w) {
  forgetPlan(w);
  const mine = ++planTicket;
  if (w.mode === "existing" && chosenIds(w).length === 0) {
    w.planErr = TEXT.nothingChosen;
    return;
  }
  w.planning = true;
  let plan = null;
  let error = null;
  try {
    if (w.mode === "new") {
      const theme = themeApplies(w);
      plan = await api.newInstallPlan(
        w.kind,
        w.kind === "portable" ? String(w.dir ?? "").trim() : null,
        [...w.sel].filter((id) => id !== "reaper"),
        theme,
        theme && Boolean(w.workspace),
      );
    } else {
      plan = await api.planAction(w.installId, "install", chosenIds(w), {});
    }
  } catch (failure) {
    error = failure;
  }
  if (mine !== planTicket || wizard !== w) return;
  w.planning = false;
  if (error) w.planErr = error?.message ?? String(error);
  else w.plan = plan ?? null;
  draw();
}

// ---- drawing ----------------------------------------------------------------

function option({ act: name, attrs = {}, on, disabled = false, tip, title, text, side = "" }) {
  const extra = Object.entries(attrs).map(([key, value]) => html` data-${key}="${value}"`);
  return html`<button type="button" class="wz-opt${on ? " on" : ""}" data-act="${name}"${extra} data-tip="${tip}" aria-pressed="${on ? "true" : "false"}"${disabled ? html` disabled` : ""}>
<span class="wz-radio" aria-hidden="true"></span><span class="wz-opt-text"><span class="wz-opt-title">${title}</span><span class="wz-opt-sub">${text}</span></span>${side}</button>`;
}

function dirHint(w) {
  return String(w.dir ?? "").trim() !== ""
    ? html`<p class="wz-hint">${TEXT.dirSet}</p>`
    : html`<p class="wz-hint amber">${TEXT.dirEmpty}</p>`;
}

function stepLocation(w) {
  const found = S.installs.filter((inst) => !inst.missing);
  const parts = [
    html`<h2 class="wz-title">Where should REAPER be set up?</h2>
<p class="wz-text">Installations found on this computer come first. Or create a new one — fixed (standard) or portable in a folder of your choice.</p>`,
  ];
  if (found.length) {
    parts.push(html`<h3 class="wz-label">Detected installations</h3><div class="wz-opts">${found.map((inst) =>
      option({
        act: "wz-inst",
        attrs: { id: inst.id },
        on: w.mode === "existing" && w.installId === inst.id,
        tip: "Set up components in this installation",
        title: html`<span class="led ${instLed(inst)}"></span> ${inst.label}`,
        text: html`<span class="mono">${pathHtml(inst.programDir ?? inst.resourceDir ?? "")}</span>`,
        side: html`<span class="wz-opt-side"><span>REAPER ${inst.reaperVersion ?? "—"}</span><span>${inst.kind === "portable" ? "Portable" : "Standard"} · ${platLabel(inst.platform)}</span></span>`,
      }),
    )}</div>`);
  }
  parts.push(html`<h3 class="wz-label">New installation</h3><div class="wz-opts two">
${option({
  act: "wz-new",
  attrs: { kind: "standard" },
  on: w.mode === "new" && w.kind === "standard",
  tip: "Install REAPER for this user account with the official installer",
  title: "Standard",
  text: "Installed like the official setup. Settings in the user profile. Windows asks for administrator rights once.",
  side: html`<span class="wz-opt-side">${platLabel(S.info?.platform)}</span>`,
})}
${option({
  act: "wz-new",
  attrs: { kind: "portable" },
  on: w.mode === "new" && w.kind === "portable",
  tip: "Everything in one folder — e.g. a USB drive or a second, separate setup",
  title: "Portable",
  text: "Program and settings in one folder. Independent of other installations, easy to move or back up.",
  side: html`<span class="wz-opt-side">folder of your choice</span>`,
})}</div>`);
  if (w.mode === "new" && w.kind === "portable") {
    parts.push(html`<div class="wz-dir"><label class="wz-label" for="wzDir">Folder</label>
<div class="wz-dir-row"><input id="wzDir" class="mono" type="text" value="${w.dir ?? ""}" data-input="wz-dir" data-tip="Target folder of the portable installation" autocomplete="off" spellcheck="false">
<button type="button" class="btn" data-act="wz-pick" data-tip="Choose a folder">Browse…</button></div>
<div class="wz-dir-hint">${dirHint(w)}</div></div>`);
  } else if (w.mode === "new") {
    parts.push(html`<p class="wz-text">Target: the default location of the official installer (Program Files on Windows, Applications on macOS, ~/opt on Linux).</p>`);
  }
  return parts;
}

const STATE_TAG = Object.freeze({
  current: html`<span class="tag ok wz-state">installed</span>`,
  update: html`<span class="tag upd wz-state">update</span>`,
  partial: html`<span class="tag wz-state">partly</span>`,
  missing: "",
});

function compLine({ id, name, essential, sub, state, locked = false, chosen }) {
  const checked = lineChecked({ state, locked, chosen });
  let tip = `Include ${name}`;
  let disabled = false;
  if (locked) {
    tip = "Always part of a new installation";
    disabled = true;
  } else if (state === "current") {
    tip = "Already installed and current";
    disabled = true;
  }
  return html`<label class="wz-comp${disabled ? " locked" : ""}" data-tip="${tip}"><input type="checkbox" data-change="wz-sel" data-id="${id}"${checked ? html` checked` : ""}${disabled ? html` disabled` : ""}>
<span class="wz-comp-text"><span class="wz-comp-name">${name}${essential ? html` <span class="tag ess">ESS</span>` : ""}</span><span class="wz-comp-sub">${sub}</span></span>${STATE_TAG[state] ?? ""}</label>`;
}

function versionLine(row) {
  if (row.status === "update_available" && row.installed) return `${row.installed} → ${row.online ?? "—"}`;
  return row.online ?? "";
}

function reaperLine(w) {
  const row = w.reaper;
  if (w.mode === "new") {
    return compLine({ id: "reaper", name: "REAPER", essential: true, sub: row?.online ?? "", state: "missing", locked: true, chosen: true });
  }
  const state = row ? unitState([row]) : "missing";
  const sub = row?.installed ? `${row.installed} → ${row.online ?? "—"}` : (row?.online ?? "");
  return compLine({ id: "reaper", name: "REAPER", essential: true, sub, state: state === "partial" ? "missing" : state, chosen: w.sel.has("reaper") });
}

function section(title, count, total, allAct, allTip, body) {
  return html`<section class="wz-sec"><header class="wz-sec-head"><h3 class="wz-label">${title}</h3>
<span class="wz-count mono">${count}/${total} selected</span>${
    allAct ? html`<button type="button" class="btn ghost sm" data-act="${allAct}" data-tip="${allTip}">Select all</button>` : ""
  }</header>${body}</section>`;
}

function stepComponents(w) {
  const head = html`<h2 class="wz-title">Components</h2>
<p class="wz-text">Essentials are preselected. Add Lumivester products as you like — a product brings its plug-in and companion scripts.</p>`;
  if (w.rows === null) return [head, html`<div class="wz-wait">Reading the catalog…</div>`];
  const chips = html`<div class="wz-chips"><span class="wz-label">Quick pick</span>
<button type="button" class="chip" data-act="wz-ess" data-tip="Only the essential extensions">Essentials</button>
${(S.profiles ?? []).map((profile) => html`<button type="button" class="chip" data-act="wz-prof" data-id="${profile.id}" data-tip="Select everything in ${profile.name ?? profile.id}">${profile.name ?? profile.id}</button>`)}
<button type="button" class="chip" data-act="wz-none" data-tip="Clear the selection">None</button></div>`;
  const standard = w.rows.filter(isStandard);
  const counts = listCounts(w);
  const base = section(
    "REAPER & extensions",
    ...counts.base,
    "wz-all-base",
    "Select every extension that is missing or outdated",
    html`${reaperLine(w)}${standard.map((row) =>
      compLine({ id: row.id, name: row.name, essential: row.essential, sub: versionLine(row), state: unitState([row]), chosen: w.sel.has(row.id) }),
    )}`,
  );
  const units = makerUnits(w.rows);
  const maker = section(
    "Lumi Vester's Scripts",
    ...counts.maker,
    "wz-all-lv",
    "Select every Lumivester product",
    units.length
      ? html`${units.map((unit) =>
          compLine({ id: unit.id, name: unit.name, essential: unit.essential, sub: unit.sub, state: unitState(unit.members), chosen: w.sel.has(unit.id) }),
        )}`
      : html`<div class="wz-empty">No packages in the catalog.</div>`,
  );
  const parts = [head, chips, base, maker];
  const extras = w.mode === "new" ? EXTRA_IDS.map((id) => w.rows.find((row) => row.id === id)).filter(Boolean) : [];
  if (extras.length) {
    parts.push(
      section(
        "Toolbar extras (optional)",
        ...counts.extras,
        null,
        "",
        html`<p class="wz-text">Each one gets a button on the toolbar. They are installed from their official ReaPack repositories, not from us.</p>${extras.map((row) =>
          compLine({
            id: row.id,
            name: String(row.name ?? fileOf(row.id)).replace(/\.lua$/i, ""),
            essential: false,
            sub: EXTRA_TEXT[fileOf(row.id)] ?? row.online ?? "",
            state: unitState([row]),
            chosen: w.sel.has(row.id),
          }),
        )}`,
      ),
    );
  }
  return parts;
}

function stepTheme(w) {
  const theme = themeRow(w.rows);
  if (!theme) {
    return [html`<h2 class="wz-title">Theme</h2><p class="wz-text">There is no theme in the catalog. Continue to the summary.</p>`];
  }
  const current = CURRENT.includes(theme.status);
  const parts = [
    html`<h2 class="wz-title">Theme</h2><p class="wz-text">${theme.name} ${theme.online ?? ""}${theme.description ? ` — ${theme.description}` : ""}.</p>
<div class="wz-opts two">
${option({
  act: "wz-theme",
  attrs: { on: "1" },
  on: w.theme && !current,
  disabled: current,
  tip: "Copy the theme and set it as active theme (undo restores the previous one)",
  title: current ? "Already installed" : "Install and activate",
  text: current ? "The theme is current in this installation." : "Graphite and acid green. The previous theme setting is kept in the journal.",
  side: html`<span class="wz-swatch" aria-hidden="true"><i></i><i></i><i></i></span>`,
})}
${option({
  act: "wz-theme",
  attrs: { on: "0" },
  on: !w.theme,
  tip: "Leave the REAPER theme as it is",
  title: "Keep the current theme",
  text: "Nothing is changed in reaper.ini. You can install the theme later under Theme & Templates.",
})}</div>`,
  ];
  if (w.mode === "new") {
    const applies = themeApplies(w);
    parts.push(html`<h3 class="wz-label">Workspace</h3><div class="wz-opts two">
${option({
  act: "wz-workspace",
  attrs: { on: "1" },
  on: applies && w.workspace,
  disabled: !applies,
  tip: "Dock the Lumi Vester toolbar at the top, the mixer on the left and the master fader on the right",
  title: "Set up the workspace",
  text: "The toolbar is docked at the top, the mixer sits on the left and the master fader on the right. The toolbar buttons run the scripts the manager registers for you.",
})}
${option({
  act: "wz-workspace",
  attrs: { on: "0" },
  on: !w.workspace || !applies,
  tip: "Leave the REAPER window layout as it is",
  title: "Leave the layout",
  text: "No toolbar and no dock positions are written.",
})}</div>`);
  }
  return parts;
}

function summaryList(w, plan) {
  const inst = S.installs.find((entry) => entry.id === w.installId);
  const isNew = w.mode === "new";
  const theme = themeApplies(w);
  const hosts = plan.hosts ?? [];
  const items = [
    ["Target", isNew ? `New ${w.kind} installation` : (inst?.label ?? w.installId)],
    [
      "Folder",
      isNew
        ? w.kind === "portable" ? pathHtml(String(w.dir ?? "").trim()) : "default location"
        : pathHtml(inst?.programDir ?? inst?.resourceDir ?? ""),
    ],
    ["Components", plural((plan.components ?? []).length, "component")],
    ["Theme", theme ? "install and activate" : "unchanged"],
  ];
  if (isNew) items.push(["Workspace", theme && w.workspace ? "toolbar on top, mixer left, master right" : "unchanged"]);
  return html`<dl class="wz-list">${items.map(([key, value]) => html`<div class="wz-li"><dt>${key}</dt><dd>${value}</dd></div>`)}
<div class="wz-li"><dt>Hosts</dt><dd>${hosts.length ? hosts.map((host) => html`<span class="chip mono">${host}</span>`) : "—"}</dd></div></dl>`;
}

function stepSummary(w) {
  if (w.planning) return [html`<h2 class="wz-title">Summary</h2><div class="wz-wait">Planning…</div>`];
  if (w.planErr !== null) {
    return [html`<h2 class="wz-title">Summary</h2><div class="dr-box block">${I.block}<div><b>Could not plan.</b><br>${errorSentence(w.planErr)}</div></div>`];
  }
  const plan = w.plan;
  if (!plan || (plan.steps ?? []).length === 0) return [html`<h2 class="wz-title">Summary</h2><p class="wz-text">Nothing to plan.</p>`];
  const steps = plan.steps ?? [];
  const bytes = Number(plan.downloadBytes) || 0;
  return [
    html`<h2 class="wz-title">Summary</h2><p class="wz-text">Check the plan. Nothing is changed until you start the installation.</p>`,
    summaryList(w, plan),
    html`<div class="wz-nums">
<div class="wz-num"><span class="wz-num-k">Steps</span><span class="wz-num-v">${steps.length}</span></div>
<div class="wz-num"><span class="wz-num-k">Download</span><span class="wz-num-v">${bytes ? `≈ ${fmtBytes(bytes)}` : "—"}</span></div>
<div class="wz-num"><span class="wz-num-k">Hosts</span><span class="wz-num-v">${(plan.hosts ?? []).length}</span></div></div>`,
    plan.blocked ? html`<div class="dr-box block">${I.block}<div><b>Cannot install.</b> ${plan.blocked}</div></div>` : "",
    (plan.warnings ?? []).map((warning) => html`<div class="dr-box ${warnClass(warning.kind)}">${I.info}<div>${warning.message}</div></div>`),
    html`<details class="wz-steps"><summary data-tip="Show every step of the plan">All ${steps.length} steps</summary><ol>${steps.map(
      (step) => html`<li><span class="op-tag op-${step.op}" data-tip="${opTip(step.op)}">${opTag(step.op)}</span><span class="wz-step-label">${step.label ?? ""}</span>${
        Number(step.bytes) > 0 ? html`<span class="wz-step-size mono">≈ ${fmtBytes(step.bytes)}</span>` : ""
      }</li>`,
    )}</ol></details>`,
  ];
}

function logTail() {
  return html`<div class="wz-log mono">${S.log.slice(-LOG_TAIL).map(
    (entry) => html`<div class="ll ${entry.kind}"><span class="lt">${clock(entry.t)}</span><span class="lm">${entry.msg}</span></div>`,
  )}</div>`;
}

function stepInstall(w) {
  if (w.result) {
    const { journal, error } = w.result;
    const done = !error && journal?.complete;
    return [
      done
        ? html`<div class="wz-end ok">${I.check}<h2 class="wz-title">Done — REAPER is ready</h2><p class="wz-text">${journal.title}. The change is in Activity and can be undone there.</p></div>`
        : html`<div class="wz-end warn">${I.warn}<h2 class="wz-title">Stopped</h2><p class="wz-text">${
            error?.message ?? "The installation did not finish. Finished steps can be undone in Activity."
          }</p></div>`,
      logTail(),
    ];
  }
  const run = S.run?.planId === w.plan?.id ? S.run : null;
  const started = Boolean(run) && w.progressed;
  const count = Number(run?.count) || 0;
  const percent = Math.max(0, Math.min(100, Math.round(Number(run?.percent) || 0)));
  const stepText = started ? `Step ${Math.min((Number(run.index) || 0) + 1, count)} of ${count}` : "Step 0 of …";
  const total = Number(w.plan?.downloadBytes) || 0;
  const done = run?.bytesDone === null || run?.bytesDone === undefined ? "—" : fmtBytes(run.bytesDone);
  return [
    html`<h2 class="wz-title">Installing…</h2><p class="wz-text wz-run-label">${started ? (run.label ?? "") : "Starting…"}</p>
<div class="wz-bar" role="progressbar" aria-valuemin="0" aria-valuemax="100" aria-valuenow="${percent}"><i style="width:${percent}%"></i></div>
<div class="wz-run-line"><span class="wz-run-step">${stepText}${total ? ` · ${done} of ${fmtBytes(total)}` : ""}</span><span class="mono">${percent}%</span></div>`,
    logTail(),
  ];
}

const BODIES = [stepLocation, stepComponents, stepTheme, stepSummary, stepInstall];

function rail(w) {
  return html`<aside class="wz-rail"><img class="wordmark" src="img/wordmark.png" alt="LV-KESTRELWARDEN">
<div class="wz-rail-title">Setup assistant</div><ol class="wz-rail-steps">${STEPS.map((name, i) => {
    const cls = i === w.step ? "cur" : i < w.step ? "done" : "";
    return html`<li class="${cls}"${i === w.step ? html` aria-current="step"` : ""}><span class="wz-rail-n mono">${i < w.step ? "✓" : String(i + 1)}</span>${name}</li>`;
  })}</ol><p class="wz-rail-foot">Everything comes from the official sources. Each step is journaled.</p></aside>`;
}

function mainButton(w) {
  const enabled = mainEnabled(w, Boolean(S.run));
  let label = "Open dashboard";
  let tip = "Continue";
  if (w.step < STEP_SUMMARY) label = `${STEPS[w.step + 1]} ›`;
  else if (w.step === STEP_SUMMARY) {
    label = "Install";
    tip = w.plan?.blocked ? w.plan.blocked : S.run ? TEXT.anotherRun : TEXT.apply;
  }
  return html`<button type="button" class="btn primary wz-next" data-act="wz-next" data-tip="${tip}"${enabled ? "" : html` disabled`}>${label}</button>`;
}

function foot(w) {
  const parts = [];
  if (w.step <= STEP_SUMMARY) {
    parts.push(html`<button type="button" class="btn ghost" data-act="wz-close" data-tip="Close the assistant without changes (Esc)">Cancel</button>`);
  }
  parts.push(html`<span class="wz-fill"></span>`);
  if (w.step >= STEP_COMPONENTS && w.step <= STEP_SUMMARY) {
    parts.push(html`<span class="wz-sel-count">${plural(selectedCount(w), "component")} selected${themeApplies(w) ? " · theme" : ""}</span>`);
    parts.push(html`<button type="button" class="btn" data-act="wz-back" data-tip="Previous step">‹ Back</button>`);
  }
  if (w.step === STEP_INSTALL && runGoing(w)) {
    parts.push(html`<button type="button" class="btn" data-act="run-cancel" data-tip="Stop after the current step">Cancel install</button>`);
  } else {
    parts.push(mainButton(w));
  }
  return parts;
}

function draw() {
  const w = wizard;
  if (!layer || !w) return;
  hideTip();
  const oldBody = layer.querySelector(".wz-body");
  const keep = oldBody && Number(oldBody.dataset.step) === w.step ? oldBody.scrollTop : 0;
  layer.innerHTML = String(html`<div class="wiz-box wz-box-frame">${rail(w)}<section class="wz-main">
<div class="wz-body" data-step="${w.step}">${BODIES[w.step](w)}</div>
<footer class="wz-foot">${foot(w)}</footer></section></div>`);
  const body = layer.querySelector(".wz-body");
  body.scrollTop = keep;
  const log = layer.querySelector(".wz-log");
  if (log) log.scrollTop = log.scrollHeight;
}

// ---- actions ----------------------------------------------------------------

function go(w, step) {
  w.step = step;
  if (step === STEP_SUMMARY) {
    makePlan(w);
  }
  draw();
}

async function install(w) {
  const plan = w.plan;
  w.step = STEP_INSTALL;
  w.ran = true;
  w.result = null;
  w.progressed = false;
  draw();
  const outcome = await runPlan(plan, { origin: ORIGIN });
  if (wizard !== w) return;
  if (!outcome) {
    // Refused because another plan runs: back to a plan that can be retried.
    w.step = STEP_SUMMARY;
    w.ran = false;
  } else {
    w.result = { journal: outcome.journal, error: outcome.error, origin: ORIGIN };
  }
  draw();
}

async function openDashboard(w) {
  const made = S.installs.find((inst) => !w.before.includes(inst.id));
  const id = w.mode === "new" ? (made?.id ?? w.plan?.installId ?? null) : w.installId;
  closeWizard();
  if (location.hash !== "#/dashboard") location.hash = "#/dashboard";
  else S.route = { page: "dashboard", sub: null };
  try {
    if (id) await selectInstall(id);
  } catch (failure) {
    errToast(failure);
  }
  changed("ui");
}

function withWizard(fn) {
  return (el, event) => {
    if (wizard) fn(wizard, el, event);
  };
}

function registerActions() {
  act("wz-close", () => closeWizard());
  act(
    "wz-inst",
    withWizard((w, el) => {
      w.mode = "existing";
      w.installId = el.dataset.id;
      loadRows(w);
      draw();
    }),
  );
  act(
    "wz-new",
    withWizard((w, el) => {
      const fromExisting = w.mode !== "new";
      w.mode = "new";
      w.kind = el.dataset.kind === "standard" ? "standard" : "portable";
      if (fromExisting || w.rows === null) loadRows(w);
      else forgetPlan(w);
      draw();
    }),
  );
  act(
    "wz-pick",
    withWizard(async (w) => {
      try {
        const dir = await api.pickFolder(TEXT.pickTitle);
        if (!dir || wizard !== w) return;
        w.dir = dir;
        draw();
      } catch (failure) {
        errToast(failure);
      }
    }),
  );
  act(
    "wz-ess",
    withWizard((w) => {
      if (w.rows === null) return;
      applyPreselection(w);
      draw();
    }),
  );
  // A new choice drops the plan made for the old one.
  const choose = (pick) =>
    withWizard((w) => {
      w.sel = pick(w);
      forgetPlan(w);
      draw();
    });
  act("wz-none", choose(() => new Set()));
  act("wz-all-base", choose(selectAllBase));
  act("wz-all-lv", choose(selectAllMaker));
  act(
    "wz-prof",
    withWizard((w, el) => {
      const profile = (S.profiles ?? []).find((entry) => entry.id === el.dataset.id);
      if (!profile || w.rows === null) return;
      const { sel, theme } = profileSelection(w, profile);
      w.sel = sel;
      w.theme = theme;
      forgetPlan(w);
      toast(`Selected: ${profile.name ?? profile.id}`);
      draw();
    }),
  );
  act(
    "wz-theme",
    withWizard((w, el) => {
      w.theme = el.dataset.on === "1";
      forgetPlan(w);
      draw();
    }),
  );
  act(
    "wz-workspace",
    withWizard((w, el) => {
      w.workspace = el.dataset.on === "1";
      forgetPlan(w);
      draw();
    }),
  );
  act(
    "wz-back",
    withWizard((w) => {
      if (w.step < STEP_COMPONENTS || w.step > STEP_SUMMARY) return;
      if (w.step === STEP_SUMMARY) forgetPlan(w);
      w.step -= 1;
      draw();
    }),
  );
  act(
    "wz-next",
    withWizard((w) => {
      if (!mainEnabled(w, Boolean(S.run))) return;
      if (w.step < STEP_SUMMARY) go(w, w.step + 1);
      else if (w.step === STEP_SUMMARY) install(w);
      else if (!runGoing(w)) openDashboard(w);
    }),
  );
  onChangeOf(
    "wz-sel",
    withWizard((w, box) => {
      const id = box.dataset.id;
      if (box.checked) w.sel.add(id);
      else w.sel.delete(id);
      forgetPlan(w);
      draw();
    }),
  );
  // Typing keeps the field: only the hint and the main button follow.
  onInputOf(
    "wz-dir",
    withWizard((w, field) => {
      w.dir = field.value;
      const hint = layer.querySelector(".wz-dir-hint");
      if (hint) hint.innerHTML = String(dirHint(w));
      const next = layer.querySelector(".wz-next");
      if (next) next.disabled = !mainEnabled(w, Boolean(S.run));
    }),
  );
}

registerActions();

const RUN_TOPICS = Object.freeze(["progress", "log", "run-start", "run-end"]);

// Every change topic reaches the assistant first.
function onStoreChange(topic) {
  const w = wizard;
  if (!w || !layer || layer.hidden) return;
  if (w.step === STEP_INSTALL && RUN_TOPICS.includes(topic)) {
    if (topic === "progress") w.progressed = true;
    draw();
  } else if (w.step === STEP_SUMMARY && (topic === "run-start" || topic === "run-end")) {
    const next = layer.querySelector(".wz-next");
    if (next) next.outerHTML = String(mainButton(w));
  }
}

export {
  mountWizard,
  openWizard,
  closeWizard,
  wizardOpen,
  onStoreChange,
  STEPS,
  EXTRA_IDS,
  EXTRA_TEXT,
  needs,
  unitState,
  makerUnits,
  preselect,
  chosenIds,
  selectedCount,
  lineChecked,
  listCounts,
  profileSelection,
  selectAllBase,
  selectAllMaker,
  mainEnabled,
};
