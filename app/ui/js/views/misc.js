// Theme & Templates, Profiles and Activity: three small pages over the
// overview, the profiles and the journals of the current installation.
import { api } from "../api.js";
import { S, onChange, changed, curInstall, allRows, rowById, refreshAll, addLog } from "../store.js";
import { html, I, plural, kindLabel, stInfo, fmtTime } from "../util.js";
import { act, onChangeOf, onInputOf, toast, errToast } from "../ui.js";
import { showPlan } from "../plan.js";
import { statusHtml, verHtml, primaryBtn, moreBtn, confirmHtml, inProduct } from "../rows.js";
import { detailHtml } from "./table.js";
import { pageHead } from "./common.js";

// ---- pure parts ---------------------------------------------------------------

const TEMPLATE_KINDS = Object.freeze(["project_template", "track_template"]);
const WILDCARD = "lv:*";
const NAME_MAX = 60;

// Themes with a real screenshot, matched on the lower-cased name.
const THEME_SHOTS = Object.freeze([Object.freeze({ match: "quiet harbor", src: "img/quiet-harbor.png", width: 960, height: 540 })]);

function themeShot(name) {
  const lower = String(name ?? "").toLowerCase();
  return THEME_SHOTS.find((shot) => lower.includes(shot.match)) ?? null;
}

const isTheme = (row) => row.kind === "theme";
const isTemplate = (row) => TEMPLATE_KINDS.includes(row.kind);

// What the wildcard stands for: the maker's components that are not themes.
function makerRows(rows) {
  return rows.filter((row) => row.lumivester && !isTheme(row));
}

const RANK = Object.freeze({ not_installed: 2, update_available: 1 });

// The worst of the rows: something missing, else an update, else current.
function worstStatus(rows) {
  let worst = "up_to_date";
  for (const row of rows) if ((RANK[row.status] ?? 0) > (RANK[worst] ?? 0)) worst = row.status;
  return worst;
}

const lineName = (row, rows) => (inProduct(row, rows) ? row.groupTitle || row.name : row.name);

// The lines of a profile's card: {id, name, status, rows}; `rows` is what
// the line stands for when counting.
function profileLines(profile, rows) {
  const lines = [];
  for (const id of profile?.components ?? []) {
    if (id === WILDCARD) {
      const maker = makerRows(rows);
      lines.push({ id, name: `All Lumi Vester scripts (${maker.length})`, status: worstStatus(maker), rows: maker });
      continue;
    }
    const row = rows.find((r) => r.id === id);
    if (row) lines.push({ id, name: lineName(row, rows), status: row.status, rows: [row] });
    else lines.push({ id, name: id, status: "not_installed", rows: [{ id, status: "not_installed" }] });
  }
  if (profile?.theme) {
    const theme = rows.find(isTheme);
    if (theme) lines.push({ id: theme.id, name: theme.name, status: theme.status, rows: [theme] });
  }
  return lines;
}

function profileCounts(lines) {
  let install = 0;
  let updates = 0;
  for (const line of lines) {
    for (const row of line.rows) {
      if (row.status === "not_installed") install += 1;
      else if (row.status === "update_available") updates += 1;
    }
  }
  return { install, updates };
}

// The ids the drawer counts as asked for, so that only what the planner adds
// is tagged: the wildcard and the theme flag stand for what the native side
// puts in their place, the maker's rows but its themes, and the maker's themes.
function requestedIds(profile, rows) {
  const ids = [];
  const add = (id) => {
    if (!ids.includes(id)) ids.push(id);
  };
  for (const id of profile?.components ?? []) {
    if (id === WILDCARD) for (const row of makerRows(rows)) add(row.id);
    else add(id);
  }
  if (profile?.theme) for (const row of rows.filter((r) => r.lumivester && isTheme(r))) add(row.id);
  return ids;
}

function lightCls(status) {
  if (status === "up_to_date" || status === "newer_than_online") return "ok";
  if (status === "update_available") return "upd";
  return "hollow";
}

// The editor's two lists: REAPER and the other makers' components, and the
// maker's own with a product listed once, through its plug-in.
function editorLists(rows) {
  return {
    others: rows.filter((row) => row.kind === "reaper" || (!row.lumivester && !isTheme(row))),
    maker: rows.filter((row) => row.lumivester && !isTheme(row) && (!inProduct(row, rows) || row.kind === "effect")),
  };
}

function toggleId(ids, id, on) {
  const rest = ids.filter((entry) => entry !== id);
  return on ? [...rest, id] : rest;
}

function journalState(journal) {
  if (journal.undone) return "undone";
  return journal.complete ? "done" : "stopped";
}

function undoHint(undoable, keep) {
  return `${plural(undoable, "change")} can be undone. Backups of the last ${keep} journals are kept (Settings → Backups & Undo).`;
}

// The log lines and the toast of an undo report.
function undoOutcome(report) {
  const reverted = Number(report?.reverted) || 0;
  const skipped = Array.isArray(report?.skipped) ? report.skipped.map(String) : [];
  let head = `Undo: ${plural(reverted, "step")} reverted`;
  if (skipped.length) head += `, ${skipped.length} skipped`;
  const lines = [{ kind: "head", msg: head }, ...skipped.map((item) => ({ kind: "warn", msg: `skipped: ${item}` }))];
  const message = skipped.length
    ? { msg: `Undone with ${plural(skipped.length, "skipped item")} — see the log.`, kind: "warn" }
    : { msg: `Undone: ${plural(reverted, "change")} reverted.`, kind: "ok" };
  return { lines, toast: message };
}

// ---- Theme & Templates ------------------------------------------------------------

function swatchHtml(name) {
  return html`<div class="th-swatch" role="img" aria-label="${name}"><div class="sw-bar"><i></i><i></i><i></i></div>
<div class="sw-track"></div><div class="sw-track lit"></div><div class="sw-track"></div><div class="sw-meter"><i></i></div></div>`;
}

function shotHtml(row) {
  const shot = themeShot(row.name);
  if (!shot) return swatchHtml(row.name);
  return html`<img class="th-shot" src="${shot.src}" width="${shot.width}" height="${shot.height}" alt="${row.name}">`;
}

function versionPair(row) {
  const online = row.status === "update_available" ? html`<span class="amber">${verHtml(row.online)}</span>` : verHtml(row.online);
  return html`<div class="th-vers"><div class="th-ver"><div class="th-ver-k">Installed</div>${verHtml(row.installed)}</div><span class="th-arrow" aria-hidden="true">→</span><div class="th-ver"><div class="th-ver-k">Online</div>${online}</div></div>`;
}

const HINT_THEME =
  "Installing copies the theme to ColorThemes and sets it as active theme in reaper.ini. " +
  "The previous value is kept in the journal, so Undo brings the old theme back.";

function themeCard(row) {
  const installed = row.installed && !["not_installed", "unsupported", "foreign"].includes(row.status);
  const confirm = confirmHtml(row);
  return html`<article class="th-card${S.ui.detail === row.id ? " cur" : ""}" data-id="${row.id}">
<div class="th-pic">${shotHtml(row)}</div>
<div class="th-info"><div class="th-kicker">Theme</div><div class="th-name">${row.name}</div>${row.description ? html`<div class="th-desc">${row.description}</div>` : ""}
${versionPair(row)}<div class="th-status">${statusHtml(row)}</div>${confirm}
<div class="th-btns">${String(confirm) ? "" : primaryBtn(row)}${
    installed
      ? html`<button type="button" class="btn" data-act="row-do" data-a="reinstall" data-id="${row.id}" data-tip="Reinstall and set it as the active theme again">Reinstall &amp; activate</button>`
      : ""
  }<button type="button" class="btn" data-act="th-detail" data-id="${row.id}" data-tip="Changelog, files and source">Details</button>${moreBtn(row)}</div>
<div class="th-hint">${HINT_THEME}</div></div></article>`;
}

function templateLine(row) {
  const online = row.status === "update_available" ? html`<span class="amber">${verHtml(row.online)}</span>` : verHtml(row.online);
  return html`<div class="tpl-line${S.ui.detail === row.id ? " cur" : ""}" data-act="th-detail" data-id="${row.id}">
<span class="tpl-name">${row.name}</span><span class="tpl-kind">${kindLabel(row.kind)}</span><span class="tpl-vers">${verHtml(row.installed)} › ${online}</span>
<span class="tpl-st">${statusHtml(row, { short: true })}</span><span class="acts">${primaryBtn(row, { small: true })}${moreBtn(row)}</span></div>`;
}

function renderTheme(main) {
  shownMain = main;
  const rows = allRows();
  const themes = rows.filter(isTheme);
  const templates = rows.filter(isTemplate);
  const detail = rowById(S.ui.detail);
  const panel = S.ui.detailOpen !== false && detail && (isTheme(detail) || isTemplate(detail));
  main.innerHTML = String(html`<div class="misc-page th-page">${pageHead("Theme & Templates", "Color theme and project/track templates for this installation")}
<div class="misc-body">
${themes.length ? themes.map(themeCard) : html`<div class="misc-empty">No theme in the catalog.</div>`}
<section class="tpl-sec"><h2 class="sec-title">Templates <span class="sec-n mono">${templates.length}</span></h2>${
    templates.length
      ? html`<div class="tpl-list">${templates.map(templateLine)}</div>`
      : html`<div class="misc-empty"><div class="misc-empty-title">No templates in the catalog yet</div><div class="dim">Project and track templates appear here as soon as the Lumivester catalog lists them.</div></div>`
  }</section>
${panel ? html`<aside class="detail th-panel" aria-label="Details">${detailHtml(detail)}</aside>` : ""}
</div></div>`);
}

// ---- Profiles -----------------------------------------------------------------

function footHtml(profile, lines) {
  const { install, updates } = profileCounts(lines);
  const inst = curInstall();
  const todo = install > 0 || updates > 0;
  const parts = [];
  if (install) parts.push(html`<span>${install} to install</span>`);
  if (updates) parts.push(html`<span class="amber">${plural(updates, "update")}</span>`);
  const state = todo
    ? html`<span class="pf-todo">${parts.map((part, i) => html`${i ? " · " : ""}${part}`)}</span>`
    : html`<span class="pf-done">Complete in this installation</span>`;
  const tip = `Plan everything this profile still needs in ${inst?.label ?? "this installation"}`;
  return html`<div class="pf-foot">${state}<button type="button" class="btn sm${todo ? " primary" : ""}" data-act="pf-plan" data-id="${profile.id}" data-tip="${tip}"${inst ? "" : html` disabled`}>Plan profile</button></div>`;
}

function deleteQuestion(profile) {
  return html`<div class="confirm warn pf-ask" role="group" aria-label="Delete profile">
<div class="confirm-title">${I.warn}Delete “${profile.name}”?</div>
<div class="confirm-text">Only the profile is deleted, nothing is uninstalled.</div>
<div class="confirm-btns"><button type="button" class="btn sm" data-act="pe-del-no">Keep</button><button type="button" class="btn sm danger" data-act="pe-del-yes" data-id="${profile.id}">Delete profile</button></div></div>`;
}

function profileCard(profile, rows) {
  const lines = profileLines(profile, rows);
  const own = !profile.builtin;
  return html`<article class="pf-card${own ? " own" : ""}" data-id="${profile.id}">
<div class="pf-head"><div class="pf-kicker">${own ? "Own profile" : "Built-in"}</div>${
    own
      ? html`<span class="pf-icons"><button type="button" class="icon-btn pf-edit" data-act="pe-edit" data-id="${profile.id}" data-tip="Edit" aria-label="Edit">${I.edit}</button><button type="button" class="icon-btn pf-del" data-act="pe-del" data-id="${profile.id}" data-tip="Delete" aria-label="Delete">${I.trash}</button></span>`
      : ""
  }</div>
<div class="pf-name">${profile.name}</div>
<div class="pf-lines">${
    lines.length
      ? lines.map(
          (line) =>
            html`<span class="pf-line" data-tip="${stInfo(line.status).label}"><span class="led ${lightCls(line.status)}"></span>${line.name}</span>`,
        )
      : html`<span class="dim">empty</span>`
  }</div>
${S.ui.profDel === profile.id ? deleteQuestion(profile) : ""}
${footHtml(profile, lines)}</article>`;
}

function choiceLine(row, chosen, rows) {
  const product = inProduct(row, rows);
  return html`<label class="pe-choice"><input type="checkbox" data-change="pe-comp" data-id="${row.id}"${chosen.includes(row.id) ? html` checked` : ""}><span class="pe-choice-name">${lineName(row, rows)}</span>${
    row.essential ? html`<span class="ess">ESS</span>` : ""
  }<span class="pe-choice-kind">${product ? "product" : kindLabel(row.kind)}</span></label>`;
}

function editorHtml(edit, rows) {
  const { others, maker } = editorLists(rows);
  const list = (title, items) =>
    html`<fieldset class="pe-list"><legend>${title}</legend>${items.length ? items.map((row) => choiceLine(row, edit.components, rows)) : html`<span class="dim">—</span>`}</fieldset>`;
  return html`<section class="pe" aria-label="Profile editor"><h2 class="pe-title">${edit.id ? "Edit profile" : "New profile"}</h2>
<label class="pe-field"><span class="pe-label">Name</span><input id="peName" type="text" maxlength="${NAME_MAX}" value="${edit.name}" placeholder="e.g. Live rig" data-input="pe-name" data-tip="Name of the profile" autocomplete="off" spellcheck="false"></label>
<div class="pe-lists">${list("REAPER & extensions", others)}${list("Lumi Vester's Scripts", maker)}</div>
<label class="pe-switch" data-tip="Install the theme and set it active"><input type="checkbox" role="switch" data-change="pe-theme"${edit.theme ? html` checked` : ""}> Include the theme</label>
<div class="pe-btns"><button type="button" class="btn" data-act="pe-cancel">Cancel</button><button type="button" class="btn primary" data-act="pe-save" data-tip="Save the profile">Save profile</button></div></section>`;
}

function renderProfiles(main) {
  shownMain = main;
  const rows = allRows();
  const tools = html`<button type="button" class="btn primary" data-act="pe-new" data-tip="Create your own profile">${I.plus} New profile</button>`;
  main.innerHTML = String(html`<div class="misc-page pf-page">${pageHead("Profiles", "Named selections — one click turns a profile into a plan for this installation", tools)}
<div class="misc-body">${S.ui.profEdit ? editorHtml(S.ui.profEdit, rows) : ""}
<div class="pf-cards">${S.profiles.map((profile) => profileCard(profile, rows))}</div></div></div>`);
}

// ---- Activity -----------------------------------------------------------------

const UNDO_TEXT =
  "Payload files are restored from the backup if nobody changed them since. Shared files (reaper.ini, reaper-kb.ini, reapack.ini, ReaPack registry) only get their single changed values back; differing values are skipped and listed.";

const canUndoNow = (journal) => Boolean(journal?.canUndo) && !journal.undone;

function actionCell(journal) {
  if (journal.undone) return "";
  if (!journal.canUndo) {
    return html`<span class="ac-none" data-tip="This change has no undo information (e.g. standard REAPER installer)">no undo</span>`;
  }
  return html`<button type="button" class="btn sm ac-undo" data-act="undo-ask" data-id="${journal.id}" data-tip="Undo this change (asks first)"${S.run ? html` disabled` : ""}>Undo</button>`;
}

function askRow(journal) {
  return html`<tr class="ac-ask"><td colspan="5"><div class="confirm warn" role="group" aria-label="Undo">
<div class="confirm-title">${I.undo}Undo “${journal.title}”?</div><div class="confirm-text">${UNDO_TEXT}</div>
<div class="confirm-btns"><button type="button" class="btn sm" data-act="undo-no">Keep the change</button><button type="button" class="btn sm primary ac-undo" data-act="undo-yes" data-id="${journal.id}"${S.run ? html` disabled` : ""}>Undo now</button></div></div></td></tr>`;
}

function journalRow(journal) {
  const state = journalState(journal);
  const asked = S.ui.undoAsk === journal.id && canUndoNow(journal);
  return html`<tr class="ac-row ${state}" data-id="${journal.id}"><td class="ac-time mono">${fmtTime(journal.time)}</td><td class="ac-title">${journal.title}</td>
<td class="ac-steps mono">${journal.steps}</td><td class="ac-state"><span class="tag st-${state}">${state}</span></td><td class="ac-act">${actionCell(journal)}</td></tr>${asked ? askRow(journal) : ""}`;
}

function renderActivity(main) {
  shownMain = main;
  const inst = curInstall();
  const journals = S.journals ?? [];
  const tools = html`<button type="button" class="btn" data-act="log-toggle" data-tip="Show the log of this session">Session log</button>`;
  const undoable = journals.filter(canUndoNow).length;
  const body = journals.length
    ? html`<table class="grid ac-tbl"><thead><tr><th>Time</th><th>Change</th><th>Steps</th><th>State</th><th></th></tr></thead><tbody>${journals.map(journalRow)}</tbody></table>
<div class="ac-hint">${undoHint(undoable, S.settings?.keepBackups ?? 0)}</div>`
    : html`<div class="misc-empty"><div class="misc-empty-title">No changes yet</div><div class="dim">Applied plans appear here with an Undo button.</div></div>`;
  main.innerHTML = String(html`<div class="misc-page ac-page">${pageHead("Activity", `Journal of ${inst?.label ?? "this installation"} — every applied plan, newest first`, tools)}
<div class="misc-body">${body}</div></div>`);
}

// ---- actions ------------------------------------------------------------------

// The element the pages were last drawn into.
let shownMain = null;

function nameField() {
  return shownMain?.querySelector("#peName") ?? null;
}

function editProfile(profile) {
  S.ui.profEdit = profile
    ? { id: profile.id, name: profile.name, components: [...(profile.components ?? [])], theme: Boolean(profile.theme) }
    : { id: null, name: "", components: [], theme: false };
  changed("ui");
  nameField()?.focus();
}

async function saveProfile(button) {
  const edit = S.ui.profEdit;
  if (!edit) return;
  const name = String(edit.name ?? "").trim();
  if (name === "") {
    toast("Give the profile a name.", "warn");
    nameField()?.focus();
    return;
  }
  button.disabled = true;
  try {
    S.profiles = await api.saveProfile({ id: edit.id ?? "", name, builtin: false, components: [...edit.components], theme: edit.theme });
    if (S.ui.profEdit === edit) S.ui.profEdit = null;
    changed("data");
    toast("Profile saved.");
  } catch (e) {
    if (button.isConnected) button.disabled = false;
    errToast(e);
  }
}

async function deleteProfile(id) {
  try {
    S.profiles = await api.deleteProfile(id);
    S.ui.profDel = null;
    if (S.ui.profEdit?.id === id) S.ui.profEdit = null;
    changed("data");
    toast("Profile deleted.");
  } catch (e) {
    errToast(e);
  }
}

function planProfile(id) {
  const profile = S.profiles.find((p) => p.id === id);
  const installId = S.cur;
  if (!profile || !installId) return;
  showPlan((sel) => api.planProfile(installId, profile.id, sel), { requested: requestedIds(profile, allRows()) });
}

async function undoNow(button) {
  const id = button.dataset.id;
  const installId = S.cur;
  button.disabled = true;
  try {
    const report = await api.undoJournal(installId, id);
    if (S.ui.undoAsk === id) S.ui.undoAsk = null;
    const outcome = undoOutcome(report);
    for (const line of outcome.lines) addLog(line.kind, line.msg);
    toast(outcome.toast.msg, outcome.toast.kind, outcome.toast.kind === "warn" ? 6000 : undefined);
  } catch (e) {
    if (button.isConnected) button.disabled = false;
    errToast(e);
    return;
  }
  try {
    await refreshAll();
  } catch (e) {
    errToast(e);
  }
}

// A run that starts while Activity is shown: no undo until it ends (the end
// redraws the page).
function onTopic(topic) {
  if (topic !== "run-start" || S.route.page !== "activity") return;
  for (const button of shownMain?.querySelectorAll(".ac-undo") ?? []) button.disabled = true;
}

function registerTheme() {
  act("th-detail", (el) => {
    S.ui.detail = el.dataset.id;
    S.ui.detailOpen = true;
    if (S.ui.confirm && S.ui.confirm.id !== el.dataset.id) S.ui.confirm = null;
    changed("ui");
  });
}

function registerProfiles() {
  act("pe-new", () => editProfile(null));
  act("pe-edit", (el) => {
    const profile = S.profiles.find((p) => p.id === el.dataset.id);
    if (profile) editProfile(profile);
  });
  act("pe-cancel", () => {
    S.ui.profEdit = null;
    changed("ui");
  });
  act("pe-save", (el) => saveProfile(el));
  act("pe-del", (el) => {
    S.ui.profDel = el.dataset.id;
    changed("ui");
  });
  act("pe-del-no", () => {
    S.ui.profDel = null;
    changed("ui");
  });
  act("pe-del-yes", (el) => deleteProfile(el.dataset.id));
  act("pf-plan", (el) => planProfile(el.dataset.id));
  onInputOf("pe-name", (el) => {
    if (S.ui.profEdit) S.ui.profEdit.name = el.value;
  });
  onChangeOf("pe-comp", (el) => {
    const edit = S.ui.profEdit;
    if (edit) edit.components = toggleId(edit.components, el.dataset.id, el.checked);
  });
  onChangeOf("pe-theme", (el) => {
    if (S.ui.profEdit) S.ui.profEdit.theme = el.checked;
  });
}

function registerActivity() {
  act("undo-ask", (el) => {
    S.ui.undoAsk = el.dataset.id;
    changed("ui");
  });
  act("undo-no", () => {
    S.ui.undoAsk = null;
    changed("ui");
  });
  act("undo-yes", (el) => undoNow(el));
  onChange(onTopic);
}

// The three pages, each with the face of every page.
const themePage = Object.freeze({ render: renderTheme, register: registerTheme });
const profilesPage = Object.freeze({ render: renderProfiles, register: registerProfiles });
const activityPage = Object.freeze({ render: renderActivity, register: registerActivity });

export {
  THEME_SHOTS,
  themeShot,
  makerRows,
  worstStatus,
  profileLines,
  profileCounts,
  requestedIds,
  lightCls,
  editorLists,
  toggleId,
  journalState,
  undoHint,
  undoOutcome,
  themePage,
  profilesPage,
  activityPage,
};
