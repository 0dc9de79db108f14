// The backups page's pure parts: file counts and the progress line.
import { test } from "node:test";
import assert from "node:assert/strict";

const { thousands, progressPercent, progressText } = await import("../../../app/ui/js/views/backups.js");

test("file counts get a comma every three digits", () => {
  const cases = [
    [0, "0"],
    [7, "7"],
    [999, "999"],
    [1000, "1,000"],
    [12345, "12,345"],
    [999999, "999,999"],
    [1234567, "1,234,567"],
    [-4500, "-4,500"],
    [null, "0"],
    [undefined, "—"],
    ["abc", "—"],
  ];
  for (const [n, text] of cases) assert.equal(thousands(n), text, String(n));
});

test("the percentage is whole and 0 until a total is known", () => {
  const cases = [
    [null, 0],
    [{ done: 0, total: 0 }, 0],
    [{ done: 5, total: 0 }, 0],
    [{ done: 1, total: 3 }, 33],
    [{ done: 2, total: 3 }, 67],
    [{ done: 40, total: 40 }, 100],
  ];
  for (const [prog, pct] of cases) assert.equal(progressPercent(prog), pct, JSON.stringify(prog));
});

test("the progress line for each phase, before and after events", () => {
  const backup = (done, total, bytesDone, bytesTotal) => ({ installId: "i", phase: "backup", done, total, bytesDone, bytesTotal });
  const restore = (done, total) => ({ installId: "i", phase: "restore", done, total, bytesDone: 0, bytesTotal: 0 });
  const cases = [
    // Before any event of the operation's own phase.
    ["backup", null, false, "Reading the folder…"],
    ["restore", null, false, "Saving the current state first, then restoring…"],
    ["restore", backup(3, 10, 1, 2), false, "Saving the current state first, then restoring…"],
    // Drawn whole: the percentage only once a total is known.
    ["backup", backup(0, 0, 0, 0), false, "Backing up 0 of 0 files · 0 KB of 0 KB"],
    ["backup", backup(1500, 3000, 2_500_000, 5_000_000), false, "Backing up 1,500 of 3,000 files · 2.5 MB of 5.0 MB · 50%"],
    ["restore", restore(1, 4), false, "Restoring 1 of 4 files · 25%"],
    ["restore", restore(0, 0), false, "Restoring 0 of 0 files"],
    // An event as it arrives always carries its percentage.
    ["backup", backup(0, 0, 0, 0), true, "Backing up 0 of 0 files · 0 KB of 0 KB · 0%"],
    ["restore", restore(1200, 1200), true, "Restoring 1,200 of 1,200 files · 100%"],
  ];
  for (const [kind, prog, live, text] of cases) assert.equal(progressText(kind, prog, live), text, `${kind} ${JSON.stringify(prog)} ${live}`);
});
