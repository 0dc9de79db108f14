// Repositories: browsing every package of every repository, the list of
// repositories with adding, switching and removing, and the user's own
// stars and notes on both.
import { api } from "../api.js";
import { S, changed, onChange } from "../store.js";
import { html, I, plural, kindLabel, ago } from "../util.js";
import { act, onChangeOf, toast, errToast } from "../ui.js";
import { statusHtml, verHtml, planFor } from "../rows.js";
import { showPlan } from "../plan.js";
import { pageHead, searchBox } from "./common.js";

const PAGE_SIZE = 100;
const TYPING_MS = 220;
const NOTE_MAX = 2000;
const NOTE_TIP_MAX = 140;

const STATUS_FILTERS = Object.freeze([
  { value: "", label: "All", tip: "Every package" },
  { value: "updates", label: "Updates", tip: "Installed packages with a newer version online" },
  { value: "installed", label: "Installed", tip: "Packages present in this installation" },
  { value: "not_installed", label: "Not installed", tip: "Packages you can still install" },
]);

const ORIGIN = Object.freeze({
  builtin: { label: "Built in", tip: "Part of the program: Lumi Vester and ReaTeam Extensions." },
  reapack: {
    label: "ReaPack",
    tip: "From the ReaPack settings of one of your installations. The manager only reads that list.",
  },
  user: { label: "Added here", tip: "Added in this manager. You can remove it again." },
});

// ---- pure parts -------------------------------------------------------------

// Numbers requests; only the newest one's answer may be used.
function newestOnly() {
  let last = 0;
  return { next: () => ++last, isNewest: (n) => n === last };
}

// Clicking the lit star that equals the rating clears it.
function starRating(rating, star) {
  return Number(rating) === star ? 0 : star;
}

function noteTip(text) {
  const chars = Array.from(String(text ?? ""));
  if (chars.length === 0) return "Add your own note";
  return chars.length > NOTE_TIP_MAX ? `${chars.slice(0, NOTE_TIP_MAX).join("")}…` : chars.join("");
}

// The host to ask about: named by the refusal, else the typed address's.
function consentHost(message, url) {
  const named = /host not allowed:\s*(\S+)/.exec(String(message ?? ""));
  if (named) return named[1];
  try {
    return new URL(String(url ?? "").trim()).hostname;
  } catch {
    return "";
  }
}

function emptyPage() {
  return { total: 0, rows: [], repos: [], kinds: [], installed: 0, updates: 0 };
}

// "More" keeps the loaded rows and takes the newest totals and facets.
function appendPage(loaded, next) {
  return { ...next, rows: [...(loaded?.rows ?? []), ...(next.rows ?? [])] };
}

function browseQuery(st, offset) {
  return { text: st.q, repo: st.repo, kind: st.kind, status: st.status, offset, limit: PAGE_SIZE };
}

// ---- state ------------------------------------------------------------------

const START = Object.freeze({
  q: "",
  repo: "",
  kind: "",
  status: "",
  page: null,
  loading: false,
  err: "",
  cur: null,
  noteKey: null,
  noteDraft: "",
  list: null,
  listLoading: false,
  listErr: "",
  reapack: null,
  addUrl: "",
  addName: "",
  addBusy: false,
  consent: null,
});

// Other pages may set a search (showing a row here) before this page ran.
// Sealed once filled: a field START does not declare cannot be added.
function state() {
  S.ui.repos ??= {};
  const st = S.ui.repos;
  if (Object.isSealed(st)) return st;
  for (const [key, value] of Object.entries(START)) if (!(key in st)) st[key] = value;
  return Object.seal(st);
}

const redraw = () => changed("ui");

// ---- browse -----------------------------------------------------------------

const browseTurn = newestOnly();
// The state object the open browse request writes into: showing a row from
// another page replaces the page state, and its request must start afresh.
let browseFor = null;
let typingTimer = null;

// Drops the page and any answer still on its way for it.
function dropBrowse() {
  const st = state();
  st.page = null;
  st.loading = false;
  browseTurn.next();
  browseFor = null;
}

async function loadBrowse({ more = false } = {}) {
  const st = state();
  const installId = S.cur;
  if (installId === null || installId === undefined) return;
  const turn = browseTurn.next();
  const keep = more && st.page && st.cur === installId ? st.page : null;
  st.loading = true;
  st.err = "";
  st.cur = installId;
  browseFor = st;
  redraw();
  const newest = () => browseTurn.isNewest(turn) && S.ui.repos === st;
  try {
    const answer = await api.browsePackages(installId, browseQuery(st, keep ? keep.rows.length : 0));
    if (!newest()) return;
    st.page = keep ? appendPage(keep, answer) : answer;
  } catch (failure) {
    if (!newest()) return;
    st.err = failure?.message ?? String(failure);
    st.page ??= emptyPage();
  }
  st.loading = false;
  browseFor = null;
  redraw();
}

// The browse tab shown without a page and without a request for it.
function browseIfNone() {
  const st = state();
  if (S.route.page !== "repos" || S.route.sub === "list") return;
  if (!st.page && !(st.loading && browseFor === st)) loadBrowse();
}

function searchTyped(text) {
  state().q = text;
  clearTimeout(typingTimer);
  typingTimer = setTimeout(() => {
    typingTimer = null;
    loadBrowse();
  }, TYPING_MS);
}

// ---- notes ------------------------------------------------------------------

function noteOf(key) {
  const note = Object.hasOwn(S.notes ?? {}, key) ? S.notes[key] : null;
  return { note: String(note?.note ?? ""), rating: Number(note?.rating) || 0 };
}

function starsHtml(key, name) {
  const { rating } = noteOf(key);
  // The star is drawn by the style sheet: a row holds many of them, and no
  // child element each keeps a long list light.
  return html`${[1, 2, 3, 4, 5].map(
    (i) =>
      html`<button type="button" class="star${i <= rating ? " lit" : ""}" data-act="nt-star" data-key="${key}" data-i="${i}" data-tip="${`${i} of 5${i === rating ? " (click to clear)" : ""}`}" aria-label="${`${i} of 5 stars for ${name}`}"></button>`,
  )}`;
}

function noteCell(key, name) {
  const { note } = noteOf(key);
  const open = state().noteKey === key;
  return html`<span class="nt-cell">${starsHtml(key, name)}<button type="button" class="icon-btn nt-edit${note ? " on" : ""}" data-act="nt-edit" data-key="${key}" data-tip="${noteTip(note)}" aria-label="${`Note on ${name}`}" aria-expanded="${open ? "true" : "false"}">${I.edit}</button></span>`;
}

function noteLine(key) {
  const { note } = noteOf(key);
  if (!note) return "";
  return html`<div class="nt-line" data-tip="${note}"><span class="dim">My note: </span><i>${note}</i></div>`;
}

function noteEditor(key, name, cols) {
  const st = state();
  if (st.noteKey !== key) return "";
  const saved = noteOf(key);
  return html`<tr class="nt-row"><td colspan="${cols}"><div class="nt-editor">
<label class="nt-title" for="rpNote">Your note on ${name}</label>
<textarea id="rpNote" rows="3" maxlength="${NOTE_MAX}" spellcheck="true" placeholder="e.g. works well with my live rig, check again after the next update">${st.noteDraft}</textarea>
<div class="nt-hint dim">Only on this computer, never sent anywhere. The stars (1 to 5) are set in the list.</div>
<div class="confirm-btns">${
    saved.note || saved.rating
      ? html`<button type="button" class="btn sm danger" data-act="nt-clear" data-key="${key}" data-tip="Delete the note and the stars">Delete note</button>`
      : ""
  }<button type="button" class="btn sm" data-act="nt-cancel">Cancel</button><button type="button" class="btn sm primary" data-act="nt-save" data-key="${key}">Save note</button></div>
</div></td></tr>`;
}

async function saveNote(key, text, rating, done) {
  try {
    S.notes = await api.setNote(key, text, rating);
    if (done) toast(done);
  } catch (failure) {
    errToast(failure);
  }
  redraw();
}

// ---- browse tab -------------------------------------------------------------

function filtersHtml(st, page) {
  const repoFacets = page?.repos ?? [];
  const kindFacets = page?.kinds ?? [];
  const all = repoFacets.reduce((sum, f) => sum + (Number(f.count) || 0), 0);
  const option = (value, label, chosen) => html`<option value="${value}"${chosen === value ? html` selected` : ""}>${label}</option>`;
  return html`<div class="rp-filters">
<select data-change="rp-repo" data-tip="Only packages of one repository" aria-label="Repository">${option("", `All repositories (${all})`, st.repo)}${repoFacets.map((f) =>
    option(f.key, `${f.key} (${f.count})`, st.repo),
  )}</select>
<select data-change="rp-kind" data-tip="Only one type of package" aria-label="Type">${option("", "All types", st.kind)}${kindFacets.map((f) =>
    option(f.key, `${kindLabel(f.key)} (${f.count})`, st.kind),
  )}</select>
<div class="segs">${STATUS_FILTERS.map(
    (f) =>
      html`<button type="button" class="seg${st.status === f.value ? " on" : ""}" data-act="rp-status" data-s="${f.value}" data-tip="${f.tip}" aria-pressed="${st.status === f.value ? "true" : "false"}">${f.label}</button>`,
  )}</div>
${page ? html`<span class="rp-counts dim">${plural(page.total, "package")} · ${page.installed} installed · ${plural(page.updates, "update")}</span>` : ""}
</div>`;
}

function packageRow(row) {
  const key = `pkg:${row.id}`;
  const update = row.status === "update_available";
  const name = row.lumivester ? String(row.name ?? "").toUpperCase() : row.name;
  const second = [row.category, row.description].filter((part) => part).join(" · ");
  const removable = row.installed && row.status !== "not_installed" && row.status !== "unsupported";
  return html`<tr class="row" data-id="${row.id}">
<td class="c-name"><div class="rp-pkg"><span class="row-name">${name}</span>${second ? html`<span class="row-desc" data-tip="${second}">${second}</span>` : ""}</div>${noteLine(key)}</td>
<td class="c-repo">${row.repo}</td><td class="c-type">${kindLabel(row.kind)}</td>
<td class="c-ver">${verHtml(row.installed)}</td><td class="c-ver${update ? " amber" : ""}">${verHtml(row.online)}</td>
<td class="c-st">${statusHtml(row, { short: true })}</td><td class="c-note">${noteCell(key, row.name)}</td>
<td class="c-act"><span class="acts">${
    row.homepage
      ? html`<button type="button" class="link-btn rp-web" data-act="rp-open" data-url="${row.homepage}" data-tip="Open the web page of this package">Web page</button>`
      : ""
  }${
    row.status === "not_installed"
      ? html`<button type="button" class="btn sm primary" data-act="rp-do" data-a="install" data-id="${row.id}" data-name="${row.name}" data-tip="${`Plan the installation of ${row.name}`}">Install</button>`
      : ""
  }${
    update
      ? html`<button type="button" class="btn sm amber" data-act="rp-do" data-a="update" data-id="${row.id}" data-name="${row.name}" data-tip="${`Plan the update of ${row.name}`}">Update</button>`
      : ""
  }${
    removable
      ? html`<button type="button" class="icon-btn rp-rm" data-act="rp-do" data-a="remove" data-id="${row.id}" data-name="${row.name}" data-tip="${`Plan the removal of ${row.name} (a backup is made first)`}" aria-label="${`Remove ${row.name}`}">${I.trash}</button>`
      : ""
  }</span></td></tr>${noteEditor(key, row.name, 8)}`;
}

const BROWSE_HEAD = html`<thead><tr><th class="c-name">Package</th><th class="c-repo">Repository</th><th class="c-type">Type</th><th class="c-ver">Installed</th><th class="c-ver">Online</th><th class="c-st">Status</th><th class="c-note" data-tip="Your own stars and notes, kept on this computer">My notes</th><th class="c-act">Action</th></tr></thead>`;

// What a drawn row shows beside its data: its note, its stars and whether
// its editor is open. The data itself only changes with a new row object.
function rowLook(st, row) {
  const key = `pkg:${row.id}`;
  const { note, rating } = noteOf(key);
  return `${st.noteKey === key ? 1 : 0}${rating}${note}`;
}

function emptyHtml(st) {
  if (st.err) return html`<div class="tbl-empty"><div class="tbl-empty-title">The search failed</div><div class="dim">${st.err}</div></div>`;
  const why = st.q.trim() ? `Nothing matches “${st.q}”. Try fewer words or another filter.` : "Nothing to show with these filters.";
  return html`<div class="tbl-empty"><div class="tbl-empty-title">No packages found</div><div class="dim">${why}</div></div>`;
}

function moreHtml(st, page) {
  const loaded = page?.rows?.length ?? 0;
  const rest = Math.max(0, (Number(page?.total) || 0) - loaded);
  if (loaded === 0 || rest === 0) return "";
  return html`<div class="rp-more"><button type="button" class="btn" data-act="rp-more"${st.loading ? html` disabled` : ""}>Show ${Math.min(PAGE_SIZE, rest)} more</button> <span class="dim">(${loaded} of ${page.total})</span></div>`;
}

function browseBody() {
  return html`<div class="rp-slot" data-slot="filters"></div><div class="rp-slot" data-slot="list"></div><div class="rp-slot" data-slot="more"></div>`;
}

// ---- drawing the browse tab in place ----------------------------------------
// The browse tab is built once; later redraws change only what differs. The
// table is replaced once per search; a page from "more" is appended; a row
// is drawn again when its note, stars or editor changed. The filter row, the
// waiting and empty states and the "more" line are replaced when their
// markup changed. A long list thus costs each redraw a walk over its rows,
// not a new document.

let drawn = null;

function drawSlot(name, markup) {
  const text = String(markup);
  if (drawn.marks[name] === text) return;
  drawn.marks[name] = text;
  drawn.slots[name].innerHTML = text;
}

// Entries from `first` on: a row element, then its editor row when open.
function bindRows(entries, first) {
  let el = first;
  for (const entry of entries) {
    entry.el = el;
    el = el.nextElementSibling;
    if (el?.classList.contains("nt-row")) el = el.nextElementSibling;
  }
}

function redrawRow(entry) {
  const old = entry.el;
  const editor = old.nextElementSibling?.classList.contains("nt-row") ? old.nextElementSibling : null;
  old.insertAdjacentHTML("afterend", String(packageRow(entry.row)));
  entry.el = old.nextElementSibling;
  old.remove();
  editor?.remove();
}

// The drawn rows are the first rows of `rows`, the same objects: "more"
// keeps the loaded ones.
function continues(entries, rows) {
  if (rows.length < entries.length) return false;
  for (let i = 0; i < entries.length; i++) if (entries[i].row !== rows[i]) return false;
  return true;
}

function drawRows(st, rows) {
  const table = drawn.table;
  if (!table || !continues(table.entries, rows)) {
    const entries = rows.map((row) => ({ row, look: rowLook(st, row), el: null }));
    drawn.marks.list = null;
    drawn.slots.list.innerHTML = String(
      html`<table class="grid tbl rp-tbl rp-browse">${BROWSE_HEAD}<tbody>${rows.map(packageRow)}</tbody></table>`,
    );
    const tbody = drawn.slots.list.querySelector("tbody");
    bindRows(entries, tbody.firstElementChild);
    drawn.table = { tbody, entries };
    return;
  }
  for (const entry of table.entries) {
    const look = rowLook(st, entry.row);
    if (look === entry.look) continue;
    entry.look = look;
    redrawRow(entry);
  }
  if (rows.length === table.entries.length) return;
  const added = rows.slice(table.entries.length).map((row) => ({ row, look: rowLook(st, row), el: null }));
  const last = table.tbody.lastElementChild;
  table.tbody.insertAdjacentHTML("beforeend", added.map((entry) => String(packageRow(entry.row))).join(""));
  bindRows(added, last ? last.nextElementSibling : table.tbody.firstElementChild);
  table.entries.push(...added);
}

function drawBrowse(st) {
  const page = st.page;
  const rows = page?.rows ?? [];
  drawSlot("filters", filtersHtml(st, page));
  if (rows.length > 0) drawRows(st, rows);
  else {
    drawn.table = null;
    drawSlot("list", page ? emptyHtml(st) : html`<div class="rp-wait dim">Reading the repositories…</div>`);
  }
  drawSlot("more", moreHtml(st, page));
}

// ---- list tab ---------------------------------------------------------------

async function loadReapackIds({ keepOnFailure }) {
  const installId = S.cur;
  let ids = null;
  let failed = false;
  if (installId !== null && installId !== undefined) {
    try {
      ids = await api.reapackRepoIds(installId);
    } catch {
      failed = true;
    }
  }
  // An answer for an installation that is no longer selected is not shown.
  if (S.cur !== installId) return;
  if (!(failed && keepOnFailure)) state().reapack = ids;
}

async function loadList() {
  const st = state();
  if (st.listLoading) return;
  st.listLoading = true;
  redraw();
  let list = null;
  let err = "";
  try {
    list = await api.listRepos();
  } catch (failure) {
    err = failure?.message ?? String(failure);
  }
  await loadReapackIds({ keepOnFailure: false });
  // Read again: another page may have replaced the page state meanwhile.
  const now = state();
  now.list = list ?? now.list ?? [];
  now.listErr = err;
  now.listLoading = false;
  redraw();
}

async function addRepo(approve) {
  const st = state();
  const url = st.addUrl.trim();
  if (url === "" || st.addBusy) return;
  st.addBusy = true;
  st.listErr = "";
  redraw();
  const name = st.addName.trim();
  let list = null;
  let failure = null;
  try {
    list = await api.addRepo(url, name === "" ? null : name, approve);
  } catch (error) {
    failure = error;
  }
  const now = state();
  if (list) {
    now.list = list;
    now.addUrl = "";
    now.addName = "";
    now.consent = null;
    dropBrowse();
    toast("Repository added.");
  } else if (failure?.code === "host_not_allowed") now.consent = consentHost(failure.message, url) || null;
  else {
    now.listErr = failure?.message ?? String(failure);
    now.consent = null;
  }
  now.addBusy = false;
  redraw();
}

// Replaces the list with a command's answer; the browse page then is stale.
async function changeList(command, done) {
  try {
    const list = await command();
    state().list = list;
    dropBrowse();
    if (done) toast(done);
  } catch (failure) {
    errToast(failure);
  }
  redraw();
}

function addForm(st) {
  const blank = st.addUrl.trim() === "";
  return html`<section class="rp-add">
<div class="rp-add-title">Add a repository</div>
<div class="rp-add-hint dim">The address of its <span class="mono">index.xml</span> (https). The same kind of address ReaPack uses.</div>
<div class="rp-add-fields"><input id="rpUrl" type="url" value="${st.addUrl}" placeholder="https://github.com/maker/reapack-repo/raw/master/index.xml" autocomplete="off" spellcheck="false" aria-label="Index address">
<input id="rpName" type="text" value="${st.addName}" placeholder="Name (optional)" autocomplete="off" aria-label="Name">
<button type="button" id="rpAdd" class="btn primary" data-act="rp-add"${blank || st.addBusy ? html` disabled` : ""}>${st.addBusy ? "Checking…" : "Add"}</button></div>
${st.consent ? consentBox(st.consent) : ""}${st.listErr ? html`<div class="rp-err" role="alert">${I.block}<span>${st.listErr}</span></div>` : ""}
</section>`;
}

function consentBox(host) {
  return html`<div class="confirm warn rp-consent" role="group" aria-label="Allow a host">
<div class="confirm-title">${I.warn}Allow downloads from ${host}?</div>
<div class="confirm-text">This host is not on the built-in list. If you add this repository, the manager reads its index from <span class="mono">${host}</span> and downloads the packages you choose from the addresses inside it. Only add repositories you trust: scripts run inside REAPER.</div>
<div class="confirm-btns"><button type="button" class="btn sm primary" data-act="rp-consent-yes">Allow and add</button><button type="button" class="btn sm" data-act="rp-consent-no">Cancel</button></div>
</div>`;
}

function stateCell(repo) {
  if (!repo.enabled) return html`<span class="dim">Off</span>`;
  if (repo.ok === false) return html`<span class="rp-bad" data-tip="${repo.error || "Could not be read"}">Not readable</span>`;
  if (repo.ok === true) {
    return html`<span class="rp-good" data-tip="${repo.fetchedAt ? `Read ${ago(repo.fetchedAt)}` : "Read"}">${plural(Number(repo.packages) || 0, "package")}</span>`;
  }
  return html`<span class="dim">—</span>`;
}

function reapackCell(repo, reapack) {
  if (!reapack || !reapack.available) {
    return html`<span class="dim" data-tip="ReaPack is not set up in the selected installation yet (no reapack.ini).">—</span>`;
  }
  if ((reapack.ids ?? []).includes(repo.id)) {
    return html`<span class="rp-in" data-tip="ReaPack in the selected installation already lists this repository.">In ReaPack</span>`;
  }
  return html`<button type="button" class="btn sm" data-act="rp-to-reapack" data-id="${repo.id}" data-tip="${`Optional: also add ${repo.name} to the ReaPack of the selected installation (REAPER must be closed)`}">Add to ReaPack</button>`;
}

function switchCell(repo) {
  if (repo.origin === "builtin") return html`<span class="dim" data-tip="Built-in repositories are always on">always on</span>`;
  const tip = repo.enabled ? "Switch this repository off" : "Switch this repository on";
  return html`<label class="switch" data-tip="${tip}"><input type="checkbox" role="switch" data-change="rp-toggle" data-id="${repo.id}"${repo.enabled ? html` checked` : ""} aria-label="${tip}"><span class="switch-knob"></span></label>`;
}

function repoRow(repo, reapack) {
  const key = `repo:${repo.id}`;
  const origin = Object.hasOwn(ORIGIN, repo.origin) ? ORIGIN[repo.origin] : ORIGIN.user;
  return html`<tr class="row" data-id="${repo.id}">
<td class="c-name"><span class="row-name">${repo.name}</span><div class="mono dim rp-url" data-tip="${repo.url}">${repo.url}</div>${noteLine(key)}</td>
<td class="c-src"><span data-tip="${origin.tip}">${origin.label}</span></td>
<td class="c-host"><span class="mono"${repo.approved ? html` data-tip="This host is approved for downloads"` : ""}>${repo.host}</span>${
    repo.approved ? "" : html` <span class="rp-unapproved" data-tip="Not approved yet">not approved</span>`
  }</td>
<td class="c-state">${stateCell(repo)}</td><td class="c-rp">${reapackCell(repo, reapack)}</td><td class="c-on">${switchCell(repo)}</td>
<td class="c-note">${noteCell(key, repo.name)}</td>
<td class="c-act">${
    repo.removable
      ? html`<button type="button" class="icon-btn rp-rm" data-act="rp-remove" data-id="${repo.id}" data-tip="Remove this repository from the manager" aria-label="${`Remove ${repo.name}`}">${I.trash}</button>`
      : ""
  }</td></tr>${noteEditor(key, repo.name, 8)}`;
}

function notice() {
  return html`<div class="rp-notice dim"><p><b>Add to ReaPack — optional.</b> The manager finds and updates the packages of every repository on its own, so you never have to do this. Do it if you also want ReaPack itself to know a repository: it then shows up in ReaPack's own <i>Browse packages</i> and <i>Manage repositories</i> windows, and ReaPack can update its packages too.</p>
<p>The manager writes one line to the <span class="mono">reapack.ini</span> of the installation selected on the left, so it needs REAPER to be closed and ReaPack to be set up there. It is a normal plan with a preview, and <i>Undo</i> in Activity takes it back.</p>
<p>Repositories that come from ReaPack are listed here too; turning one off only hides it in this manager.</p></div>`;
}

function listBody(st) {
  if (st.listLoading && !st.list) return html`${addForm(st)}<div class="rp-wait dim">Reading the repositories…</div>`;
  const list = st.list ?? [];
  const on = list.filter((repo) => repo.enabled).length;
  return html`${addForm(st)}<div class="rp-count dim">${plural(list.length, "repository", "repositories")} · ${on} on</div>
<table class="grid tbl rp-tbl rp-list"><thead><tr><th class="c-name">Repository</th><th class="c-src">Source</th><th class="c-host">Host</th><th class="c-state">State</th><th class="c-rp" data-tip="Is the repository also in ReaPack's own list? (selected installation)">ReaPack</th><th class="c-on">On</th><th class="c-note">My notes</th><th class="c-act"></th></tr></thead>
<tbody>${list.map((repo) => repoRow(repo, st.reapack))}</tbody></table>${notice()}`;
}

// ---- the page ---------------------------------------------------------------

const SUB_BROWSE = "Every package of every repository: Lumi Vester’s, ReaPack’s and your own. Install, update and remove like anything else.";
const SUB_LIST = "The repositories the manager reads. Add your own; the ones from ReaPack are found automatically.";

function render(main, sub) {
  const st = state();
  const tab = sub === "list" ? "list" : "browse";
  if (st.cur !== S.cur && (st.page || st.loading)) dropBrowse();
  const same = drawn && drawn.tab === tab && drawn.st === st && drawn.root.parentNode === main;
  if (!same) {
    const tabs = html`<div class="segs rp-tabs"><a class="seg${tab === "browse" ? " on" : ""}" href="#/repos" data-tip="Search every package of every repository">Browse packages</a><a class="seg${tab === "list" ? " on" : ""}" href="#/repos/list" data-tip="The repositories the manager reads">Repositories</a></div>`;
    const tools = tab === "browse" ? html`${searchBox("rpSearch", st.q, "Search all repositories")}${tabs}` : tabs;
    main.innerHTML = String(
      html`<div class="rp-page">${pageHead("Repositories", tab === "browse" ? SUB_BROWSE : SUB_LIST, tools)}<div class="rp-body">${
        tab === "browse" ? browseBody() : ""
      }</div></div>`,
    );
    const root = main.firstElementChild;
    drawn = { tab, st, root, body: root.querySelector(".rp-body"), slots: {}, marks: {}, table: null };
    for (const el of root.querySelectorAll("[data-slot]")) drawn.slots[el.dataset.slot] = el;
  }
  // The list of repositories is short: drawn whole each time.
  if (tab === "list") drawn.body.innerHTML = String(listBody(st));
  else drawBrowse(st);
  // Started after this draw, which they draw again.
  if (tab === "browse") queueMicrotask(browseIfNone);
  if (tab === "list" && !st.list && !st.listLoading) queueMicrotask(() => loadList());
}

// ---- actions ----------------------------------------------------------------

function registerReposActions() {
  act("rp-status", (el) => {
    state().status = el.dataset.s ?? "";
    loadBrowse();
  });
  act("rp-more", () => loadBrowse({ more: true }));
  act("rp-open", (el) => {
    api.openUrl(el.dataset.url ?? "").catch(errToast);
  });
  act("rp-do", (el) => {
    const id = el.dataset.id;
    // The run's end drops the browse page (below), so it is asked again.
    planFor(el.dataset.a, [id], { origin: "repos", names: { [id]: el.dataset.name ?? id } });
  });
  act("rp-add", () => addRepo(false));
  act("rp-consent-yes", () => addRepo(true));
  act("rp-consent-no", () => {
    state().consent = null;
    redraw();
  });
  act("rp-to-reapack", (el) => {
    const installId = S.cur;
    const repoId = el.dataset.id;
    showPlan(() => api.planRepoToReapack(installId, repoId), {
      origin: "repos",
      onDone: async () => {
        await loadReapackIds({ keepOnFailure: true });
        redraw();
      },
    });
  });
  act("rp-remove", (el) => changeList(() => api.removeRepo(el.dataset.id), "Repository removed."));
  onChangeOf("rp-toggle", (el) => changeList(() => api.setRepoEnabled(el.dataset.id, el.checked)));
  onChangeOf("rp-repo", (el) => {
    state().repo = el.value;
    loadBrowse();
  });
  onChangeOf("rp-kind", (el) => {
    state().kind = el.value;
    loadBrowse();
  });

  act("nt-star", (el) => {
    const key = el.dataset.key;
    const saved = noteOf(key);
    saveNote(key, saved.note, starRating(saved.rating, Number(el.dataset.i)));
  });
  act("nt-edit", (el) => {
    const st = state();
    const key = el.dataset.key;
    if (st.noteKey === key) st.noteKey = null;
    else {
      st.noteKey = key;
      st.noteDraft = noteOf(key).note;
    }
    redraw();
    if (st.noteKey) document.getElementById("rpNote")?.focus({ preventScroll: true });
  });
  act("nt-cancel", () => {
    state().noteKey = null;
    redraw();
  });
  act("nt-clear", (el) => {
    state().noteKey = null;
    saveNote(el.dataset.key, "", 0);
  });
  act("nt-save", (el) => {
    const st = state();
    const key = el.dataset.key;
    st.noteKey = null;
    saveNote(key, st.noteDraft, noteOf(key).rating, "Note saved.");
  });
}

function onInput(event) {
  const el = event.target;
  if (!(el instanceof HTMLElement)) return;
  const st = state();
  switch (el.id) {
    case "rpSearch":
      searchTyped(el.value);
      break;
    case "rpUrl": {
      st.addUrl = el.value;
      const add = document.getElementById("rpAdd");
      if (add) add.disabled = st.addBusy || st.addUrl.trim() === "";
      break;
    }
    case "rpName":
      st.addName = el.value;
      break;
    case "rpNote":
      st.noteDraft = el.value;
      break;
    default:
  }
}

function onKeyDown(event) {
  const id = event.target instanceof HTMLElement ? event.target.id : "";
  if (event.key === "Enter" && (id === "rpUrl" || id === "rpName")) {
    event.preventDefault();
    addRepo(false);
  }
}

// Any run may change what is installed, so the browse page is asked again.
// The ReaPack column shows the selected installation; a list loaded for
// another one is asked again.
function onTopic(topic) {
  if (topic === "run-end") dropBrowse();
  if (topic !== "install") return;
  const st = state();
  if (st.list === null) return;
  loadReapackIds({ keepOnFailure: false }).then(redraw);
}

// The page's actions, its topics and its fields' own listeners.
function register() {
  registerReposActions();
  onChange(onTopic);
  globalThis.document?.addEventListener("input", onInput);
  globalThis.document?.addEventListener("keydown", onKeyDown);
}

// The sub-page "list" is the list of repositories; anything else browses.
const page = Object.freeze({ render: (main, route) => render(main, route.sub === "list" ? "list" : "browse"), register });

export {
  PAGE_SIZE,
  STATUS_FILTERS,
  ORIGIN,
  newestOnly,
  starRating,
  noteTip,
  consentHost,
  appendPage,
  browseQuery,
  page,
  loadBrowse,
};
