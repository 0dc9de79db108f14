// The pages as modules: every page has the same face, and the actions of
// all of them, with the shared row actions, register side by side without
// two claiming one name.
import { test } from "node:test";
import assert from "node:assert/strict";

const dashboard = await import("../../../app/ui/js/views/dashboard.js");
const table = await import("../../../app/ui/js/views/table.js");
const repos = await import("../../../app/ui/js/views/repos.js");
const misc = await import("../../../app/ui/js/views/misc.js");
const backups = await import("../../../app/ui/js/views/backups.js");
const settings = await import("../../../app/ui/js/views/settings.js");
const { registerRowActions } = await import("../../../app/ui/js/rows.js");

const PAGES = {
  dashboard: dashboard.page,
  table: table.page,
  repos: repos.page,
  theme: misc.themePage,
  profiles: misc.profilesPage,
  activity: misc.activityPage,
  backups: backups.page,
  settings: settings.page,
};

test("every page draws with render, may finish with after and registers its actions", () => {
  for (const [name, page] of Object.entries(PAGES)) {
    assert.equal(typeof page?.render, "function", name);
    assert.equal(typeof page.register, "function", name);
    assert.ok(page.after === undefined || typeof page.after === "function", name);
    assert.ok(Object.isFrozen(page), name);
  }
  assert.equal(typeof dashboard.page.after, "function");
  assert.equal(new Set(Object.values(PAGES)).size, Object.keys(PAGES).length, "three pages of misc, three objects");
});

test("the pages' actions register once each, and never twice", () => {
  registerRowActions();
  for (const page of Object.values(PAGES)) page.register();
  for (const [name, page] of Object.entries(PAGES)) assert.throws(() => page.register(), /already registered/, name);
});
