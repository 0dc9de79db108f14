// The component tables: Extensions and Lumi Vester's Scripts. The page,
// its actions and keys; what it shows comes from ./table/model.js.
import { S, changed } from "../store.js";
import { html, I, kindLabel, plural } from "../util.js";
import { act, onInputOf } from "../ui.js";
import { statusHtml, verHtml, primaryBtn, moreBtn, planFor, setPin } from "../rows.js";
import { pageHead, searchBox } from "./common.js";
import { detailHtml } from "./table/detail.js";
import {
  CFG,
  FILTERS,
  SORTS,
  pageRows,
  visibleRows,
  nextSort,
  groupRows,
  groupOpen,
  groupAction,
  groupCounts,
  pruneSelection,
  clickSelect,
  checkState,
  selectionCounts,
  highlight,
  hasUpdate,
} from "./table/model.js";

const WIDE_PX = 1180;

const wide = () => window.innerWidth >= WIDE_PX;

function tableState(page) {
  S.ui.tables ??= {};
  S.ui.tables[page] ??= {
    q: "",
    filter: "all",
    sort: { key: "name", dir: "asc" },
    sel: new Set(),
    closed: new Set(),
    anchor: null,
  };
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
  if (S.ui.detailOpen === undefined) S.ui.detailOpen = wide();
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

export { render, detailHtml, onKey, registerTableActions };
export * from "./table/model.js";
