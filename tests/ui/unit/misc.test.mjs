// Theme, profiles and activity: the screenshot choice, the lines and counts
// of a profile's card, the ids a profile plan asks for, the editor's lists,
// journal states and the texts around an undo.
import { test } from "node:test";
import assert from "node:assert/strict";
import { componentRow } from "./component_row.mjs";

const {
  themeShot, profileLines, profileCounts, requestedIds, lightCls, editorLists, toggleId, journalState, undoHint,
  undoOutcome,
} = await import("../../../app/ui/js/views/misc.js");

const row = (id, fields = {}) => componentRow(id, { kind: "script", ...fields });

const profile = (components, theme = false) => ({ id: "p", name: "P", builtin: false, components, theme });

test("only a theme named like the maker's has a screenshot", () => {
  const cases = [
    ["Quiet Harbor", true],
    ["QUIET HARBOR Dark", true],
    ["My quiet harbor mod", true],
    ["Quiet  Harbor", false],
    ["Harbor Quiet", false],
    ["", false],
    [null, false],
  ];
  for (const [name, shot] of cases) assert.equal(themeShot(name) !== null, shot, String(name));
  assert.deepEqual(themeShot("Quiet Harbor"), { match: "quiet harbor", src: "img/quiet-harbor.png", width: 960, height: 540 });
});

test("the wildcard alone is one line whose light follows the worst of the maker's rows", () => {
  const others = [row("ext:sws", { status: "not_installed" }), row("theme", { kind: "theme", lumivester: true })];
  const maker = (...statuses) => statuses.map((status, i) => row(`lv${i}`, { lumivester: true, status }));
  const cases = [
    [maker("up_to_date", "update_available", "not_installed"), "not_installed", "hollow"],
    [maker("up_to_date", "update_available", "newer_than_online"), "update_available", "upd"],
    [maker("up_to_date", "newer_than_online"), "up_to_date", "ok"],
    [maker(), "up_to_date", "ok"],
  ];
  for (const [rows, status, light] of cases) {
    const lines = profileLines(profile(["lv:*"]), [...others, ...rows]);
    assert.equal(lines.length, 1);
    assert.equal(lines[0].name, `All Lumi Vester scripts (${rows.length})`);
    assert.equal(lines[0].status, status);
    assert.equal(lightCls(lines[0].status), light);
  }
});

test("a missing id is a line of its own, not installed; the theme comes last", () => {
  const rows = [
    row("reaper", { kind: "reaper", name: "REAPER", status: "up_to_date" }),
    row("fx", { kind: "effect", lumivester: true, group: "g", groupTitle: "LV Chorus", status: "update_available" }),
    row("fx-remote", { lumivester: true, group: "g", groupTitle: "LV Chorus", status: "update_available" }),
    row("alone", { name: "LV Alone", lumivester: true, group: "alone", groupTitle: "Scripts" }),
    row("th", { kind: "theme", name: "Quiet Harbor", lumivester: true, status: "up_to_date" }),
  ];
  const lines = profileLines(profile(["reaper", "gone:id", "fx", "alone"], true), rows);
  assert.deepEqual(
    lines.map((line) => [line.name, line.status]),
    [["REAPER", "up_to_date"], ["gone:id", "not_installed"], ["LV Chorus", "update_available"], ["LV Alone", "not_installed"], ["Quiet Harbor", "up_to_date"]],
  );
  assert.deepEqual(profileLines(profile(["reaper"], false), rows).map((line) => line.id), ["reaper"]);
  assert.deepEqual(profileLines(profile([], false), rows), []);
});

test("the counts expand the wildcard into its rows", () => {
  const rows = [
    row("a", { lumivester: true, status: "not_installed" }),
    row("b", { lumivester: true, status: "update_available" }),
    row("c", { lumivester: true, status: "up_to_date" }),
    row("d", { lumivester: true, status: "not_installed" }),
    row("sws", { status: "update_available" }),
    row("ok", { status: "up_to_date" }),
  ];
  const cases = [
    [["lv:*"], { install: 2, updates: 1 }],
    [["lv:*", "sws", "missing"], { install: 3, updates: 2 }],
    [["ok"], { install: 0, updates: 0 }],
    [[], { install: 0, updates: 0 }],
  ];
  for (const [ids, counts] of cases) assert.deepEqual(profileCounts(profileLines(profile(ids), rows)), counts, ids.join());
});

test("a profile plan asks for the maker's rows but its themes in place of the wildcard, and the maker's themes with the theme", () => {
  const rows = [
    row("reaper", { kind: "reaper" }),
    row("lv1", { lumivester: true }),
    row("lv2", { lumivester: true, kind: "effect" }),
    row("tpl", { lumivester: true, kind: "project_template" }),
    row("th", { lumivester: true, kind: "theme" }),
    row("other-theme", { kind: "theme" }),
  ];
  const cases = [
    [profile(["reaper", "lv:*"], false), ["reaper", "lv1", "lv2", "tpl"]],
    [profile(["lv1", "lv:*", "x"], false), ["lv1", "lv2", "tpl", "x"]],
    [profile(["lv:*"], true), ["lv1", "lv2", "tpl", "th"]],
    [profile(["reaper"], true), ["reaper", "th"]],
    [profile(["reaper"], false), ["reaper"]],
  ];
  for (const [p, ids] of cases) assert.deepEqual(requestedIds(p, rows), ids, p.components.join());
});

test("the editor lists a product once, through its plug-in, and no themes", () => {
  const rows = [
    row("reaper", { kind: "reaper" }),
    row("sws", { kind: "extension" }),
    row("other-theme", { kind: "theme" }),
    row("fx", { kind: "effect", lumivester: true, group: "g" }),
    row("fx-script", { lumivester: true, group: "g" }),
    row("solo", { lumivester: true }),
    // Alone in its group (the group of its category): not a product.
    row("alone", { lumivester: true, group: "alone", groupTitle: "Scripts" }),
    row("th", { kind: "theme", lumivester: true }),
  ];
  const { others, maker } = editorLists(rows);
  assert.deepEqual(others.map((r) => r.id), ["reaper", "sws"]);
  assert.deepEqual(maker.map((r) => r.id), ["fx", "solo", "alone"]);
  assert.deepEqual(toggleId(["a", "lv:*"], "b", true), ["a", "lv:*", "b"]);
  assert.deepEqual(toggleId(["a", "lv:*", "b"], "a", false), ["lv:*", "b"]);
  assert.deepEqual(toggleId(["a", "b"], "a", true), ["b", "a"]);
});

test("journal states and the undo hint", () => {
  const cases = [
    [{ complete: true, undone: true }, "undone"],
    [{ complete: false, undone: true }, "undone"],
    [{ complete: false, undone: false }, "stopped"],
    [{ complete: true, undone: false }, "done"],
  ];
  for (const [journal, state] of cases) assert.equal(journalState(journal), state, JSON.stringify(journal));
  assert.equal(undoHint(0, 5), "0 changes can be undone. Backups of the last 5 journals are kept (Settings → Backups & Undo).");
  assert.equal(undoHint(1, 3), "1 change can be undone. Backups of the last 3 journals are kept (Settings → Backups & Undo).");
  assert.equal(undoHint(2, 1).slice(0, 24), "2 changes can be undone.");
});

test("an undo report becomes log lines and a toast", () => {
  assert.deepEqual(undoOutcome({ reverted: 3, skipped: [] }), {
    lines: [{ kind: "head", msg: "Undo: 3 steps reverted" }],
    toast: { msg: "Undone: 3 changes reverted.", kind: "ok" },
  });
  assert.deepEqual(undoOutcome({ reverted: 1, skipped: [] }).toast.msg, "Undone: 1 change reverted.");
  assert.deepEqual(undoOutcome({ reverted: 1, skipped: ["Scripts/a.lua", "<b>x</b>"] }), {
    lines: [
      { kind: "head", msg: "Undo: 1 step reverted, 2 skipped" },
      { kind: "warn", msg: "skipped: Scripts/a.lua" },
      { kind: "warn", msg: "skipped: <b>x</b>" },
    ],
    toast: { msg: "Undone with 2 skipped items — see the log.", kind: "warn" },
  });
  assert.equal(undoOutcome({ reverted: 0, skipped: ["one"] }).toast.msg, "Undone with 1 skipped item — see the log.");
});
