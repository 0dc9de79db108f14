// The component tables' logic: rows of a page, search, filter counts, sort,
// groups and their action, selection, changelog lines and the highlight.
import { test } from "node:test";
import assert from "node:assert/strict";
import { componentRow } from "./component_row.mjs";

const {
  CFG, FILTERS, pageRows, visibleRows, nextSort, groupKey, groupRows, groupOpen, groupAction, groupCounts,
  pruneSelection, clickSelect, checkState, selectionCounts, changelogLines, highlight,
} = await import("../../../app/ui/js/views/table.js");

const row = componentRow;

const REAPER = row("reaper", { name: "REAPER", kind: "reaper", installed: "7.1", online: "7.2", status: "update_available" });
const ids = (rows) => rows.map((r) => r.id);

test("each page takes its own rows, REAPER first on Extensions", () => {
  const ov = {
    reaper: REAPER,
    components: [
      row("sws"),
      row("lv-a", { lumivester: true, kind: "script" }),
      row("lv-theme", { lumivester: true, kind: "theme" }),
      row("tpl", { kind: "track_template" }),
      row("other-repo", { thirdParty: true }),
    ],
  };
  assert.deepEqual(ids(pageRows("extensions", ov)), ["reaper", "sws"]);
  assert.deepEqual(ids(pageRows("lumivester", ov)), ["lv-a"]);
  assert.deepEqual(pageRows("extensions", null), []);
  assert.equal(CFG.lumivester.grouped, true);
  assert.equal(CFG.extensions.placeholder, "Search extensions");
});

test("search words must all occur, in any order and case; counts stay within the search", () => {
  const rows = [
    REAPER,
    row("a", { name: "Loudness Meter", description: "EBU R128", status: "up_to_date", installed: "1.0" }),
    row("b", { name: "Meter Bridge", description: "loudness at a glance" }),
    row("c", { name: "Loudness", category: "Tools/Meter", status: "unknown", installed: "?" }),
    row("d", { name: "Compressor", description: "no match here", status: "update_available", installed: "0.9" }),
    row("e", { name: "Owned", description: "meter loudness", status: "foreign" }),
  ];
  const cases = [
    ["meter LOUDNESS", "all", ["c", "a", "b", "e"], { all: 4, updates: 1, installed: 3, missing: 1 }],
    ["  loudness   meter ", "updates", ["c"], { all: 4, updates: 1, installed: 3, missing: 1 }],
    ["r128 ebu", "installed", ["a"], { all: 1, updates: 0, installed: 1, missing: 0 }],
    ["", "updates", ["reaper", "d", "c"], { all: 6, updates: 3, installed: 5, missing: 1 }],
    ["7.2", "all", ["reaper"], { all: 1, updates: 1, installed: 1, missing: 0 }],
    ["tools/meter", "all", ["c"], { all: 1, updates: 1, installed: 1, missing: 0 }],
    ["nothing-like-this", "all", [], { all: 0, updates: 0, installed: 0, missing: 0 }],
  ];
  for (const [q, filter, shown, counts] of cases) {
    const got = visibleRows(rows, { q, filter, sort: { key: "name", dir: "asc" } });
    assert.deepEqual(ids(got.rows), shown, `rows of "${q}" under ${filter}`);
    assert.deepEqual(got.counts, counts, `counts of "${q}"`);
  }
  assert.deepEqual(Object.keys(FILTERS), ["all", "updates", "installed", "missing"]);
});

test("every sort keeps REAPER first; the direction reverses the rest", () => {
  const rows = [
    row("b10", { name: "b10", kind: "script", status: "up_to_date", installed: "2.0", online: "2.0" }),
    row("a2", { name: "a2", kind: "effect", status: "foreign", online: "1.10" }),
    REAPER,
    row("a10", { name: "A10", kind: "data", status: "update_available", installed: "1.0", online: "1.9" }),
    row("c", { name: "c", kind: "script", status: "unknown", installed: "?", online: "1.2" }),
    row("d", { name: "d", kind: "extension", status: "weird" }),
  ];
  const cases = [
    ["name", "asc", ["reaper", "a2", "a10", "b10", "c", "d"]],
    ["name", "desc", ["reaper", "d", "c", "b10", "a10", "a2"]],
    ["type", "asc", ["reaper", "a10", "d", "a2", "b10", "c"]],
    ["status", "asc", ["reaper", "a10", "c", "a2", "b10", "d"]],
    ["status", "desc", ["reaper", "d", "b10", "a2", "c", "a10"]],
    ["installed", "asc", ["reaper", "a2", "d", "c", "a10", "b10"]],
    ["online", "desc", ["reaper", "b10", "a2", "a10", "c", "d"]],
  ];
  for (const [key, dir, order] of cases) {
    assert.deepEqual(ids(visibleRows(rows, { sort: { key, dir } }).rows), order, `${key} ${dir}`);
  }
  assert.deepEqual(nextSort({ key: "name", dir: "asc" }, "name"), { key: "name", dir: "desc" });
  assert.deepEqual(nextSort({ key: "name", dir: "desc" }, "name"), { key: "name", dir: "asc" });
  assert.deepEqual(nextSort({ key: "name", dir: "desc" }, "status"), { key: "status", dir: "asc" });
});

test("groups: products first, then categories, each by title, with all members", () => {
  const rows = [
    row("m1", { group: "p-mix", groupTitle: "Mixer", category: "Mixing/Buses", status: "up_to_date", installed: "1" }),
    row("m2", { group: "p-mix", groupTitle: "Mixer", category: "Mixing/Buses" }),
    row("c1", { category: "Utilities / Files/Rename" }),
    row("c2", { category: null }),
    row("e1", { group: "p-eq", groupTitle: "Equalizer", category: "Mixing" }),
    row("c3", { category: "Utilities/Files/Rename", status: "update_available", installed: "1" }),
  ];
  const visible = rows.filter((r) => r.id !== "m2");
  const groups = groupRows(rows, visible);
  assert.deepEqual(
    groups.map((g) => [g.key, g.product, g.title, g.parent, ids(g.rows), ids(g.members)]),
    [
      ["p-mix", true, "Mixer", "Mixing", ["m1"], ["m1", "m2"]],
      // A lone package's own group is no product: it goes under its category.
      ["cat:Mixing", false, "Mixing", "", ["e1"], ["e1"]],
      ["cat:Other", false, "Other", "", ["c2"], ["c2"]],
      ["cat:Utilities / Files/Rename", false, "Rename", "Utilities / Files", ["c1"], ["c1"]],
      ["cat:Utilities/Files/Rename", false, "Rename", "Utilities / Files", ["c3"], ["c3"]],
    ],
  );
  assert.equal(groupKey(row("x", { category: "" })), "cat:Other");
  assert.deepEqual(groupCounts(groups[0]), { present: 1, total: 2, updates: 0 });
  assert.deepEqual(groupCounts(groups[4]), { present: 1, total: 1, updates: 1 });
  // A search opens every group; clearing it closes the collapsed ones again.
  const closed = new Set(["p-mix"]);
  assert.deepEqual([groupOpen(closed, "p-mix", ""), groupOpen(closed, "p-mix", " mix "), groupOpen(closed, "p-eq", "")], [false, true, true]);
});

test("group action: updates first, then Install for an untouched product, then Complete", () => {
  const product = (members) => ({ key: "p", product: true, title: "Mixer", members, rows: members });
  const cases = [
    ["nothing installed", [row("a"), row("b"), row("c")], { label: "Install", action: "install", ids: ["a"], tip: "Plan the installation of the whole product Mixer (3 packages)" }],
    ["some missing", [row("a", { status: "up_to_date" }), row("b"), row("c")], { label: "Complete (2)", action: "install", ids: ["b", "c"], tip: "Install the 2 missing packages of Mixer" }],
    ["unknown counts as present", [row("a", { status: "unknown" }), row("b")], { label: "Complete (1)", action: "install", ids: ["b"], tip: "Install the 1 missing package of Mixer" }],
    ["updates before missing", [row("a", { status: "update_available" }), row("p", { status: "update_available", pinned: true }), row("b")], { label: "Update (1)", action: "update", ids: ["a"], tip: "Plan the update of 1 package of Mixer" }],
    ["only a pinned update", [row("p", { status: "update_available", pinned: true }), row("b")], { label: "Complete (1)", action: "install", ids: ["b"], tip: "Install the 1 missing package of Mixer" }],
    ["foreign is not present", [row("a", { status: "foreign" }), row("b")], { label: "Install", action: "install", ids: ["b"], tip: "Plan the installation of the whole product Mixer (2 packages)" }],
    ["all installed", [row("a", { status: "up_to_date" }), row("b", { status: "newer_than_online" })], null],
  ];
  for (const [name, members, expected] of cases) assert.deepEqual(groupAction(product(members)), expected, name);
  assert.equal(groupAction({ ...product([row("a")]), product: false }), null);
});

test("selection bar: Remove never counts REAPER, Update never counts pinned rows", () => {
  const rows = [
    REAPER,
    row("upd", { status: "update_available", installed: "1" }),
    row("pin", { status: "update_available", installed: "1", pinned: true }),
    row("unk", { status: "unknown", installed: "?" }),
    row("new", { status: "not_installed" }),
    row("own", { status: "foreign" }),
    row("nop", { status: "unsupported" }),
    row("off", { status: "up_to_date" }),
  ];
  const sel = new Set(["reaper", "upd", "pin", "unk", "new", "own", "nop", "gone"]);
  assert.deepEqual(selectionCounts(rows, sel), {
    selected: 7,
    install: ["new"],
    update: ["reaper", "upd"],
    remove: ["upd", "pin", "unk"],
  });
  assert.deepEqual([...pruneSelection(sel, rows)], ["reaper", "upd", "pin", "unk", "new", "own", "nop"]);
});

test("box clicks: Shift sets the displayed range to the clicked box's state", () => {
  const shown = ["r1", "r2", "r3", "r4", "r5", "r6"];
  const cases = [
    ["single", [], { id: "r3", on: true, shift: false, anchor: "r1" }, ["r3"]],
    ["range down", ["r2"], { id: "r5", on: true, shift: true, anchor: "r2" }, ["r2", "r3", "r4", "r5"]],
    ["range up", [], { id: "r2", on: true, shift: true, anchor: "r5" }, ["r2", "r3", "r4", "r5"]],
    ["range cleared", ["r1", "r2", "r3", "r4", "r5", "r6"], { id: "r5", on: false, shift: true, anchor: "r2" }, ["r1", "r6"]],
    ["anchor not shown", ["x"], { id: "r4", on: true, shift: true, anchor: "x" }, ["x", "r4"]],
    ["no anchor", [], { id: "r4", on: true, shift: true, anchor: null }, ["r4"]],
  ];
  for (const [name, before, click, after] of cases) {
    assert.deepEqual([...clickSelect(new Set(before), shown, click)].sort(), after.sort(), name);
  }
  const sel = new Set(["r1", "r2"]);
  assert.deepEqual([checkState(sel, ["r1", "r2"]), checkState(sel, ["r2", "r3"]), checkState(sel, ["r3"]), checkState(sel, [])], ["all", "some", "none", "none"]);
});

test("changelog lines: versions, continuations, twelve lines and the rest counted", () => {
  const cases = [
    ["v1.2 - first\n  details here\n\n1.3.0:second", [{ version: "1.2", text: "first" }, { text: "details here" }, { version: "1.3.0", text: "second" }], 0],
    ["2.0.1 – en dash\r\n2.0.2- tight\r10.4.1b2 -beta", [{ version: "2.0.1", text: "en dash" }, { version: "2.0.2", text: "tight" }, { version: "10.4.1b2", text: "beta" }], 0],
    ["2 - no dot\nv1.5x speed - faster\n- bullet\n1.0  - two spaces", [{ text: "2 - no dot" }, { text: "v1.5x speed - faster" }, { text: "- bullet" }, { text: "1.0  - two spaces" }], 0],
    ["", [], 0],
    [null, [], 0],
  ];
  for (const [text, lines, more] of cases) assert.deepEqual(changelogLines(text), { lines, more }, JSON.stringify(text));
  const long = Array.from({ length: 15 }, (_, i) => `v1.${i} - change ${i}`).join("\n\n");
  const got = changelogLines(long);
  assert.equal(got.lines.length, 12);
  assert.deepEqual(got.lines[11], { version: "1.11", text: "change 11" });
  assert.equal(got.more, 3);
});

test("highlight escapes every piece and marks only the search words", () => {
  const cases = [
    ["<b>x</b>", "b", "&lt;<mark>b</mark>&gt;x&lt;/<mark>b</mark>&gt;"],
    ["Loudness Meter", "METER loud", "<mark>Loud</mark>ness <mark>Meter</mark>"],
    ["aaa", "a", "<mark>a</mark><mark>a</mark><mark>a</mark>"],
    ["abc", "b abc", "<mark>abc</mark>"],
    [`"Q&A" it's`, "&a", `&quot;Q<mark>&amp;A</mark>&quot; it&#39;s`],
    ["x.*(y)", ".*(", "x<mark>.*(</mark>y)"],
    ["İstanbul bus", "bu", "İstan<mark>bu</mark>l <mark>bu</mark>s"],
    ["<i>", "", "&lt;i&gt;"],
    [null, "x", ""],
  ];
  for (const [text, q, out] of cases) assert.equal(String(highlight(text, q)), out, `${text} / ${q}`);
});
