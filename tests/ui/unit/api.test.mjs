// The bridge module: error shape, the arguments of every command, one bridge.
import { test } from "node:test";
import assert from "node:assert/strict";

import { COMMANDS } from "./commands.mjs";

// The window's bridge, faked: it records what is sent and answers through
// whatever the current case puts in `answer`.
const sent = [];
const listeners = new Map();
let answer = async () => null;
globalThis.__LVKW_BRIDGE__ = {
  invoke(command, args) {
    sent.push({ command, args });
    return answer(command, args);
  },
  async listen(event, callback) {
    listeners.set(event, callback);
    return () => listeners.delete(event);
  },
};

const { api, CODES, normError } = await import("../../../app/ui/js/api.js");

const camel = (name) => name.replace(/_(.)/g, (_, ch) => ch.toUpperCase());

test("normError gives {code, message} for every kind of failure", () => {
  const cases = [
    [{ code: "not_found", message: "not found: profile nope" }, "not_found", "not found: profile nope"],
    [{ code: "weird", message: "strange" }, "other", "strange"],
    [{ message: "no code" }, "other", "no code"],
    [new Error("web view said no"), "other", "web view said no"],
    ['{"code":"offline","message":"network: offline mode is on"}', "offline", "network: offline mode is on"],
    ['{"code":"weird","message":"m"}', "other", "m"],
    ['{"code":"offline"}', "other", '{"code":"offline"}'],
    ['{"code":"offline","message":""}', "other", '{"code":"offline","message":""}'],
    ['"just a JSON text"', "other", '"just a JSON text"'],
    ["unknown command: App_info", "other", "unknown command: App_info"],
    [42, "other", "42"],
    [null, "other", "null"],
    [undefined, "other", "undefined"],
    [{ code: "offline" }, "other", "[object Object]"],
    [Object.create(null), "other", "[object Object]"],
  ];
  for (const [failure, code, message] of cases) {
    assert.deepEqual(normError(failure), { code, message }, `normError(${String(JSON.stringify(failure))})`);
  }
  assert.deepEqual(CODES, [
    "reaper_running", "offline", "checksum", "host_not_allowed", "registry",
    "unsupported", "not_found", "cancelled", "other",
  ]);
  for (const code of CODES) assert.equal(normError({ code, message: "m" }).code, code);
});

// Every command function with the arguments a page passes and exactly what
// must reach the native side.
const sel = { replaceForeign: ["a"], skipRequires: ["b", "c"] };
const NO_SEL = { replaceForeign: [], skipRequires: [] };
const CALLS = [
  ["appInfo", [], {}],
  ["listInstalls", [], {}],
  ["addInstall", ["/r", "Studio"], { dir: "/r", label: "Studio" }],
  ["renameInstall", ["i1", "New"], { id: "i1", label: "New" }],
  ["removeInstall", ["i1"], { id: "i1" }],
  ["overview", ["i1"], { installId: "i1" }],
  ["refreshSources", [1], { force: true }],
  ["planAction", ["i1", "install", ["x"], sel], { installId: "i1", action: "install", ids: ["x"], ...sel }],
  ["planUpdateAll", ["i1", "yes", sel], { installId: "i1", includeUnknown: true, ...sel }],
  ["planProfile", ["i1", "essentials"], { installId: "i1", profileId: "essentials", ...NO_SEL }],
  ["newInstallPlan", ["portable", "/p", ["x"], true, undefined],
    { kind: "portable", dir: "/p", components: ["x"], theme: true, workspace: false }],
  ["applyPlan", ["p1", 0], { planId: "p1", dryRun: false }],
  ["cancelApply", [], {}],
  ["listJournals", ["i1"], { installId: "i1" }],
  ["undoJournal", ["i1", "j1"], { installId: "i1", journalId: "j1" }],
  ["setPinned", ["i1", "x", 1], { installId: "i1", id: "x", pinned: true }],
  ["getSettings", [], {}],
  ["setSettings", [{ offline: true }], { settings: { offline: true } }],
  ["listProfiles", [], {}],
  ["listNotes", [], {}],
  ["setNote", ["pkg:x", "nice", 5], { key: "pkg:x", note: "nice", rating: 5 }],
  ["saveProfile", [{ id: "p" }], { profile: { id: "p" } }],
  ["deleteProfile", ["p"], { id: "p" }],
  ["openPath", ["/r"], { path: "/r" }],
  ["pickFolder", ["Choose"], { title: "Choose" }],
  ["catalog", [], {}],
  ["relocateInstall", ["i1", "/n"], { id: "i1", dir: "/n" }],
  ["openUrl", ["https://example.org/"], { url: "https://example.org/" }],
  ["launchReaper", ["i1"], { installId: "i1" }],
  ["appUpdateCheck", [], {}],
  ["appUpdateInstall", [], {}],
  ["listRepos", [], {}],
  ["addRepo", ["https://example.org/i.xml", "Mine", true], { url: "https://example.org/i.xml", name: "Mine", approveHost: true }],
  ["setRepoEnabled", ["r1", false], { id: "r1", enabled: false }],
  ["removeRepo", ["r1"], { id: "r1" }],
  ["browsePackages", ["i1", { text: "eq", offset: 0, limit: 50 }],
    { installId: "i1", query: { text: "eq", offset: 0, limit: 50 } }],
  ["approvePlanHosts", ["p1"], { planId: "p1" }],
  ["reapackRepoIds", ["i1"], { installId: "i1" }],
  ["planRepoToReapack", ["i1", "r1"], { installId: "i1", repoId: "r1" }],
  ["listBackups", ["i1"], { installId: "i1" }],
  ["createBackup", ["i1"], { installId: "i1" }],
  ["restoreBackup", ["i1", "b.zip", true], { installId: "i1", backupId: "b.zip", trustUnverified: true }],
  ["deleteBackup", ["i1", "b.zip"], { installId: "i1", backupId: "b.zip" }],
];

test("every command function sends its command with exactly its keys", async () => {
  answer = async () => "answered";
  assert.deepEqual(CALLS.map(([fn]) => fn).sort(), COMMANDS.map(camel).sort(), "one function per command");
  for (const [fn, args, want] of CALLS) {
    sent.length = 0;
    assert.equal(await api[fn](...args), "answered", fn);
    assert.deepEqual(sent, [{ command: COMMANDS.find((name) => camel(name) === fn), args: want }], fn);
  }
});

test("defaults: empty label left out, empty name null, booleans and lists filled in", async () => {
  answer = async () => null;
  const cases = [
    [() => api.addInstall("/r", ""), { dir: "/r" }],
    [() => api.addInstall("/r"), { dir: "/r" }],
    [() => api.addInstall("/r", null), { dir: "/r" }],
    [() => api.addRepo("https://e.org/i.xml", "", undefined), { url: "https://e.org/i.xml", name: null, approveHost: false }],
    [() => api.addRepo("https://e.org/i.xml"), { url: "https://e.org/i.xml", name: null, approveHost: false }],
    [() => api.planAction("i1", "remove", ["x"]), { installId: "i1", action: "remove", ids: ["x"], ...NO_SEL }],
    [() => api.planAction("i1", "remove", ["x"], { skipRequires: ["y"] }),
      { installId: "i1", action: "remove", ids: ["x"], replaceForeign: [], skipRequires: ["y"] }],
    [() => api.planProfile("i1", "p", { replaceForeign: new Set(["z"]), skipRequires: null }),
      { installId: "i1", profileId: "p", replaceForeign: ["z"], skipRequires: [] }],
    [() => api.planUpdateAll("i1"), { installId: "i1", includeUnknown: false, ...NO_SEL }],
    [() => api.restoreBackup("i1", "b.zip", undefined), { installId: "i1", backupId: "b.zip", trustUnverified: false }],
    [() => api.refreshSources(), { force: false }],
    [() => api.applyPlan("p1"), { planId: "p1", dryRun: false }],
    [() => api.newInstallPlan("standard", undefined, [], false),
      { kind: "standard", dir: null, components: [], theme: false, workspace: false }],
  ];
  for (const [run, want] of cases) {
    sent.length = 0;
    await run();
    assert.equal(sent.length, 1);
    assert.deepEqual(sent[0].args, want, run.toString());
    // The wire form: JSON drops undefined values, so compare that too.
    assert.deepEqual(JSON.parse(JSON.stringify(sent[0].args)), want, run.toString());
  }
});

test("every rejection reaches the caller normalised", async () => {
  const cases = [
    [{ code: "not_found", message: "not found: profile nope" }, { code: "not_found", message: "not found: profile nope" }],
    [{ code: "bogus", message: "m" }, { code: "other", message: "m" }],
    ["invalid argument `rating` of command set_note: out of range", {
      code: "other", message: "invalid argument `rating` of command set_note: out of range",
    }],
    [undefined, { code: "other", message: "undefined" }],
  ];
  for (const [failure, want] of cases) {
    answer = async () => {
      throw failure;
    };
    await assert.rejects(api.deleteProfile("nope"), (got) => {
      assert.deepEqual(got, want);
      return true;
    });
  }
  // A bridge that throws before returning a promise is normalised as well.
  answer = () => {
    throw new Error("synchronous");
  };
  await assert.rejects(api.appInfo(), { code: "other", message: "synchronous" });
});

test("one bridge object, not the preview backend, and working subscriptions", async () => {
  const [a, b] = await Promise.all([api.init(), api.init()]);
  assert.equal(a, b);
  assert.equal(await api.init(), a);
  assert.equal(a.mock, false);
  assert.equal(api.isMock(), false);

  const got = [];
  const off = await api.on("sources_updated", (payload) => got.push(payload));
  assert.equal(typeof off, "function");
  listeners.get("sources_updated")([{ id: "s1" }]);
  off();
  assert.equal(listeners.has("sources_updated"), false);
  assert.deepEqual(got, [[{ id: "s1" }]]);

  // The bridge object hands an absent argument object on as {}.
  sent.length = 0;
  answer = async () => null;
  await a.invoke("app_info");
  assert.deepEqual(sent, [{ command: "app_info", args: {} }]);
});
