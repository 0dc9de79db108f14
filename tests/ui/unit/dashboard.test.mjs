// The dashboard's pure parts: the derived lists and attention order, the
// gauge's tick counts, the action texts and the geometry of the traces.
import { test } from "node:test";
import assert from "node:assert/strict";
import { componentRow } from "./component_row.mjs";

const { banners, derive, products, gaugeTicks, dueCount, updateAllText, undoable, sourceState, sourcesShown, actionTraces, tileTraces, cutCorners, pathLength, pulseTiming } =
  await import("../../../app/ui/js/views/dashboard.js");

const row = componentRow;

const reaper = (status, fields = {}) => row("reaper", { name: "REAPER", kind: "reaper", installed: "7.1", status, ...fields });
const ids = (rows) => rows.map((r) => r.id);

test("attention: REAPER when it needs something, then missing essentials, updates, unknown, foreign; each once", () => {
  const components = [
    row("upd", { status: "update_available", installed: "1.0", online: "1.1" }),
    row("pinned", { status: "update_available", pinned: true }),
    row("ess-unknown", { status: "unknown", essential: true }),
    row("ess-missing", { status: "not_installed", essential: true }),
    row("foreign-current", { status: "foreign", owner: "other" }),
    row("foreign-ess", { status: "foreign", essential: true }),
    row("fine", { status: "up_to_date" }),
    row("absent", { status: "not_installed" }),
  ];
  const cases = [
    [reaper("update_available"), ["reaper", "ess-missing", "upd", "ess-unknown", "foreign-current", "foreign-ess"]],
    [reaper("not_installed", { essential: true }), ["reaper", "ess-missing", "upd", "ess-unknown", "foreign-current", "foreign-ess"]],
    [reaper("update_available", { pinned: true }), ["reaper", "ess-missing", "upd", "ess-unknown", "foreign-current", "foreign-ess"]],
    [reaper("up_to_date"), ["ess-missing", "upd", "ess-unknown", "foreign-current", "foreign-ess"]],
    [reaper("unknown"), ["ess-missing", "upd", "reaper", "ess-unknown", "foreign-current", "foreign-ess"]],
  ];
  for (const [r, want] of cases) {
    const d = derive({ reaper: r, components });
    assert.deepEqual(ids(d.attention), want, r.status);
  }
});

test("derived lists: updates skip pinned rows, present counts unknown but not foreign, maker's rows skip templates", () => {
  const components = [
    row("sws", { status: "update_available" }),
    row("imgui", { status: "update_available", pinned: true }),
    row("reapack", { status: "unknown", essential: true }),
    row("meter", { status: "foreign", lumivester: true }),
    row("chorus-a", { kind: "effect", lumivester: true, group: "chorus", status: "up_to_date" }),
    row("chorus-b", { kind: "script", lumivester: true, group: "chorus" }),
    row("glyph", { kind: "script", lumivester: true }),
    row("theme", { kind: "theme", lumivester: true }),
    row("tpl", { kind: "project_template", lumivester: true }),
  ];
  const d = derive({ reaper: reaper("update_available", { pinned: true }), components });
  assert.deepEqual(ids(d.updates), ["sws"]);
  assert.deepEqual(ids(d.present), ["sws", "imgui", "reapack", "chorus-a"]);
  assert.deepEqual(ids(d.extensions), ["sws", "imgui", "reapack", "meter"]);
  assert.deepEqual(ids(d.maker), ["meter", "chorus-a", "chorus-b", "glyph"]);
  assert.deepEqual(ids(d.themes), ["theme"]);
  assert.deepEqual(products(d.maker).map(ids), [["meter"], ["chorus-a", "chorus-b"], ["glyph"]]);
  // REAPER, the four present components and no missing essential.
  assert.equal(dueCount(d.all), 5);
});

test("gauge ticks: green from health, amber from the share of updates and unknown, grey the rest", () => {
  const cases = [
    // health, counts, due, green, amber, grey
    [100, { updates: 0, unknown: 0 }, 6, 52, 0, 0],
    [0, { updates: 0, unknown: 0 }, 0, 0, 0, 52],
    // Nothing present: the share divides by at least 1 and stays finite.
    [0, { updates: 1, unknown: 0 }, 0, 0, 52, 0],
    // 50 % green = 26; share 2/8 = 13 amber; 13 grey.
    [50, { updates: 1, unknown: 1 }, 8, 26, 13, 13],
    // Amber never pushes past the ticks left after green.
    [90, { updates: 3, unknown: 3 }, 6, 47, 5, 0],
  ];
  for (const [health, counts, due, green, amber, grey] of cases) {
    assert.deepEqual(gaugeTicks(health, counts, due), { green, amber, grey }, `${health} ${JSON.stringify(counts)} ${due}`);
  }
});

test("Update all names three updates and the tooltip all of them; without updates it is current", () => {
  const four = ["SWS", "ReaPack", "REAPER", "LV Chorus"].map((name) => row(name, { name }));
  const t = updateAllText(four);
  assert.equal(t.title, "Update all");
  assert.equal(t.text, "SWS · ReaPack · REAPER …");
  assert.equal(t.count, "4");
  assert.equal(t.unit, "updates");
  assert.equal(t.tip, "Plan updates for: SWS, ReaPack, REAPER, LV Chorus. Pinned versions are skipped.");
  const one = updateAllText(four.slice(0, 1));
  assert.equal(one.text, "SWS");
  assert.equal(one.unit, "update");
  assert.equal(updateAllText([]).title, "Everything is current");
});

test("the change to undo is the first that can be undone and is not undone", () => {
  const cases = [
    [[], null],
    [[{ id: "a", canUndo: false, undone: false }], null],
    [[{ id: "a", canUndo: true, undone: true }, { id: "b", canUndo: true, undone: false }], "b"],
    [[{ id: "a", canUndo: true, undone: false }, { id: "b", canUndo: true, undone: false }], "a"],
  ];
  for (const [journals, want] of cases) assert.equal(undoable(journals)?.id ?? null, want);
});

test("sources: failing ones first, a source answered from the cache is green", () => {
  const src = (id, ok, fromCache = false) => ({ id, name: id, ok, fromCache, fetchedAt: null });
  const list = [src("a", true), src("b", true, true), src("c", false, true), src("d", true), src("e", false)];
  assert.deepEqual(sourcesShown(list).map((s) => s.id), ["c", "e", "a", "b", "d"]);
  assert.deepEqual(list.map((s) => s.id), ["a", "b", "c", "d", "e"]);
  assert.deepEqual(sourcesShown(null), []);
  assert.deepEqual(
    list.map((s) => sourceState(s)),
    [
      { light: "ok", text: "never" },
      { light: "ok", text: "never" },
      { light: "upd", text: "cached · never" },
      { light: "ok", text: "never" },
      { light: "err", text: "error" },
    ],
  );
});

test("corners are cut by at most 7 and at most half of each neighbouring segment", () => {
  const cases = [
    // A long L: 7 before and after the corner.
    [[[0, 0], [100, 0], [100, 50]], [[0, 0], [93, 0], [100, 7], [100, 50]]],
    // A short incoming segment (6): cut by 3.
    [[[0, 0], [6, 0], [6, 50]], [[0, 0], [3, 0], [6, 3], [6, 50]]],
    // A short outgoing segment (4): cut by 2.
    [[[0, 0], [40, 0], [40, 4], [80, 4]], [[0, 0], [38, 0], [40, 2], [40, 2], [42, 4], [80, 4]]],
    // Two points: nothing to cut.
    [[[0, 0], [10, 0]], [[0, 0], [10, 0]]],
  ];
  for (const [points, want] of cases) {
    const got = cutCorners(points).map(([x, y]) => [Math.round(x * 1000) / 1000, Math.round(y * 1000) / 1000]);
    assert.deepEqual(got, want, JSON.stringify(points));
  }
  // The diagonal is shorter than the corner it cuts.
  assert.ok(pathLength(cutCorners([[0, 0], [100, 0], [100, 50]])) < 150);
});

test("action traces leave the gauge's circle and skip an action too close to it", () => {
  const gauge = { cx: 100, cy: 100, r: 100, right: 200 };
  const actions = [
    { key: "a0", left: 300, top: 20, height: 40 },
    { key: "a1", left: 300, top: 80, height: 40 },
    { key: "a2", left: 220, top: 140, height: 40 },
  ];
  const traces = actionTraces(gauge, actions);
  assert.deepEqual(traces.map((t) => t.key), ["a0", "a1"], "a2 lies less than 24 px right of the gauge");
  const [a0, a1] = traces;
  // dy = -24 for the first of three; the start lies on the circle.
  assert.equal(a0.points[0][1], 76);
  assert.ok(Math.abs(Math.hypot(a0.points[0][0] - 100, 24) - 100) < 1e-9);
  // Leg at 56 % of the way for the outer actions, 42 % for the middle one.
  const leg = (t) => (t.points[1][0] - t.points[0][0]) / (t.points[3][0] - t.points[0][0]);
  assert.ok(Math.abs(leg(a0) - 0.56) < 1e-9);
  assert.ok(Math.abs(leg(a1) - 0.42) < 1e-9);
  assert.deepEqual(a1.points[3], [300, 100]);
  assert.equal(a1.points[0][1], 100);
});

test("tile traces: left and right lanes around the bus, none without room", () => {
  const gauge = { cx: 100, cy: 100, r: 90, right: 190 };
  const tiles = [
    { key: "t0", left: 0, top: 300, width: 140 },
    { key: "t1", left: 150, top: 300, width: 100 },
    { key: "t2", left: 260, top: 300, width: 100 },
    { key: "t3", left: 370, top: 302, width: 100 },
    { key: "t4", left: 0, top: 450, width: 100 },
  ];
  const traces = tileTraces(gauge, 200, tiles);
  assert.deepEqual(traces.map((t) => t.key), ["t0", "t1", "t2", "t3"], "only the first row");
  const startX = traces.map((t) => t.points[0][0]);
  assert.deepEqual(startX, [89.5, 96.5, 103.5, 110.5]);
  // Bus half way between 204 and 300; t0 (end 70) is alone in the left lane,
  // t1..t3 run in the right lane, the rightmost start first.
  const lane = Object.fromEntries(traces.map((t) => [t.key, t.points[1][1]]));
  assert.equal(lane.t0, 252);
  assert.equal(lane.t3, 247);
  assert.equal(lane.t2, 252);
  assert.equal(lane.t1, 257);
  assert.deepEqual(traces[0].points[3], [70, 300]);
  assert.deepEqual(traces[1].points[3], [200, 300]);
  // Tiles no more than 14 px below the start height: no traces.
  assert.deepEqual(tileTraces(gauge, 200, tiles.map((t) => ({ ...t, top: 218 }))), []);
});

test("a pulse lasts 1.5 ms per unit, at least 500 ms", () => {
  assert.equal(pulseTiming(100).duration, 500);
  assert.equal(pulseTiming(400).duration, 600);
  assert.equal(pulseTiming(400).easing, "cubic-bezier(0.45, 0, 0.2, 1)");
});

test("missing banner: names the resource folder, the one whose absence blocks plans", () => {
  const install = { label: "Studio", kind: "standard", missing: true, running: false,
    programDir: "/opt/REAPER", resourceDir: "/home/u/.config/REAPER" };
  const text = String(banners(install)).replace(/<[^>]+>/g, "");
  assert.match(text, /The folder of Studio is not reachable \(\/home\/u\/.config\/REAPER\)\. Plans are blocked until it is found\./);
  assert.doesNotMatch(text, /\/opt\/REAPER/);
});
