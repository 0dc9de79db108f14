// What a component table shows (search, filters, sort, groups, selection,
// changelog, highlight), worked out by pure functions; drawing reads them.
import { esc, raw, plural, textCmp, kindLabel, stInfo, isInstalled } from "../../util.js";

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

function groupKey(row) {
  return row.group ? row.group : `cat:${row.category || "Other"}`;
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
  const groups = new Map();
  for (const row of visible) {
    const key = groupKey(row);
    if (!groups.has(key)) groups.set(key, { key, product: Boolean(row.group), rows: [], members: [] });
    groups.get(key).rows.push(row);
  }
  for (const row of allRows) groups.get(groupKey(row))?.members.push(row);
  for (const g of groups.values()) {
    const first = g.members.find((r) => r.groupTitle) ?? g.members[0] ?? g.rows[0];
    const path = categoryPath(first.category);
    g.title = first.groupTitle || path.at(-1) || "Other";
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

export {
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
