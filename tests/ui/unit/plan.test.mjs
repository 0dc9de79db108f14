// The drawer's tables: step tags and warning looks.
import { test } from "node:test";
import assert from "node:assert/strict";

const { OP_TAG, OP_TIP, WARN_CLASS, opTag, opTip, warnClass, warningOptions } = await import("../../../app/ui/js/plan.js");

const STEP_OPS = [
  "download", "extract", "run_reaper_installer", "backup_program_dir", "place_file", "remove_file", "ini_set",
  "kb_script_add", "kb_script_remove", "registry_upsert", "registry_remove", "reapack_remote", "state_record",
  "state_remove",
];

test("every step op has a tag and a tip; an unknown op shows itself", () => {
  for (const op of STEP_OPS) {
    assert.ok(OP_TAG[op], op);
    assert.ok(OP_TIP[op], op);
  }
  const cases = [
    ["extract", "EXTRACT", "extract"],
    ["kb_script_remove", "ACTION", "Script action in reaper-kb.ini, like ReaPack does it."],
    ["move_everything_now", "MOVE_EVERY", "move_everything_now"],
    ["toString", "TOSTRING", "toString"],
    ["", "", ""],
  ];
  for (const [op, tag, tip] of cases) {
    assert.equal(opTag(op), tag, op);
    assert.equal(opTip(op), tip, op);
  }
});

test("warning kinds: seven need attention, the rest are hints", () => {
  assert.deepEqual(
    Object.keys(WARN_CLASS).filter((kind) => WARN_CLASS[kind] === "warn").sort(),
    ["dependent_installed", "foreign_owner", "needs_elevation", "no_checksum", "not_reversible", "pinned_skipped", "requires_skipped"],
  );
  for (const [kind, cls] of [["workspace_skipped", "info"], ["added_dependency", "info"], ["no_checksum", "warn"], ["constructor", "info"]]) {
    assert.equal(warnClass(kind), cls, kind);
  }
});

test("one option per warning that brings one, in the plan's order", () => {
  const warnings = [
    { componentId: "dep", kind: "added_dependency", message: "a requires dep" },
    { componentId: "own", kind: "foreign_owner", message: "x.lua belongs to other" },
    { componentId: "dep", kind: "added_dependency", message: "b requires dep" },
    { componentId: null, kind: "workspace_skipped", message: "skipped" },
    { componentId: "own", kind: "foreign_owner", message: "y.lua belongs to other" },
    { componentId: "skip", kind: "requires_skipped", message: "c needs skip" },
    { componentId: "pin", kind: "pinned_skipped", message: "pinned" },
  ];
  assert.deepEqual(warningOptions(warnings), [
    { kind: "requires", id: "dep" },
    { kind: "foreign", id: "own" },
    { kind: "requires", id: "dep" },
    { kind: "foreign", id: "own" },
    { kind: "requires", id: "skip" },
  ]);
  assert.deepEqual(warningOptions(undefined), []);
});
