// The repositories page's pure rules: the newest-request guard, the stars,
// the note tooltip, the host asked about, and how "more" joins pages.
import { test } from "node:test";
import assert from "node:assert/strict";

const { newestOnly, starRating, noteTip, consentHost, appendPage, browseQuery, PAGE_SIZE, STATUS_FILTERS, ORIGIN } =
  await import("../../../app/ui/js/views/repos.js");

test("only the newest request counts, whatever order the answers come in", () => {
  const turns = newestOnly();
  const first = turns.next();
  const second = turns.next();
  assert.equal(turns.isNewest(first), false);
  assert.equal(turns.isNewest(second), true);
  // A drop (a new number nobody waits for) makes every open request stale.
  turns.next();
  assert.equal(turns.isNewest(second), false);
  // Two guards do not share numbers.
  const other = newestOnly();
  assert.equal(other.isNewest(other.next()), true);
});

test("star i sets i; the lit star equal to the rating clears it", () => {
  const cases = [
    [0, 1, 1],
    [0, 5, 5],
    [3, 1, 1],
    [3, 3, 0],
    [3, 5, 5],
    [5, 5, 0],
    ["4", 4, 0],
  ];
  for (const [rating, star, want] of cases) assert.equal(starRating(rating, star), want, `${rating} ${star}`);
});

test("the edit tooltip: the note cut to 140 characters, or an invitation", () => {
  const long = "x".repeat(141);
  const emoji = "😀".repeat(150);
  const cases = [
    ["", "Add your own note"],
    [null, "Add your own note"],
    ["short", "short"],
    ["y".repeat(140), "y".repeat(140)],
    [long, `${"x".repeat(140)}…`],
    // Characters, not UTF-16 halves.
    [emoji, `${"😀".repeat(140)}…`],
  ];
  for (const [note, want] of cases) assert.equal(noteTip(note), want, String(note).slice(0, 10));
});

test("the consent host: named by the refusal, else the typed address's", () => {
  const cases = [
    ["host not allowed: git.example.org", "https://x.example.com/i.xml", "git.example.org"],
    ["network: host not allowed: cdn.example.net (redirect)", "", "cdn.example.net"],
    ["refused", " https://Git.Example.org/a/index.xml ", "git.example.org"],
    ["refused", "not an address", ""],
    [undefined, undefined, ""],
  ];
  for (const [message, url, want] of cases) assert.equal(consentHost(message, url), want, `${message} ${url}`);
});

test("more keeps the loaded rows and takes the newest totals and facets", () => {
  const first = { total: 3, rows: [{ id: "a" }, { id: "b" }], repos: [{ key: "R", count: 3 }], kinds: [], installed: 1, updates: 0 };
  const next = { total: 4, rows: [{ id: "c" }], repos: [{ key: "R", count: 4 }], kinds: [{ key: "script", count: 4 }], installed: 2, updates: 1 };
  const joined = appendPage(first, next);
  assert.deepEqual(joined.rows.map((r) => r.id), ["a", "b", "c"]);
  assert.equal(joined.total, 4);
  assert.deepEqual(joined.repos, next.repos);
  assert.deepEqual([joined.installed, joined.updates], [2, 1]);
  assert.equal(first.rows.length, 2, "the loaded page is not changed");
});

test("the browse query and the fixed tables", () => {
  const st = { q: " Chord gun", repo: "ReaTeam Scripts", kind: "script", status: "updates" };
  assert.deepEqual(browseQuery(st, 100), { text: " Chord gun", repo: "ReaTeam Scripts", kind: "script", status: "updates", offset: 100, limit: 100 });
  assert.equal(PAGE_SIZE, 100);
  assert.deepEqual(STATUS_FILTERS.map((f) => f.value), ["", "updates", "installed", "not_installed"]);
  assert.deepEqual(Object.keys(ORIGIN), ["builtin", "reapack", "user"]);
});
