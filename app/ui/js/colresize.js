// Draggable column borders for the tables of class grid, itab and jtab.
// Widths are kept per table key (its header texts) in local storage, as
// percentages of the table width, so they survive restarts and window sizes.

const STORE_KEY = "lvkw.colw.v1";
const MIN_COL_PX = 36;
const GRIP_TIP = "Drag to resize the column. Double-click to reset.";
const TABLES = "table.grid, table.itab, table.jtab";
// Sort marks follow the sort, not the columns: they must not change the key.
const SORT_MARKS = /[▲▼]/g;

// ---- column arithmetic ----------------------------------------------------

// `cells` are {text, cls}: the header text and the cell's first class name.
function columnKey(cells) {
  return cells
    .map(({ text, cls }) => String(text ?? "").replace(SORT_MARKS, "").trim() || String(cls ?? ""))
    .join("|");
}

function toPercents(widths) {
  const sum = widths.reduce((a, w) => a + w, 0);
  if (!(sum > 0)) return widths.map(() => 100 / widths.length);
  return widths.map((w) => (w / sum) * 100);
}

// Percentages with two decimals that still add up to 100: hundredths by
// largest remainder.
function roundPercents(widths) {
  const exact = toPercents(widths).map((p) => p * 100);
  const hundredths = exact.map(Math.floor);
  let left = 10000 - hundredths.reduce((a, h) => a + h, 0);
  const order = exact.map((e, i) => [e - hundredths[i], i]).sort((a, b) => b[0] - a[0] || a[1] - b[1]);
  for (const [, i] of order) {
    if (left <= 0) break;
    hundredths[i] += 1;
    left -= 1;
  }
  return hundredths.map((h) => h / 100);
}

// New pixel widths while the border right of column `index` is dragged by
// `dx`: only that column and its right neighbour change, neither below
// `min`. Two columns too narrow to give both the minimum stay as they are.
function dragWidths(start, index, dx, min = MIN_COL_PX) {
  const out = start.slice();
  if (index < 0 || index + 1 >= start.length) return out;
  const joint = start[index] + start[index + 1];
  if (joint < 2 * min) return out;
  const left = Math.min(Math.max(start[index] + dx, min), joint - min);
  out[index] = left;
  out[index + 1] = joint - left;
  return out;
}

// A saved list applies only to a table with as many columns.
function savedFor(saved, key, count) {
  const list = Object.hasOwn(saved, key) ? saved[key] : null;
  if (!Array.isArray(list) || list.length !== count) return null;
  return list.every((p) => typeof p === "number" && Number.isFinite(p) && p > 0) ? list : null;
}

// ---- storage --------------------------------------------------------------

// What is saved, kept in memory as well: when storage refuses a write the
// widths last until the application ends.
let saved = null;

function parseSaved(text) {
  try {
    const value = JSON.parse(text ?? "{}");
    return value && typeof value === "object" && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

function loadSaved() {
  if (saved) return saved;
  try {
    saved = parseSaved(globalThis.localStorage?.getItem(STORE_KEY));
  } catch {
    saved = {};
  }
  return saved;
}

function storeSaved() {
  try {
    globalThis.localStorage?.setItem(STORE_KEY, JSON.stringify(saved));
  } catch {
    // Kept in memory only.
  }
}

// ---- the page -------------------------------------------------------------

const STYLE = `
.col-grip { position: absolute; top: 0; right: -5px; width: 10px; height: 100%; cursor: col-resize; z-index: 1; }
th.has-grip { position: relative; }
table.col-sized > thead > tr > th { box-sizing: border-box; }
.col-resizing, .col-resizing * { cursor: col-resize !important; user-select: none !important; }
`;

const handled = new WeakMap();

function headerCells(table) {
  const row = table.tHead?.rows[0];
  return row ? Array.from(row.cells) : [];
}

function keyOf(cells) {
  return columnKey(cells.map((cell) => ({ text: cell.textContent, cls: cell.classList[0] })));
}

function applyPercents(table, cells, percents) {
  table.style.tableLayout = "fixed";
  // Percentages of the border box: padding must not shift the neighbours.
  table.classList.add("col-sized");
  cells.forEach((cell, i) => {
    cell.style.width = `${percents[i]}%`;
  });
}

function resetWidths(table, cells) {
  table.style.tableLayout = "";
  table.classList.remove("col-sized");
  for (const cell of cells) cell.style.width = "";
}

function startDrag(event, table, index) {
  if (event.button !== 0) return;
  event.preventDefault();
  event.stopPropagation();
  const grip = event.currentTarget;
  const cells = headerCells(table);
  const key = keyOf(cells);
  const start = cells.map((cell) => cell.getBoundingClientRect().width);
  const x0 = event.clientX;
  let widths = start;
  applyPercents(table, cells, toPercents(start));
  document.documentElement.classList.add("col-resizing");
  grip.setPointerCapture?.(event.pointerId);

  const move = (e) => {
    widths = dragWidths(start, index, e.clientX - x0);
    applyPercents(table, cells, toPercents(widths));
  };
  const end = () => {
    grip.removeEventListener("pointermove", move);
    grip.removeEventListener("pointerup", end);
    grip.removeEventListener("pointercancel", end);
    document.documentElement.classList.remove("col-resizing");
    loadSaved()[key] = roundPercents(widths);
    storeSaved();
  };
  grip.addEventListener("pointermove", move);
  grip.addEventListener("pointerup", end);
  grip.addEventListener("pointercancel", end);
}

function reset(event, table) {
  event.preventDefault();
  event.stopPropagation();
  const cells = headerCells(table);
  delete loadSaved()[keyOf(cells)];
  storeSaved();
  resetWidths(table, cells);
}

function addGrip(table, cell, index) {
  const grip = document.createElement("span");
  grip.className = "col-grip";
  grip.dataset.tip = GRIP_TIP;
  grip.setAttribute("aria-hidden", "true");
  // The header sorts on click; a grip never does.
  grip.addEventListener("click", (e) => e.stopPropagation());
  grip.addEventListener("pointerdown", (e) => startDrag(e, table, index));
  grip.addEventListener("dblclick", (e) => reset(e, table));
  cell.classList.add("has-grip");
  cell.append(grip);
}

function prepare(table) {
  const cells = headerCells(table);
  const key = cells.length >= 2 ? keyOf(cells) : "";
  if (handled.get(table) === key) return;
  handled.set(table, key);
  if (!key) return;
  for (const old of table.querySelectorAll(":scope > thead .col-grip")) old.remove();
  const widths = savedFor(loadSaved(), key, cells.length);
  if (widths) applyPercents(table, cells, widths);
  else resetWidths(table, cells);
  cells.slice(0, -1).forEach((cell, i) => addGrip(table, cell, i));
}

function scan() {
  for (const table of document.querySelectorAll(TABLES)) prepare(table);
}

let started = false;

function initColumnResize() {
  if (started) return;
  started = true;
  const style = document.createElement("style");
  style.textContent = STYLE;
  document.head.append(style);
  let queued = false;
  const observer = new MutationObserver((records) => {
    if (queued || !records.some((r) => r.addedNodes.length > 0)) return;
    queued = true;
    requestAnimationFrame(() => {
      queued = false;
      scan();
    });
  });
  observer.observe(document.documentElement, { childList: true, subtree: true });
  scan();
}

export { MIN_COL_PX, STORE_KEY, columnKey, toPercents, roundPercents, dragWidths, savedFor, parseSaved, initColumnResize };
