// The component tables: Extensions and Lumi Vester's Scripts. What a table
// shows (search, filters, sort, groups, selection, changelog, highlight) is
// worked out by pure functions first; then the detail panel, then the page,
// its actions and keys.
import { S, changed, curInstall, rowById } from "../store.js";
import { html, esc, raw, I, plural, textCmp, kindLabel, stInfo, isInstalled, joinPath, fmtDate } from "../util.js";
import { act, onInputOf } from "../ui.js";
import { statusHtml, verHtml, primaryBtn, moreBtn, confirmHtml, planFor, setPin, productGroups } from "../rows.js";
import { pageHead, searchBox } from "./common.js";

// Kinds with a page of their own (the theme page).
const THEME_KINDS = Object.freeze(["theme", "project_template", "track_template"]);

const CFG = Object.freeze({
  extensions: Object.freeze({
    title: "Extensions",
    sub: "REAPER and the standard extensions from their official sources",
    grouped: false,
    typeCol: false,
    placeholder: "Search extensions",
    keeps: (row) => !row.lumivester && !row.thirdParty && !THEME_KINDS.includes(row.kind),
  }),
  lumivester: Object.freeze({
    title: "Lumi Vester's Scripts",
    sub: "Products from the Lumi Vester index and catalog — Install brings the whole product (plug-in and companion scripts)",
    grouped: true,
    typeCol: true,
    placeholder: "Search products and packages",
    keeps: (row) => Boolean(row.lumivester) && !THEME_KINDS.includes(row.kind),
  }),
});

const isReaper = (row) => row.kind === "reaper";
const hasUpdate = (row) => row.status === "update_available";

// In display order: the page head shows them as segments.
const FILTERS = Object.freeze({
  all: Object.freeze({ label: "All", tip: "Show everything", keeps: () => true }),
  updates: Object.freeze({
    label: "Updates",
    tip: "Updates and components with unknown version",
    keeps: (row) => hasUpdate(row) || row.status === "unknown",
  }),
  installed: Object.freeze({
    label: "Installed",
    tip: "Present in this installation",
    // `isInstalled` holds for an unknown version too; a foreign file is present.
    keeps: (row) => isInstalled(row) || row.status === "foreign",
  }),
  missing: Object.freeze({
    label: "Not installed",
    tip: "Available, not installed",
    keeps: (row) => row.status === "not_installed",
  }),
});

const byName = (a, b) => textCmp(a.name, b.name) || textCmp(a.id, b.id);

const SORTS = Object.freeze({
  name: Object.freeze({ label: "Name", cmp: byName }),
  type: Object.freeze({ label: "Type", cmp: (a, b) => textCmp(kindLabel(a.kind), kindLabel(b.kind)) || byName(a, b) }),
  installed: Object.freeze({ label: "Installed", cmp: (a, b) => textCmp(a.installed, b.installed) || byName(a, b) }),
  online: Object.freeze({ label: "Online", cmp: (a, b) => textCmp(a.online, b.online) || byName(a, b) }),
  status: Object.freeze({ label: "Status", cmp: (a, b) => stInfo(a.status).rank - stInfo(b.status).rank || byName(a, b) }),
});

// ---- rows, search, filters and sort ----------------------------------------

// The rows of a page from an overview: REAPER first on Extensions.
function pageRows(page, ov) {
  const cfg = CFG[page];
  if (!cfg || !ov) return [];
  const rows = (ov.components ?? []).filter(cfg.keeps);
  return page === "extensions" && ov.reaper ? [ov.reaper, ...rows] : rows;
}

function searchWords(q) {
  return String(q ?? "").toLowerCase().split(/\s+/).filter(Boolean);
}

function searchText(row) {
  return [row.name, row.description, row.category, row.groupTitle, row.kind, row.installed, row.online]
    .map((v) => v ?? "")
    .join(" ")
    .toLowerCase();
}

function matches(row, words) {
  if (words.length === 0) return true;
  const text = searchText(row);
  return words.every((w) => text.includes(w));
}

// REAPER leads under every sort and direction.
function sortRows(rows, sort) {
  const { cmp } = SORTS[sort?.key] ?? SORTS.name;
  const dir = sort?.dir === "desc" ? -1 : 1;
  return rows.slice().sort((a, b) => isReaper(b) - isReaper(a) || dir * cmp(a, b));
}

// The rows a table shows and, per filter, how many rows of the search it
// keeps (the segment numbers).
function visibleRows(rows, { q = "", filter = "all", sort } = {}) {
  const words = searchWords(q);
  const found = rows.filter((row) => matches(row, words));
  const counts = {};
  for (const [key, f] of Object.entries(FILTERS)) counts[key] = found.filter(f.keeps).length;
  const keeps = (FILTERS[filter] ?? FILTERS.all).keeps;
  return { rows: sortRows(found.filter(keeps), sort), counts };
}

// A header click sorts by its column ascending, or reverses its direction.
function nextSort(sort, key) {
  if (sort?.key === key) return { key, dir: sort.dir === "desc" ? "asc" : "desc" };
  return { key, dir: "asc" };
}

// ---- groups of the maker's table ----------------------------------------

// `products`: the groups that are products (productGroups); any other row
// goes under its category.
function groupKey(row, products) {
  return products?.has(row.group) ? row.group : `cat:${row.category || "Other"}`;
}

function categoryPath(category) {
  return String(category ?? "")
    .split("/")
    .map((s) => s.trim())
    .filter(Boolean);
}

// Groups that have visible rows, products first, then by title. `members`
// are every row of the page with the group's key, visible or not.
function groupRows(allRows, visible) {
  const products = productGroups(allRows);
  const groups = new Map();
  for (const row of visible) {
    const key = groupKey(row, products);
    if (!groups.has(key)) groups.set(key, { key, product: products.has(row.group), rows: [], members: [] });
    groups.get(key).rows.push(row);
  }
  for (const row of allRows) groups.get(groupKey(row, products))?.members.push(row);
  for (const g of groups.values()) {
    const first = g.members.find((r) => r.groupTitle) ?? g.members[0] ?? g.rows[0];
    const path = categoryPath(first.category);
    g.title = (g.product && first.groupTitle) || path.at(-1) || "Other";
    g.parent = path.slice(0, -1).join(" / ");
  }
  return [...groups.values()].sort((a, b) => b.product - a.product || textCmp(a.title, b.title) || textCmp(a.key, b.key));
}

// A search opens every group.
function groupOpen(closed, key, q) {
  return searchWords(q).length > 0 || !closed?.has(key);
}

// The product's own action on its members: {label, action, ids, tip}, or
// null when nothing is left to do.
function groupAction(group) {
  if (!group.product) return null;
  const { members, title } = group;
  const updates = members.filter((r) => hasUpdate(r) && !r.pinned);
  if (updates.length > 0) {
    return {
      label: `Update (${updates.length})`,
      action: "update",
      ids: updates.map((r) => r.id),
      tip: `Plan the update of ${plural(updates.length, "package")} of ${title}`,
    };
  }
  const missing = members.filter((r) => r.status === "not_installed");
  if (missing.length === 0) return null;
  if (!members.some(isInstalled)) {
    // The planner brings the whole product from any one member.
    return {
      label: "Install",
      action: "install",
      ids: [missing[0].id],
      tip: `Plan the installation of the whole product ${title} (${plural(members.length, "package")})`,
    };
  }
  return {
    label: `Complete (${missing.length})`,
    action: "install",
    ids: missing.map((r) => r.id),
    tip: `Install the ${plural(missing.length, "missing package")} of ${title}`,
  };
}

// The group row's numbers: installed (or unknown) of all members, and the
// visible rows with an update.
function groupCounts(group) {
  return {
    present: group.members.filter(isInstalled).length,
    total: group.members.length,
    updates: group.rows.filter(hasUpdate).length,
  };
}

// ---- selection -------------------------------------------------------------

// Ids of rows that left the page are dropped.
function pruneSelection(sel, rows) {
  const ids = new Set(rows.map((r) => r.id));
  return new Set([...sel].filter((id) => ids.has(id)));
}

// A box click: with Shift and an anchor still displayed, every row between
// the two in display order takes the clicked box's new state.
function clickSelect(sel, displayIds, { id, on, shift, anchor }) {
  const next = new Set(sel);
  const from = shift && anchor !== null && anchor !== undefined ? displayIds.indexOf(anchor) : -1;
  const to = displayIds.indexOf(id);
  const ids = from >= 0 && to >= 0 ? displayIds.slice(Math.min(from, to), Math.max(from, to) + 1) : [id];
  for (const each of ids) {
    if (on) next.add(each);
    else next.delete(each);
  }
  return next;
}

// The select-all and group boxes: "all", "some" or "none" of the ids.
function checkState(sel, ids) {
  const n = ids.filter((id) => sel.has(id)).length;
  if (n === 0) return "none";
  return n === ids.length ? "all" : "some";
}

// The selection bar's buttons, as the ids each would plan for.
function selectionCounts(rows, sel) {
  const chosen = rows.filter((r) => sel.has(r.id));
  const ids = (keep) => chosen.filter(keep).map((r) => r.id);
  return {
    selected: chosen.length,
    install: ids((r) => r.status === "not_installed"),
    update: ids((r) => hasUpdate(r) && !r.pinned),
    remove: ids((r) => isInstalled(r) && !isReaper(r)),
  };
}

// ---- detail texts ----------------------------------------------------------

const CHANGELOG_LINES = 12;
const VERSION_LINE = /^v?(\d+(?:\.\d+)+[0-9A-Za-z.+~]*) ?[-–:]\s*(.*)$/;

// The first lines of a changelog: {version, text} for a version line,
// {text} for a continuation; `more` counts the lines left out.
function changelogLines(changelog, max = CHANGELOG_LINES) {
  const all = String(changelog ?? "")
    .split(/\r\n|\r|\n/)
    .map((l) => l.trim())
    .filter(Boolean);
  const lines = all.slice(0, max).map((line) => {
    const m = VERSION_LINE.exec(line);
    return m ? { version: m[1], text: m[2] } : { text: line };
  });
  return { lines, more: Math.max(0, all.length - max) };
}

// Where the search words occur in `text`, as [start, end) spans: at each
// place the earliest, then the longest match; no overlaps.
function matchSpans(text, words) {
  const lower = text.toLowerCase();
  // Lower-casing can change the length of a few characters; then each
  // place is compared on its own so spans stay in the original text.
  const exact = lower.length === text.length;
  const find = (w, from) => {
    if (exact) return lower.indexOf(w, from);
    for (let i = from; i + w.length <= text.length; i++) {
      if (text.slice(i, i + w.length).toLowerCase() === w) return i;
    }
    return -1;
  };
  const spans = [];
  let at = 0;
  while (at < text.length) {
    let best = null;
    for (const w of words) {
      const i = find(w, at);
      if (i >= 0 && (!best || i < best[0] || (i === best[0] && i + w.length > best[1]))) best = [i, i + w.length];
    }
    if (!best) break;
    spans.push(best);
    at = best[1];
  }
  return spans;
}

// Search words wrapped in <mark>; the text around them escaped. No pattern
// is ever built from what the user typed.
function highlight(text, q) {
  const value = String(text ?? "");
  const words = searchWords(q);
  let out = "";
  let at = 0;
  for (const [start, end] of words.length ? matchSpans(value, words) : []) {
    out += `${esc(value.slice(at, start))}<mark>${esc(value.slice(start, end))}</mark>`;
    at = end;
  }
  return raw(out + esc(value.slice(at)));
}

// ---- the detail panel -------------------------------------------------------

function headHtml(row, closable) {
  const category = row.category ? ` · ${String(row.category).split("/").join(" / ")}` : "";
  return html`<div class="dt-head"><div class="dt-kicker">${kindLabel(row.kind)}${category}</div>
<div class="dt-name">${row.name}</div>${
    closable
      ? html`<button type="button" class="icon-btn dt-close" data-act="dt-close" data-tip="Close the detail panel" aria-label="Close the detail panel">${I.close}</button>`
      : ""
  }</div>`;
}

function versionsHtml(row) {
  const big = (label, value, cls) =>
    html`<div class="dt-ver"><div class="dt-ver-label">${label}</div><div class="dt-ver-value mono${cls}">${value || "—"}</div></div>`;
  return html`<div class="dt-vers">${big("Installed", row.installed, "")}${big("Online", row.online, hasUpdate(row) ? " amber" : "")}</div>
<div class="dt-status">${statusHtml(row)}${row.time ? html`<span class="dt-date mono" data-tip="Date of the newest version">${fmtDate(row.time)}</span>` : ""}</div>`;
}

function buttonsHtml(row, confirming) {
  const present = isInstalled(row);
  const installed = present && row.status !== "unknown";
  const buttons = [];
  if (!confirming) buttons.push(primaryBtn(row, { small: true }));
  if (installed && !hasUpdate(row)) {
    buttons.push(
      html`<button type="button" class="btn sm" data-act="row-do" data-a="reinstall" data-id="${row.id}" data-tip="${`Plan a reinstall of ${row.online || "the latest version"}`}">Reinstall</button>`,
    );
  }
  if (present && !isReaper(row)) {
    buttons.push(
      html`<button type="button" class="btn sm" data-act="row-do" data-a="repair" data-id="${row.id}" data-tip="Check the files against the recorded hash; reload what differs">Repair</button>`,
    );
  }
  if (installed) {
    buttons.push(
      row.pinned
        ? html`<button type="button" class="btn sm" data-act="dt-pin" data-pin="0" data-id="${row.id}" data-tip="Allow updates again">Unpin</button>`
        : html`<button type="button" class="btn sm" data-act="dt-pin" data-pin="1" data-id="${row.id}" data-tip="Keep this version: Update all skips it">Pin ${row.installed}</button>`,
    );
  }
  if (present && !isReaper(row)) {
    buttons.push(
      html`<button type="button" class="btn sm danger" data-act="row-do" data-a="remove" data-id="${row.id}" data-tip="Plan the removal (a backup is made first)">Remove</button>`,
    );
  }
  return html`<div class="dt-btns">${buttons}</div>`;
}

function lightCls(status) {
  const cls = stInfo(status).cls;
  return cls === "ok" || cls === "upd" ? cls : "hollow";
}

function membersHtml(row) {
  if (!row.group) return "";
  const members = (S.ov?.components ?? []).filter((r) => r.group === row.group);
  if (members.length < 2) return "";
  return html`<section class="dt-sec"><div class="dt-sec-title">Product · ${row.groupTitle || row.group}</div>
${members.map(
  (m) =>
    html`<div class="dt-member${m.id === row.id ? " cur" : ""}" data-act="tbl-row" data-id="${m.id}"><span class="led ${lightCls(m.status)}"></span><span class="dt-member-name">${m.name}</span><span class="dim">${kindLabel(m.kind)}</span></div>`,
)}
<div class="dt-hint">Install brings every package of the product; single packages can be removed afterwards.</div></section>`;
}

function requiresHtml(row) {
  const ids = Array.isArray(row.requires) ? row.requires : [];
  if (ids.length === 0) return "";
  return html`<section class="dt-sec"><div class="dt-sec-title">Requires</div>${ids.map((id) => {
    const req = rowById(id) ?? { name: id, status: "not_installed" };
    return isInstalled(req)
      ? html`<div class="dt-req"><span class="led ok"></span>${req.name}<span class="mono dim">${req.installed ?? ""}</span></div>`
      : html`<div class="dt-req"><span class="led hollow"></span>${req.name}<span class="dim">added to the plan</span></div>`;
  })}</section>`;
}

function changelogHtml(row) {
  const title = html`<div class="dt-sec-title">Changelog${row.online ? ` · ${row.online}` : ""}</div>`;
  const { lines, more } = changelogLines(row.changelog);
  if (lines.length === 0) return html`<section class="dt-sec">${title}<div class="dim">No changelog in the index entry.</div></section>`;
  return html`<section class="dt-sec">${title}<div class="dt-log">${lines.map((line) =>
    line.version
      ? html`<div class="cl-ver"><b class="mono">${line.version}</b> ${line.text}</div>`
      : html`<div class="cl-cont">${line.text}</div>`,
  )}${more ? html`<div class="cl-more dim">+ ${more} more lines</div>` : ""}</div></section>`;
}

function targetsHtml(row) {
  const inst = curInstall();
  let paths;
  if (isReaper(row)) {
    const dir = inst ? inst.programDir || inst.resourceDir : null;
    paths = dir ? [html`<div class="dt-path mono">${dir}</div>`] : [];
  } else {
    paths = (row.targets ?? []).map((target) => {
      if (!inst) return html`<div class="dt-path mono">${target}</div>`;
      const full = joinPath(inst, inst.resourceDir, target);
      const base = full.slice(0, full.length - String(target).length);
      return html`<div class="dt-path mono"><span class="dim">${base}</span>${full.slice(base.length)}</div>`;
    });
  }
  return html`<section class="dt-sec"><div class="dt-sec-title">Target paths</div>${paths.length ? paths : html`<div class="dim">—</div>`}${
    isInstalled(row)
      ? html`<button type="button" class="btn sm" data-act="row-folder" data-id="${row.id}" data-tip="Open the folder in the file manager">${I.folder} Show in folder</button>`
      : ""
  }</section>`;
}

function sourceHtml(row) {
  const url = row.homepage ? String(row.homepage) : "";
  return html`<section class="dt-sec"><div class="dt-sec-title">Source</div><dl class="dt-kv">
<dt>Host</dt><dd class="mono">${row.sourceHost || "—"}</dd>${
    url
      ? html`<dt>Homepage</dt><dd><button type="button" class="link-btn" data-act="open-url" data-url="${url}" data-tip="${`Open ${url} in your browser`}">${url.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "")}</button></dd>`
      : ""
  }
<dt>ID</dt><dd class="mono">${row.id}</dd>${row.pinned ? html`<dt>Pinned</dt><dd class="mono">${row.installed ?? "—"}</dd>` : ""}</dl></section>`;
}

function detailHtml(row, { closable = true } = {}) {
  if (!row) return html`<div class="dt-empty dim">Select a row to see versions, changelog, files and source.</div>`;
  const confirming = S.ui.confirm?.id === row.id;
  return html`${headHtml(row, closable)}
${row.description ? html`<div class="dt-desc">${row.description}</div>` : ""}
${versionsHtml(row)}
${confirmHtml(row)}
${row.status === "foreign" ? html`<div class="dt-owner"><span class="dim">Owner</span> ${row.owner || "another ReaPack package"}</div>` : ""}
${buttonsHtml(row, confirming)}
${membersHtml(row)}${requiresHtml(row)}${changelogHtml(row)}${targetsHtml(row)}${sourceHtml(row)}`;
}

// ---- the page ---------------------------------------------------------------

const WIDE_PX = 1180;

const wide = () => window.innerWidth >= WIDE_PX;

function tableState(page) {
  S.ui.tables ??= {};
  S.ui.tables[page] ??= Object.seal({
    q: "",
    filter: "all",
    sort: { key: "name", dir: "asc" },
    sel: new Set(),
    closed: new Set(),
    anchor: null,
  });
  return S.ui.tables[page];
}

// Everything a draw of the page needs, in display order.
function model(page) {
  const cfg = CFG[page] ?? CFG.extensions;
  const st = tableState(page);
  const rows = pageRows(page, S.ov);
  st.sel = pruneSelection(st.sel, rows);
  const { rows: visible, counts } = visibleRows(rows, st);
  const groups = cfg.grouped ? groupRows(rows, visible) : null;
  const display = groups ? groups.flatMap((g) => (groupOpen(st.closed, g.key, st.q) ? g.rows : [])) : visible;
  const m = { page, cfg, st, rows, visible, counts, groups, display };
  m.detail = detailRow(m);
  return m;
}

// The row in the panel, which is also the focused row of the keys.
function detailRow(m) {
  const chosen = m.rows.find((r) => r.id === S.ui.detail);
  if (chosen) return chosen;
  if (!wide() || m.visible.length === 0) return null;
  return m.display.find(hasUpdate) ?? m.display[0] ?? null;
}

// ---- drawing ----------------------------------------------------------------

function box(act, state, tip, attrs = "") {
  return html`<input type="checkbox" data-act="${act}"${attrs}${state === "all" ? html` checked` : ""}${
    state === "some" ? html` data-indet="1"` : ""
  } data-tip="${tip}" aria-label="${tip}">`;
}

function segmentsHtml(m) {
  return html`${Object.entries(FILTERS).map(
    ([key, f]) =>
      html`<button type="button" class="seg${m.st.filter === key ? " on" : ""}" data-act="tbl-filter" data-f="${key}" data-tip="${f.tip}"${
        m.st.filter === key ? html` aria-pressed="true"` : html` aria-pressed="false"`
      }>${f.label} <span class="seg-n mono">${m.counts[key]}</span></button>`,
  )}`;
}

function selectionBar(m) {
  const c = selectionCounts(m.rows, m.st.sel);
  if (c.selected === 0) return "";
  const bulk = (label, action, ids, cls, tip) =>
    html`<button type="button" class="btn sm${cls}" data-act="bulk" data-a="${action}" data-ids="${ids.join("\n")}" data-tip="${tip}"${
      ids.length === 0 ? html` disabled` : ""
    }>${label} (${ids.length})</button>`;
  return html`<div class="selbar"><span class="selbar-n">${c.selected} selected</span>
${bulk("Install", "install", c.install, "", "Plan the installation of the selected, not installed components")}
${bulk("Update", "update", c.update, " amber", "Plan updates for the selected components")}
${bulk("Remove", "remove", c.remove, " danger", "Plan the removal of the selected components (backup first)")}
<button type="button" class="btn sm ghost" data-act="tbl-clear" data-tip="Clear the selection (Esc)">Clear</button></div>`;
}

function headerHtml(m) {
  const sortable = (key, cls) => {
    const { label } = SORTS[key];
    const on = m.st.sort.key === key;
    // The mark is drawn by the style sheet: header texts name the saved
    // column widths and must not change with the sort.
    const dir = on ? html` data-sort="${m.st.sort.dir === "desc" ? "desc" : "asc"}"` : "";
    return html`<th class="${cls} sortable${on ? " sorted" : ""}" data-act="tbl-sort" data-k="${key}"${dir} data-tip="${`Sort by ${label.toLowerCase()}`}">${label}</th>`;
  };
  const all = checkState(
    m.st.sel,
    m.display.map((r) => r.id),
  );
  return html`<thead><tr><th class="c-cb">${box("tbl-all", all, "Select all visible rows")}</th>${sortable("name", "c-name")}${
    m.cfg.typeCol ? sortable("type", "c-type") : ""
  }${sortable("installed", "c-ver")}${sortable("online", "c-ver")}${sortable("status", "c-st")}<th class="c-act">Action</th></tr></thead>`;
}

function rowHtml(m, row, inGroup) {
  const { q } = m.st;
  const selected = m.st.sel.has(row.id);
  const focused = row.id === m.detail?.id;
  const name = m.page === "lumivester" ? String(row.name ?? "").toUpperCase() : row.name;
  return html`<tr class="row${inGroup ? " in" : ""}${selected ? " sel" : ""}${focused ? " foc" : ""}" data-act="tbl-row" data-id="${row.id}">
<td class="c-cb"><input type="checkbox" data-act="tbl-cb" data-id="${row.id}"${selected ? html` checked` : ""} data-tip="Select (Shift-click selects a range)" aria-label="${`Select ${row.name}`}"></td>
<td class="c-name"><span class="row-name">${highlight(name, q)}</span>${
    row.essential ? html`<span class="ess" data-tip="Essential: part of every recommended setup">ESS</span>` : ""
  }${row.description ? html`<span class="row-desc">${highlight(row.description, q)}</span>` : ""}</td>
${m.cfg.typeCol ? html`<td class="c-type">${kindLabel(row.kind)}</td>` : ""}<td class="c-ver">${verHtml(row.installed)}</td>
<td class="c-ver${hasUpdate(row) ? " amber" : ""}">${verHtml(row.online)}</td><td class="c-st">${statusHtml(row, { short: true })}</td>
<td class="c-act"><span class="acts">${primaryBtn(row, { small: true })}${moreBtn(row)}</span></td></tr>`;
}

function groupHtml(m, g, cols) {
  const open = groupOpen(m.st.closed, g.key, m.st.q);
  const counts = groupCounts(g);
  const action = groupAction(g);
  const state = checkState(
    m.st.sel,
    g.rows.map((r) => r.id),
  );
  const head = html`<tr class="grp${open ? " open" : ""}" data-act="tbl-grp" data-k="${g.key}">
<td class="c-cb">${box("tbl-gcb", state, "Select every package of this group", html` data-k="${g.key}"`)}</td>
<td colspan="${cols - 2}"><span class="chev">${I.chev}</span><span class="grp-title">${g.title}</span>${
    g.product ? html`<span class="tag prod" data-tip="Product: plug-in plus companion scripts, installed together">PRODUCT</span>` : ""
  }${g.parent ? html`<span class="grp-parent dim">${g.parent}</span>` : ""}<span class="grp-n mono" data-tip="Installed / packages">${counts.present}/${counts.total}</span>${
    counts.updates ? html`<span class="grp-upd amber">${plural(counts.updates, "update")}</span>` : ""
  }</td>
<td class="c-act">${
    action
      ? html`<button type="button" class="btn sm${action.action === "update" ? " amber" : ""}" data-act="bulk" data-a="${action.action}" data-ids="${action.ids.join("\n")}" data-tip="${action.tip}">${action.label}</button>`
      : ""
  }</td></tr>`;
  return html`${head}${open ? g.rows.map((r) => rowHtml(m, r, g.product)) : ""}`;
}

function tableHtml(m) {
  const cols = m.cfg.typeCol ? 7 : 6;
  if (m.visible.length === 0) {
    return html`${selectionBar(m)}<div class="tbl-empty">${
      m.st.q ? html`<div class="tbl-empty-q">Nothing matches “${m.st.q}”.</div>` : ""
    }<div class="tbl-empty-title">No matches</div><div class="dim">Try another filter.</div></div>`;
  }
  const body = m.groups ? m.groups.map((g) => groupHtml(m, g, cols)) : m.visible.map((r) => rowHtml(m, r, false));
  return html`${selectionBar(m)}<table class="grid tbl${m.groups ? " grouped" : ""}">${headerHtml(m)}<tbody>${body}</tbody></table>`;
}

function markIndeterminate(root) {
  for (const el of root.querySelectorAll("input[data-indet]")) el.indeterminate = true;
}

// The page being shown, for partial redraws.
let shown = null;

function render(main, page) {
  if (S.ui.detailOpen === null) S.ui.detailOpen = wide();
  const m = model(page);
  const row = m.detail;
  const panel = S.ui.detailOpen && row;
  const tools = html`${searchBox("tblSearch", m.st.q, m.cfg.placeholder)}<div class="segs" id="tblSegs">${segmentsHtml(m)}</div>
<button type="button" class="btn${panel ? " on" : ""}" data-act="dt-toggle" data-tip="Show or hide the detail panel" aria-pressed="${panel ? "true" : "false"}">Details</button>`;
  main.innerHTML = String(html`<div class="tbl-page">${pageHead(m.cfg.title, m.cfg.sub, tools)}
<div class="tbl-body${panel ? " with-detail" : ""}"><div class="tbl-area" id="tblArea">${tableHtml(m)}</div>${
    panel ? html`<aside class="detail" id="tblDetail" aria-label="Details">${detailHtml(row)}</aside>` : ""
  }</div></div>`);
  markIndeterminate(main);
  shown = { main, page, panel: Boolean(panel) };
}

function current() {
  return shown && shown.main.isConnected && S.route.page === shown.page ? shown : null;
}

// The table and the filter numbers; the table keeps its scroll position.
function redrawTable() {
  const cur = current();
  const area = cur?.main.querySelector("#tblArea");
  if (!area) return;
  const m = model(cur.page);
  const top = area.scrollTop;
  area.innerHTML = String(tableHtml(m));
  area.scrollTop = top;
  cur.main.querySelector("#tblSegs").innerHTML = String(segmentsHtml(m));
  markIndeterminate(area);
}

function redrawPanel() {
  const cur = current();
  const panel = cur?.main.querySelector("#tblDetail");
  if (!panel) return;
  const row = model(cur.page).detail;
  panel.innerHTML = String(detailHtml(row));
  for (const tr of cur.main.querySelectorAll("#tblArea tr.row")) tr.classList.toggle("foc", tr.dataset.id === row?.id);
}

// ---- actions ----------------------------------------------------------------

function chooseRow(id) {
  S.ui.detail = id;
  if (S.ui.confirm && S.ui.confirm.id !== id) S.ui.confirm = null;
  const cur = current();
  if (!cur || !cur.panel) {
    S.ui.detailOpen = true;
    changed("ui");
  } else redrawPanel();
}

function withModel(fn) {
  const cur = current();
  if (!cur) return;
  fn(model(cur.page));
  redrawTable();
}

function setAll(st, ids, on) {
  for (const id of ids) {
    if (on) st.sel.add(id);
    else st.sel.delete(id);
  }
}

function registerTableActions() {
  act("tbl-filter", (el) => withModel((m) => (m.st.filter = FILTERS[el.dataset.f] ? el.dataset.f : "all")));
  act("tbl-sort", (el) => withModel((m) => (m.st.sort = nextSort(m.st.sort, el.dataset.k))));
  act("tbl-row", (el) => chooseRow(el.dataset.id));
  act("tbl-cb", (el, event) =>
    withModel((m) => {
      const id = el.dataset.id;
      m.st.sel = clickSelect(
        m.st.sel,
        m.display.map((r) => r.id),
        { id, on: el.checked, shift: event.shiftKey, anchor: m.st.anchor },
      );
      m.st.anchor = id;
    }),
  );
  act("tbl-all", (el) =>
    withModel((m) =>
      setAll(
        m.st,
        m.display.map((r) => r.id),
        el.checked,
      ),
    ),
  );
  act("tbl-gcb", (el) =>
    withModel((m) => {
      const group = m.groups?.find((g) => g.key === el.dataset.k);
      if (group)
        setAll(
          m.st,
          group.rows.map((r) => r.id),
          el.checked,
        );
    }),
  );
  act("tbl-grp", (el) =>
    withModel((m) => {
      const key = el.dataset.k;
      if (m.st.closed.has(key)) m.st.closed.delete(key);
      else m.st.closed.add(key);
    }),
  );
  act("tbl-clear", () => withModel((m) => (m.st.sel = new Set())));
  act("bulk", (el) => {
    const ids = String(el.dataset.ids ?? "").split("\n").filter(Boolean);
    if (ids.length) planFor(el.dataset.a, ids);
  });
  act("dt-toggle", () => {
    const cur = current();
    if (cur?.panel) S.ui.detailOpen = false;
    else {
      S.ui.detailOpen = true;
      const m = cur ? model(cur.page) : null;
      if (m && !m.detail) {
        S.ui.detail = (m.display.find(hasUpdate) ?? m.display[0])?.id ?? null;
      }
    }
    changed("ui");
  });
  act("dt-close", () => {
    S.ui.detailOpen = false;
    changed("ui");
  });
  act("dt-pin", (el) => setPin(el.dataset.id, el.dataset.pin === "1"));
  onInputOf("tbl-search", (el) => {
    const cur = current();
    if (!cur) return;
    tableState(cur.page).q = el.value.trim();
    redrawTable();
  });
}

// Extensions and Lumi Vester's Scripts: one page object for both routes.
const page = Object.freeze({ render: (main, route) => render(main, route.page), register: registerTableActions });

// ---- keys -------------------------------------------------------------------

function onKey(event) {
  const cur = current();
  if (!cur) return false;
  const m = model(cur.page);
  const ids = m.display.map((r) => r.id);
  const at = ids.indexOf(m.detail?.id);
  switch (event.key) {
    case "ArrowDown":
    case "ArrowUp": {
      if (ids.length === 0) return true;
      const step = event.key === "ArrowDown" ? 1 : -1;
      const next = at < 0 ? 0 : Math.max(0, Math.min(ids.length - 1, at + step));
      S.ui.detail = ids[next];
      if (S.ui.confirm && S.ui.confirm.id !== S.ui.detail) S.ui.confirm = null;
      redrawPanel();
      const tr = [...cur.main.querySelectorAll("#tblArea tr.row")].find((el) => el.dataset.id === ids[next]);
      tr?.scrollIntoView({ block: "nearest" });
      return true;
    }
    case " ": {
      if (at < 0) return false;
      const id = ids[at];
      if (m.st.sel.has(id)) m.st.sel.delete(id);
      else m.st.sel.add(id);
      m.st.anchor = id;
      redrawTable();
      return true;
    }
    case "Enter":
      if (at < 0 && ids.length === 0) return false;
      if (at < 0) S.ui.detail = ids[0];
      S.ui.detailOpen = true;
      changed("ui");
      return true;
    case "Escape":
      if (m.st.sel.size === 0) return false;
      m.st.sel = new Set();
      redrawTable();
      return true;
    default:
      return false;
  }
}

export {
  page,
  detailHtml,
  onKey,
  CFG,
  FILTERS,
  SORTS,
  pageRows,
  searchWords,
  visibleRows,
  sortRows,
  nextSort,
  groupKey,
  groupRows,
  groupOpen,
  groupAction,
  groupCounts,
  pruneSelection,
  clickSelect,
  checkState,
  selectionCounts,
  changelogLines,
  highlight,
  isReaper,
  hasUpdate,
  THEME_KINDS,
};
