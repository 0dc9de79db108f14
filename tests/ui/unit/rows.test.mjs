// The shared row parts: the page of a row, the version cell, the main
// action, the row menu's rules and the folder a row opens.
import { test } from "node:test";
import assert from "node:assert/strict";
import { componentRow } from "./component_row.mjs";

const { pageOf, verHtml, primaryAction, menuEntries, menuIcon, folderOf, statusHtml } = await import("../../../app/ui/js/rows.js");

const row = (id, fields = {}) => componentRow(id, { kind: "script", ...fields });

test("each row belongs to one page", () => {
  const cases = [
    [null, "extensions"],
    [row("r", { kind: "reaper" }), "extensions"],
    [row("x", { kind: "extension" }), "extensions"],
    [row("x", { kind: "extension", lumivester: true }), "lumivester"],
    [row("t", { kind: "track_template", lumivester: true }), "theme"],
    [row("s", { lumivester: true }), "lumivester"],
    [row("s"), "extensions"],
  ];
  for (const [r, page] of cases) assert.equal(pageOf(r), page, r?.id);
});

test("the version cell: absent, unknown and a version", () => {
  assert.match(String(verHtml(null)), /class="ver-cell dim">—</);
  assert.match(String(verHtml("?")), /amber" data-tip="Present, version unknown">\?</);
  assert.match(String(verHtml("<1.0>")), />&lt;1\.0&gt;</);
});

test("the main action follows the status; pinned updates offer Unpin", () => {
  const cases = [
    [{ status: "not_installed" }, "Install", "Plan the installation of p"],
    [{ status: "not_installed", group: "g", groupTitle: "Chorus" }, "Install", "Plan the installation of Chorus (the whole product)", [row("q", { group: "g" })]],
    // A lone package's own group is no product.
    [{ status: "not_installed", group: "g", groupTitle: "Scripts" }, "Install", "Plan the installation of p", []],
    [{ status: "update_available", installed: "1.0", online: "2.0" }, "Update", "Plan the update 1.0 → 2.0"],
    [{ status: "update_available", installed: "1.0", pinned: true }, "Unpin", "Pinned at 1.0. Unpin to allow updates."],
    [{ status: "unknown", installed: "?" }, "Adopt…", null],
    [{ status: "foreign" }, "Replace…", "Owned by another package. Replace asks for confirmation first."],
    [{ status: "foreign", owner: "SWS" }, "Replace…", "Owned by SWS. Replace asks for confirmation first."],
  ];
  for (const [fields, label, tip, others = []] of cases) {
    const p = row("p", fields);
    const action = primaryAction(p, [p, ...others]);
    assert.equal(action.label, label, JSON.stringify(fields));
    if (tip) assert.equal(action.tip, tip);
  }
  assert.equal(primaryAction(row("p", { status: "up_to_date", installed: "1.0" })), null);
  assert.equal(primaryAction(row("p", { status: "unsupported" })), null);
});

test("the row menu disables what cannot apply", () => {
  const state = (r) =>
    Object.fromEntries(menuEntries(r).filter((e) => e !== "-").map((e) => [e.label, e.disabled ? "off" : e.run.join(":")]));
  assert.deepEqual(state(row("p")), {
    "Show details": "reveal:", Install: "plan:install", "Verify & repair": "off", "Pin this version": "off",
    "Show in folder": "off", "Remove…": "off",
  });
  assert.deepEqual(state(row("r", { kind: "reaper", status: "up_to_date", installed: "7.1" })), {
    "Show details": "reveal:", "Reinstall latest": "plan:reinstall", "Verify & repair": "off",
    "Pin this version": "pin:true", "Show in folder": "folder:", "Remove…": "off",
  });
  assert.deepEqual(state(row("f", { status: "foreign" })), {
    "Show details": "reveal:", Install: "confirm:replace", "Verify & repair": "off", "Pin this version": "off",
    "Show in folder": "off", "Remove…": "off",
  });
  const pinned = state(row("q", { status: "update_available", installed: "1", pinned: true, online: null }));
  assert.equal(pinned["Reinstall latest"], "off");
  assert.equal(pinned["Unpin version"], "pin:false");
  assert.equal(pinned["Remove…"], "plan:remove");
  const remove = menuEntries(row("r", { kind: "reaper", status: "up_to_date" })).at(-1);
  assert.equal(remove.tip, "REAPER itself is not removed by the manager");
});

test("each row menu entry has the icon of what it does", () => {
  const icons = (r) => Object.fromEntries(menuEntries(r).filter((e) => e !== "-").map((e) => [e.label, menuIcon(e)]));
  assert.deepEqual(icons(row("s", { status: "up_to_date", installed: "1" })), {
    "Show details": "info", "Reinstall latest": "download", "Verify & repair": "repair", "Pin this version": "pin",
    "Show in folder": "folder", "Remove…": "trash",
  });
  assert.equal(icons(row("n"))["Install"], "download");
  assert.equal(icons(row("f", { status: "foreign" }))["Install"], "warn");
});

test("the folder of a row: REAPER's program folder, the first target's folder, else the resource folder", () => {
  const inst = { platform: "linux-x86-64", programDir: "/r/prog", resourceDir: "/r/res/" };
  const cases = [
    [row("r", { kind: "reaper", targets: ["x/y"] }), "/r/prog"],
    [row("a", { targets: ["Scripts/LV/a.lua", "b"] }), "/r/res/Scripts/LV"],
    [row("b", { targets: ["top.ini"] }), "/r/res/"],
    [row("c", { targets: ["/top.ini"] }), "/r/res/"],
    [row("d"), "/r/res/"],
  ];
  for (const [r, path] of cases) assert.equal(folderOf(r, inst), path, r.id);
  assert.equal(folderOf(row("r", { kind: "reaper" }), { resourceDir: "/only" }), "/only");
  assert.equal(folderOf(row("a"), null), null);
});

test("the status pill: short labels, the foreign owner's tip, missing files", () => {
  const foreign = String(statusHtml(row("f", { status: "foreign", owner: "<SWS>" }), { short: true }));
  assert.match(foreign, />Other owner</);
  assert.match(foreign, /This file belongs to &lt;SWS&gt;\. Replace takes it over \(asks first\)\./);
  const missing = String(statusHtml(row("m", { status: "up_to_date", installed: "1", missingFiles: true })));
  assert.match(missing, /Files are missing on disk — repair reloads them\./);
  assert.match(missing, />files missing</);
  assert.doesNotMatch(String(statusHtml(row("n", { missingFiles: true }))), /files missing/);
});
