// The settings pages' pure parts: the unsaved copy and its merge, the
// keep-backups number, the update way of each install kind, the status line
// of the update box and the proxy password check.
import { test } from "node:test";
import assert from "node:assert/strict";

const { changedFields, mergeDraft, isDirty, clampKeep, strategyOf, UPD_WAY, updateStatus, proxyHasPassword, settingsPage } =
  await import("../../../app/ui/js/views/settings.js");

const SAVED = Object.freeze({
  channel: "stable",
  checkOnStart: false,
  offline: false,
  proxy: "",
  tooltips: true,
  keepBackups: 20,
  defaultPortableDir: "",
  reducedMotion: "system",
  updateMode: "off",
  backupDir: "",
});

test("the copy is unsaved only while it differs from the settings", () => {
  const cases = [
    [null, false],
    [{ ...SAVED }, false],
    [{ ...SAVED, channel: "pre" }, true],
    [{ ...SAVED, keepBackups: 21 }, true],
    [{ ...SAVED, proxy: " " }, true],
    [{ ...SAVED, tooltips: false }, true],
  ];
  for (const [draft, dirty] of cases) assert.equal(isDirty(SAVED, SAVED, draft), dirty, JSON.stringify(draft));
  // Changed and changed back.
  const draft = { ...SAVED, updateMode: "auto" };
  draft.updateMode = "off";
  assert.equal(isDirty(SAVED, SAVED, draft), false);
});

test("saving a copy never sets back a value saved elsewhere meanwhile", () => {
  const base = { ...SAVED };
  const draft = { ...SAVED, channel: "pre" };
  const latest = { ...SAVED, backupDir: "/mnt/backups" };
  assert.deepEqual(changedFields(base, draft), { channel: "pre" });
  assert.deepEqual(mergeDraft(latest, base, draft), { ...SAVED, backupDir: "/mnt/backups", channel: "pre" });
  // The other page's save alone does not make the copy unsaved.
  assert.equal(isDirty(latest, base, { ...SAVED }), false);
  assert.equal(isDirty(latest, base, draft), true);
});

test("the keep-backups field keeps whole numbers between 1 and 200", () => {
  const cases = [
    ["0", 1],
    ["500", 200],
    ["abc", 1],
    ["", 1],
    ["-3", 1],
    ["1", 1],
    ["200", 200],
    ["42", 42],
    [" 7 ", 7],
    // A fraction is cut to its whole part.
    ["12.7", 12],
    ["1e9", 200],
    ["12abc", 1],
    ["Infinity", 1],
  ];
  for (const [text, kept] of cases) assert.equal(clampKeep(text), kept, text);
});

test("every install kind has its update way", () => {
  const cases = [
    ["winInstaller", "runInstaller"],
    ["winMsi", "openFile"],
    ["winPortable", "replaceFile"],
    ["linuxDeb", "openFile"],
    ["linuxAppImage", "replaceFile"],
    ["linuxBinary", "replaceFile"],
    ["macApp", "openFile"],
    ["macBinary", "replaceFile"],
    [undefined, "replaceFile"],
  ];
  for (const [kind, strategy] of cases) {
    assert.equal(strategyOf(kind), strategy, String(kind));
    assert.ok(UPD_WAY[strategy]);
  }
});

test("the update status line", () => {
  const newer = { current: "1.4.4", latest: "1.5.0", available: true, pending: false };
  const cases = [
    [null, "", null, "Not checked yet."],
    [null, "check", null, "Checking …"],
    [newer, "install", null, "Updating …"],
    [null, "", "network: HTTP 404", "Could not check: network: HTTP 404"],
    [newer, "", null, "Version 1.5.0 is available (you have 1.4.4)"],
    [{ ...newer, pending: true }, "", null, "Version 1.5.0 is available (you have 1.4.4) — already downloaded, installed at the next start"],
    [{ current: "1.4.4", latest: "1.4.4", available: false, pending: false }, "", null, "Up to date (1.4.4)."],
  ];
  for (const [update, busy, error, text] of cases) {
    const markup = String(updateStatus(update, busy, error, "1.4.4"));
    assert.equal(markup.replace(/<[^>]*>/g, ""), text);
  }
  assert.equal(String(updateStatus(null, "", "<b>x</b>", "1")), "Could not check: &lt;b&gt;x&lt;/b&gt;");
});

test("a proxy with a password is recognised", () => {
  const cases = [
    ["", false],
    ["http://proxy.example:8080", false],
    ["http://user@proxy.example:8080", false],
    ["http://user:secret@proxy.example:8080", true],
    ["not a url", false],
    [null, false],
  ];
  for (const [proxy, secret] of cases) assert.equal(proxyHasPassword(proxy), secret, String(proxy));
});

test("an unknown or missing page id shows General", () => {
  for (const sub of [undefined, null, "", "nope", "constructor"]) assert.equal(settingsPage(sub).id, "general");
  assert.equal(settingsPage("about").label, "About");
});
