// The browser preview's backend: every command answers in its shape, the
// delays, a run with its events, journal and undo, and the kept settings.
import { test } from "node:test";
import assert from "node:assert/strict";

import { COMMANDS } from "./commands.mjs";
import { makeMock, SETTINGS_KEY } from "../../../app/ui/js/mock.js";

const SWS = "ext:reaper-oss_SWS.ext";
const JS_API = "ext:js_ReaScriptAPI.ext";
const METERBRIDGE = "pkg:Lumivester ReaScripts/Mixing/LV_Meterbridge.lua";

// A fresh backend whose delays are recorded, in one timeline with the
// events it sends, and pass at once.
async function recorded({ storage = null, random = () => 0.5 } = {}) {
  const timeline = [];
  const mock = makeMock({
    wait: async (ms) => {
      timeline.push({ wait: ms });
    },
    storage,
    random,
  });
  for (const event of ["progress", "apply_done", "sources_updated", "backup_progress"]) {
    await mock.listen(event, (payload) => timeline.push({ event, payload }));
  }
  const [install] = await mock.invoke("list_installs");
  timeline.length = 0;
  return { mock, timeline, installId: install.id };
}

function memoryStorage() {
  const items = new Map();
  return {
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem: (key, value) => items.set(key, String(value)),
    items,
  };
}

const throwingStorage = {
  getItem() {
    throw new Error("storage is off");
  },
  setItem() {
    throw new Error("storage is off");
  },
};

// Valid arguments for every command, made from the backend's own answers.
async function argumentsFor(mock, installId) {
  const plan = (await mock.invoke("plan_action", { installId, action: "update", ids: [SWS] })).id;
  const { items } = await mock.invoke("list_backups", { installId });
  const [repo] = await mock.invoke("list_repos");
  const journals = await mock.invoke("list_journals", { installId });
  const profiles = await mock.invoke("list_profiles");
  const settings = await mock.invoke("get_settings");
  return {
    app_info: {},
    list_installs: {},
    add_install: { dir: "/home/studio/Other REAPER", label: "Other" },
    rename_install: { id: installId, label: "Studio A" },
    remove_install: { id: "standard" },
    overview: { installId },
    refresh_sources: { force: true },
    plan_action: { installId, action: "install", ids: ["ext:js_ReaScriptAPI.ext"], replaceForeign: [], skipRequires: [] },
    plan_update_all: { installId, includeUnknown: true, replaceForeign: [], skipRequires: [] },
    plan_profile: { installId, profileId: profiles[0].id, replaceForeign: [], skipRequires: [] },
    new_install_plan: { kind: "portable", dir: "/home/studio/New", components: [SWS], theme: true, workspace: true },
    apply_plan: { planId: plan, dryRun: true },
    cancel_apply: {},
    list_journals: { installId },
    undo_journal: { installId, journalId: journals.find((j) => j.canUndo).id },
    set_pinned: { installId, id: SWS, pinned: true },
    get_settings: {},
    set_settings: { settings: { ...settings, offline: true } },
    list_profiles: {},
    list_notes: {},
    set_note: { key: `pkg:${SWS}`, note: "keep", rating: 2 },
    save_profile: { profile: { id: "", name: "Mine", builtin: false, components: [SWS], theme: false } },
    delete_profile: { id: profiles.find((p) => !p.builtin).id },
    open_path: { path: "/home/studio" },
    pick_folder: { title: "Choose" },
    catalog: {},
    relocate_install: { id: installId, dir: "/home/studio/Moved" },
    open_url: { url: "https://www.reaper.fm/" },
    launch_reaper: { installId },
    app_update_check: {},
    app_update_install: {},
    list_repos: {},
    add_repo: { url: "https://scripts.example.net/index.xml", name: null, approveHost: true },
    set_repo_enabled: { id: repo.id, enabled: false },
    remove_repo: { id: (await mock.invoke("list_repos")).find((r) => r.removable).id },
    browse_packages: { installId, query: { text: "lv", repo: "", kind: "", status: "", offset: 0, limit: 10 } },
    approve_plan_hosts: { planId: plan },
    reapack_repo_ids: { installId },
    plan_repo_to_reapack: { installId, repoId: repo.id },
    list_backups: { installId },
    create_backup: { installId },
    restore_backup: { installId, backupId: items.find((b) => b.verified).id, trustUnverified: false },
    delete_backup: { installId, backupId: items[items.length - 1].id },
  };
}

test("every command of the native side answers; an unknown one rejects with unsupported", async () => {
  const { mock, installId } = await recorded();
  const args = await argumentsFor(mock, installId);
  assert.deepEqual(Object.keys(args).sort(), [...COMMANDS].sort(), "one case per command");
  for (const command of COMMANDS) {
    await assert.doesNotReject(mock.invoke(command, args[command]), command);
  }
  for (const name of ["no_such_command", "App_info", "constructor", "__proto__", ""]) {
    await assert.rejects(mock.invoke(name, {}), (error) => error.code === "unsupported" && error.message.includes(name), name);
  }
});

test("answers keep the shapes the pages read", async () => {
  const { mock, installId } = await recorded();
  const info = await mock.invoke("app_info");
  assert.equal(info.version, "1.4.4");
  const ov = await mock.invoke("overview", { installId });
  const rows = [ov.reaper, ...ov.components];
  for (const status of ["update_available", "unknown", "foreign", "newer_than_online", "up_to_date", "not_installed"]) {
    assert.ok(rows.some((row) => row.status === status), `a row is ${status}`);
  }
  assert.ok(rows.some((row) => row.pinned) && rows.some((row) => row.missingFiles), "pinned and missing files");
  assert.ok(rows.some((row) => row.thirdParty) && rows.some((row) => row.lumivester && row.group), "other repositories and a product");
  assert.equal(ov.install.id, installId);
  // A new installation is offered the toolbar's packages that no overview lists.
  const catalog = await mock.invoke("catalog");
  const offered = catalog.filter((row) => !rows.some((listed) => listed.id === row.id)).map((row) => row.id);
  assert.ok(offered.includes("pkg:ReaTeam Scripts/Various/pandabot_ChordGun.lua"), offered.join());
  assert.ok(catalog.every((row) => row.status === "not_installed" && row.installed === null));
  const installs = await mock.invoke("list_installs");
  assert.deepEqual(installs.map((inst) => inst.kind).sort(), ["portable", "standard"]);
  const backups = await mock.invoke("list_backups", { installId });
  assert.deepEqual(backups.items.map((b) => b.verified), [true, false]);
  const repos = await mock.invoke("list_repos");
  assert.deepEqual([...new Set(repos.map((r) => r.origin))].sort(), ["builtin", "reapack", "user"]);
  // The page must not be able to change the backend's state through an answer.
  ov.components[0].status = "changed";
  assert.notEqual((await mock.invoke("overview", { installId })).components[0].status, "changed");
});

test("each answer waits 60 to 150 ms; a run starts without waiting", async () => {
  for (const random of [() => 0, () => 0.5, () => 0.9999999, () => 1, () => NaN]) {
    const { mock, timeline, installId } = await recorded({ random });
    const plan = await mock.invoke("plan_action", { installId, action: "update", ids: [SWS] });
    await mock.invoke("get_settings");
    for (const { wait } of timeline) assert.ok(wait >= 60 && wait <= 150, `a wait of ${wait} ms`);
    assert.equal(timeline.length, 2, "one wait per answer");

    timeline.length = 0;
    await mock.invoke("apply_plan", { planId: plan.id, dryRun: true });
    assert.deepEqual(timeline.map((entry) => entry.event ?? "wait"), ["apply_done"], "a dry run neither waits nor runs");
    timeline.length = 0;
    await mock.invoke("apply_plan", { planId: plan.id, dryRun: false });
    assert.equal(timeline[0].event, "progress", "the first progress comes before any wait");
  }
});

test("a real run sends rising progress, Done and apply_done; its journal comes first and undo restores the rows", async () => {
  const { mock, timeline, installId } = await recorded();
  const before = await mock.invoke("overview", { installId });
  // Left to its owner, the package takes nothing along.
  const left = await mock.invoke("plan_action", { installId, action: "install", ids: [METERBRIDGE] });
  assert.deepEqual(left.components, []);
  assert.deepEqual(left.warnings.map((w) => [w.kind, w.componentId]), [["foreign_owner", METERBRIDGE]]);
  // Takes over a file another package owns and adds what it requires: the
  // undo must give the file back and take the added package out again.
  const plan = await mock.invoke("plan_action", { installId, action: "install", ids: [METERBRIDGE], replaceForeign: [METERBRIDGE] });
  assert.deepEqual(plan.components, [METERBRIDGE, JS_API]);
  assert.deepEqual(plan.warnings.map((w) => [w.kind, w.componentId]), [["added_dependency", JS_API]]);
  assert.ok(plan.steps.length >= 2 && plan.steps.every((s) => typeof s.op === "string" && "bytes" in s && "host" in s));
  timeline.length = 0;
  const journal = await mock.invoke("apply_plan", { planId: plan.id, dryRun: false });
  timeline.push({ answer: journal });

  const events = timeline.filter((entry) => !("wait" in entry));
  const progress = events.filter((entry) => entry.event === "progress").map((entry) => entry.payload);
  assert.deepEqual(progress.map((p) => p.index), [...plan.steps.keys(), plan.steps.length], "rising indexes");
  assert.deepEqual(progress.at(-1), { bytesDone: null, count: plan.steps.length, index: plan.steps.length, label: "Done", log: "Done", percent: 100, planId: plan.id });
  assert.deepEqual(events.slice(-2).map((entry) => entry.event ?? "answer"), ["apply_done", "answer"]);
  assert.deepEqual(events.at(-2).payload, { error: null, journalId: journal.id, ok: true, planId: plan.id });
  assert.equal(journal.complete, true);

  const after = await mock.invoke("overview", { installId });
  for (const id of [METERBRIDGE, JS_API]) assert.equal(after.components.find((row) => row.id === id).status, "up_to_date", id);
  const journals = await mock.invoke("list_journals", { installId });
  assert.equal(journals[0].id, journal.id);
  assert.equal(journals[0].canUndo, true);
  assert.equal(journals.filter((j) => j.canUndo).length, 1, "only the newest change can be undone");

  await assert.rejects(mock.invoke("apply_plan", { planId: plan.id, dryRun: false }), { code: "not_found" }, "a plan runs once");
  const older = journals.find((j) => !j.canUndo && !j.undone);
  await assert.rejects(mock.invoke("undo_journal", { installId, journalId: older.id }), { code: "unsupported" });

  await mock.invoke("undo_journal", { installId, journalId: journal.id });
  const undone = await mock.invoke("overview", { installId });
  assert.deepEqual(undone.components, before.components);
  assert.deepEqual(undone.install, before.install);
  const listed = await mock.invoke("list_journals", { installId });
  assert.equal(listed[0].undone, true);
  await assert.rejects(mock.invoke("undo_journal", { installId, journalId: journal.id }), { code: "other" });
});

test("a dry run changes nothing; a cancelled run stops after its current step and stays undoable", async () => {
  const { mock, timeline, installId } = await recorded();
  const before = await mock.invoke("overview", { installId });
  const journalsBefore = await mock.invoke("list_journals", { installId });
  const plan = await mock.invoke("plan_update_all", { installId, includeUnknown: false });
  const dry = await mock.invoke("apply_plan", { planId: plan.id, dryRun: true });
  assert.equal(dry.title, `Dry run: ${plan.title}`);
  assert.deepEqual(await mock.invoke("overview", { installId }), before);
  assert.deepEqual(await mock.invoke("list_journals", { installId }), journalsBefore);

  // Cancelled while its second step runs.
  const stop = await mock.listen("progress", (p) => {
    if (p.index === 1) mock.invoke("cancel_apply");
  });
  timeline.length = 0;
  await assert.rejects(mock.invoke("apply_plan", { planId: plan.id, dryRun: false }), { code: "cancelled" });
  stop();
  const indexes = timeline.filter((e) => e.event === "progress").map((e) => e.payload.index);
  assert.deepEqual(indexes, [0, 1]);
  const done = timeline.find((e) => e.event === "apply_done").payload;
  assert.equal(done.ok, false);
  assert.equal(done.error.code, "cancelled");
  const [journal] = await mock.invoke("list_journals", { installId });
  assert.equal(journal.id, done.journalId);
  assert.equal(journal.complete, false);
  // The next run starts: the cancel was used up.
  const next = await mock.invoke("plan_action", { installId, action: "update", ids: [SWS] });
  assert.equal((await mock.invoke("apply_plan", { planId: next.id, dryRun: false })).complete, true);
});

test("backups send their progress; an unverified one restores only when trusted", async () => {
  const { mock, timeline, installId } = await recorded();
  const created = await mock.invoke("create_backup", { installId });
  const progress = timeline.filter((e) => e.event === "backup_progress").map((e) => e.payload);
  assert.ok(progress.length >= 2);
  assert.deepEqual(progress.map((p) => p.phase), progress.map(() => "backup"));
  assert.equal(progress.at(-1).done, progress.at(-1).total);
  const list = await mock.invoke("list_backups", { installId });
  assert.equal(list.items[0].id, created.id);
  assert.equal(list.totalBytes, list.items.reduce((sum, b) => sum + b.size, 0));

  const unverified = list.items.find((b) => !b.verified);
  await assert.rejects(mock.invoke("restore_backup", { installId, backupId: unverified.id }), { code: "unsupported" });
  const report = await mock.invoke("restore_backup", { installId, backupId: unverified.id, trustUnverified: true });
  assert.equal(report.safety.kind, "pre_restore");
  assert.deepEqual(report.failed, []);
  await assert.rejects(mock.invoke("restore_backup", { installId, backupId: "gone.zip", trustUnverified: true }), { code: "not_found" });
});

test("commands on an installation that does not exist answer not_found", async () => {
  const { mock } = await recorded();
  const cases = [
    ["overview", { installId: "p-000000000000" }],
    ["list_journals", { installId: "nope" }],
    ["plan_action", { installId: "nope", action: "install", ids: [SWS] }],
    ["create_backup", { installId: "nope" }],
    ["rename_install", { id: "nope", label: "x" }],
  ];
  for (const [command, args] of cases) await assert.rejects(mock.invoke(command, args), { code: "not_found" }, command);
});

test("settings are kept in the browser's storage; a storage that throws keeps nothing and breaks nothing", async () => {
  const storage = memoryStorage();
  const first = (await recorded({ storage })).mock;
  const saved = await first.invoke("set_settings", { settings: { ...(await first.invoke("get_settings")), channel: "pre", keepBackups: 3 } });
  assert.equal(JSON.parse(storage.items.get(SETTINGS_KEY)).channel, "pre");
  const second = (await recorded({ storage })).mock;
  assert.deepEqual(await second.invoke("get_settings"), saved);

  const broken = (await recorded({ storage: throwingStorage })).mock;
  const defaults = await broken.invoke("get_settings");
  const changed = await broken.invoke("set_settings", { settings: { ...defaults, offline: true } });
  assert.equal(changed.offline, true);
  assert.deepEqual(await broken.invoke("get_settings"), changed);

  storage.items.set(SETTINGS_KEY, "{not json");
  assert.deepEqual(await (await recorded({ storage })).mock.invoke("get_settings"), defaults);
  await assert.rejects(broken.invoke("set_settings", { settings: { keepBackups: "ten" } }), { code: "other" });
});
