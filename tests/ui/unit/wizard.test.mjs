// The setup assistant's rules: units, their states, what is chosen and sent,
// and when the main button may go on.
import { test } from "node:test";
import assert from "node:assert/strict";

const W = await import("../../../app/ui/js/wizard.js");

const row = (id, fields = {}) => ({ id, name: id, kind: "script", status: "not_installed", ...fields });

// A small catalog: two standard extensions, a product group with its plug-in
// listed second, a group without a plug-in, a lone maker's script, the theme,
// a template, a toolbar extra and a third-party script.
function rows(status = {}) {
  const st = (id, fallback = "not_installed") => ({ status: status[id] ?? fallback });
  return [
    row("ext:sws", { kind: "extension", essential: true, ...st("ext:sws") }),
    row("ext:imgui", { kind: "extension", ...st("ext:imgui") }),
    row("lv:chorus-remote", { lumivester: true, group: "chorus", groupTitle: "LV Chorus", ...st("lv:chorus-remote") }),
    row("lv:chorus", { kind: "effect", lumivester: true, group: "chorus", groupTitle: "LV Chorus", essential: true, ...st("lv:chorus") }),
    row("lv:chorus-ui", { lumivester: true, group: "chorus", groupTitle: "LV Chorus", ...st("lv:chorus-ui") }),
    row("lv:tools-a", { lumivester: true, group: "tools", groupTitle: "LV Tools", ...st("lv:tools-a") }),
    row("lv:tools-b", { lumivester: true, group: "tools", groupTitle: "LV Tools", ...st("lv:tools-b") }),
    row("lv:prism", { lumivester: true, essential: true, ...st("lv:prism") }),
    row("lv:theme", { kind: "theme", lumivester: true, essential: true, ...st("lv:theme") }),
    row("lv:tpl", { kind: "project_template", lumivester: true, ...st("lv:tpl") }),
    row(W.EXTRA_IDS[0], { thirdParty: true, ...st(W.EXTRA_IDS[0]) }),
    row("pkg:Harbor/x.lua", { thirdParty: true, ...st("pkg:Harbor/x.lua") }),
  ];
}

const record = (fields = {}) => ({
  step: 1,
  mode: "new",
  installId: null,
  kind: "portable",
  dir: "/srv/reaper",
  sel: new Set(),
  theme: false,
  workspace: true,
  rows: rows(),
  reaper: row("reaper", { kind: "reaper", status: "not_installed" }),
  plan: null,
  planErr: null,
  planning: false,
  ...fields,
});

test("units: one per product group, named by its title, under its plug-in's id; templates and themes never", () => {
  const units = W.makerUnits(rows());
  assert.deepEqual(
    units.map((unit) => [unit.id, unit.name, unit.sub]),
    [
      ["lv:chorus", "LV Chorus", "3 packages"],
      ["lv:tools-a", "LV Tools", "2 packages"],
      ["lv:prism", "lv:prism", "Script"],
    ],
  );
  assert.deepEqual(units[0].members.map((member) => member.id), ["lv:chorus-remote", "lv:chorus", "lv:chorus-ui"]);
  // A lone package in a group of its own is a unit under its own name.
  const lone = W.makerUnits([row("lv:one", { name: "LV One", kind: "effect", lumivester: true, group: "lv:one", groupTitle: "Effects" })]);
  assert.deepEqual(lone.map((u) => [u.id, u.name, u.sub]), [["lv:one", "LV One", "JSFX"]]);
});

test("a unit's state follows its members; a component needs something when missing or outdated", () => {
  const cases = [
    [["up_to_date", "newer_than_online"], "current"],
    [["up_to_date", "update_available", "not_installed"], "update"],
    [["up_to_date", "not_installed"], "partial"],
    [["unknown", "not_installed"], "partial"],
    [["not_installed", "not_installed"], "missing"],
    [["foreign"], "missing"],
    [[], "missing"],
  ];
  for (const [statuses, state] of cases) {
    assert.equal(W.unitState(statuses.map((status, i) => row(`r${i}`, { status }))), state, statuses.join());
  }
  const needs = [
    ["not_installed", true],
    ["update_available", true],
    ["up_to_date", false],
    ["newer_than_online", false],
    ["unknown", false],
    ["foreign", false],
  ];
  for (const [status, expected] of needs) assert.equal(W.needs(row("x", { status })), expected, status);
});

test("preselection: needed essentials that are not themes; REAPER in existing mode only with an update", () => {
  const fresh = W.preselect(record());
  assert.deepEqual([...fresh.sel].sort(), ["ext:sws", "lv:chorus", "lv:prism"]);
  assert.equal(fresh.theme, true);

  const status = { "ext:sws": "up_to_date", "lv:theme": "up_to_date", "lv:chorus": "up_to_date", "lv:chorus-remote": "up_to_date" };
  const cases = [
    ["update_available", ["lv:chorus", "lv:prism", "reaper"]],
    ["up_to_date", ["lv:chorus", "lv:prism"]],
    ["not_installed", ["lv:chorus", "lv:prism"]],
  ];
  for (const [reaperStatus, expected] of cases) {
    const w = record({ mode: "existing", rows: rows({ ...status, "lv:chorus": "update_available" }), reaper: row("reaper", { kind: "reaper", status: reaperStatus }) });
    const picked = W.preselect(w);
    assert.deepEqual([...picked.sel].sort(), expected, reaperStatus);
    assert.equal(picked.theme, false, reaperStatus);
  }
  // No theme in the catalog: the option is off.
  assert.equal(W.preselect(record({ rows: rows().filter((r) => r.kind !== "theme") })).theme, false);
});

test("chosen ids of an existing installation add the theme only when it is on and needed; the count leaves it to \" · theme\"", () => {
  const cases = [
    [true, "update_available", ["ext:sws", "lv:theme"]],
    [true, "up_to_date", ["ext:sws"]],
    [false, "not_installed", ["ext:sws"]],
  ];
  for (const [theme, themeStatus, expected] of cases) {
    const w = record({ mode: "existing", theme, sel: new Set(["ext:sws"]), rows: rows({ "lv:theme": themeStatus }) });
    assert.deepEqual(W.chosenIds(w), expected, `${theme} ${themeStatus}`);
    assert.equal(W.selectedCount(w), 1, `${theme} ${themeStatus}`);
  }
  // New mode counts REAPER once, chosen or not.
  assert.equal(W.selectedCount(record({ sel: new Set(["ext:sws"]) })), 2);
  assert.equal(W.selectedCount(record({ sel: new Set(["ext:sws", "reaper"]) })), 2);
});

test("the list counts count the ticks the boxes show: chosen, current and locked lines", () => {
  const status = { "ext:sws": "up_to_date", "lv:tools-a": "up_to_date", "lv:tools-b": "up_to_date", "lv:prism": "update_available" };
  const cases = [
    // REAPER current, SWS current, nothing chosen: two ticks of three lines.
    ["existing, current ones only", { mode: "existing", reaper: row("reaper", { kind: "reaper", status: "up_to_date" }) }, [2, 3], [1, 3]],
    ["existing, chosen ones added", { mode: "existing", sel: new Set(["ext:imgui", "lv:prism"]), reaper: row("reaper", { kind: "reaper", status: "update_available" }) }, [2, 3], [2, 3]],
    ["existing, REAPER chosen", { mode: "existing", sel: new Set(["reaper"]), reaper: row("reaper", { kind: "reaper", status: "update_available" }) }, [2, 3], [1, 3]],
    // A new installation always has REAPER.
    ["new", { sel: new Set(["lv:chorus"]) }, [2, 3], [2, 3]],
  ];
  for (const [name, fields, base, maker] of cases) {
    const counts = W.listCounts(record({ rows: rows(status), ...fields }));
    assert.deepEqual([counts.base, counts.maker], [base, maker], name);
  }
  assert.deepEqual(W.listCounts(record({ rows: rows(), sel: new Set([W.EXTRA_IDS[0]]) })).extras, [1, 1]);
  assert.deepEqual(W.listCounts(record({ mode: "existing", rows: rows() })).extras, [0, 0]);
});

test("a profile chip: lv:* takes every maker's product that needs something once; current ones and themes stay out", () => {
  const status = { "lv:tools-a": "up_to_date", "lv:tools-b": "up_to_date", "lv:chorus": "update_available", "ext:sws": "up_to_date" };
  const existing = record({ mode: "existing", rows: rows(status), reaper: row("reaper", { kind: "reaper", status: "update_available" }) });
  const cases = [
    [{ components: ["lv:*"], theme: true }, ["lv:chorus", "lv:prism"], true],
    [{ components: ["lv:*", "lv:chorus-ui", "lv:prism"], theme: false }, ["lv:chorus", "lv:prism"], false],
    [{ components: ["reaper", "ext:sws", "ext:imgui", "lv:theme", "lv:tpl", "nope"], theme: false }, ["ext:imgui", "reaper"], false],
    [{ components: [W.EXTRA_IDS[0], "pkg:Harbor/x.lua"], theme: false }, [], false],
  ];
  for (const [profile, expected, theme] of cases) {
    const picked = W.profileSelection(existing, profile);
    assert.deepEqual([...picked.sel].sort(), expected, profile.components.join());
    assert.equal(picked.theme, theme);
  }
  // A new installation: REAPER is never chosen by a profile, the extras are offered.
  const fresh = W.profileSelection(record(), { components: ["reaper", W.EXTRA_IDS[0]], theme: false });
  assert.deepEqual([...fresh.sel], [W.EXTRA_IDS[0]]);
});

test("select all: missing or outdated standard rows (and REAPER in existing mode); every maker's unit not current", () => {
  const status = { "ext:sws": "up_to_date", "ext:imgui": "update_available", "lv:tools-a": "up_to_date", "lv:tools-b": "up_to_date" };
  const cases = [
    ["existing", "update_available", ["ext:imgui", "keep", "reaper"]],
    ["existing", "up_to_date", ["ext:imgui", "keep"]],
    ["new", "not_installed", ["ext:imgui", "keep"]],
  ];
  for (const [mode, reaperStatus, expected] of cases) {
    const w = record({ mode, sel: new Set(["keep"]), rows: rows(status), reaper: row("reaper", { kind: "reaper", status: reaperStatus }) });
    assert.deepEqual([...W.selectAllBase(w)].sort(), expected, `${mode} ${reaperStatus}`);
  }
  const w = record({ mode: "existing", rows: rows({ ...status, "lv:chorus": "up_to_date" }) });
  assert.deepEqual([...W.selectAllMaker(w)].sort(), ["lv:chorus", "lv:prism"]);
});

test("the main button: a folder or an installation on Location, a plan that can run on Summary", () => {
  const plan = { id: "p1", blocked: null, steps: [{ op: "ini_set" }] };
  const cases = [
    [{ step: 0, kind: "portable", dir: "/srv/r" }, false, true],
    [{ step: 0, kind: "portable", dir: "   " }, false, false],
    [{ step: 0, kind: "portable", dir: "" }, false, false],
    [{ step: 0, kind: "standard", dir: "" }, false, true],
    [{ step: 0, mode: "existing", installId: "p-1" }, false, true],
    [{ step: 0, mode: "existing", installId: null }, false, false],
    [{ step: 1, dir: "" }, false, true],
    [{ step: 2 }, true, true],
    [{ step: 3, plan }, false, true],
    [{ step: 3, plan }, true, false],
    [{ step: 3, plan: { ...plan, blocked: "REAPER is running" } }, false, false],
    [{ step: 3, plan, planning: true }, false, false],
    [{ step: 3, plan: null, planErr: "no" }, false, false],
    [{ step: 3, plan: { ...plan, steps: [] } }, false, false],
    [{ step: 4 }, false, true],
  ];
  for (const [fields, running, expected] of cases) {
    assert.equal(W.mainEnabled(record(fields), running), expected, JSON.stringify(fields) + running);
  }
});

test("the four toolbar extras carry a description by file name", () => {
  assert.equal(W.EXTRA_IDS.length, 4);
  for (const id of W.EXTRA_IDS) assert.ok(W.EXTRA_TEXT[id.split("/").pop()], id);
});
