// Folding long runs of file steps into one display row.
import { test } from "node:test";
import assert from "node:assert/strict";

const { GROUP_MIN, groupSteps } = await import("../../../app/ui/js/steps.js");

const download = (host, bytes) => ({ op: "download", label: "Download x", detail: "https://x", host, bytes });
const place = () => ({ op: "place_file", label: "Place x", detail: "Scripts/x.lua", host: null, bytes: null });
const ini = () => ({ op: "ini_set", label: "Set x", detail: "reaper.ini [a] b=c", host: null, bytes: null });
// Pairs of download and place_file, `n` steps in all.
const pairs = (n, host = "a.example") =>
  Array.from({ length: n }, (_, i) => (i % 2 === 0 ? download(host, 10) : place()));

test("groupSteps folds runs of at least GROUP_MIN file steps", () => {
  assert.equal(GROUP_MIN, 16);
  const cases = [
    { name: "empty", steps: [], rows: [] },
    { name: "15 file steps stay single", steps: pairs(15), rows: 15 },
    {
      name: "16 file steps fold, counting place_file steps",
      steps: pairs(16),
      rows: [{ op: "download", label: "Download and place 8 files", host: "a.example", bytes: 80, count: 16 }],
    },
    {
      name: "one place_file step says file",
      steps: [...Array.from({ length: 15 }, () => download("a.example", 1)), place()],
      rows: [{ label: "Download and place 1 file", bytes: 15, count: 16 }],
    },
    {
      name: "runs split by an ini_set step stay apart",
      steps: [...pairs(10), ini(), ...pairs(10)],
      rows: 21,
    },
    {
      name: "an ini_set step between two long runs keeps both folded",
      steps: [...pairs(16), ini(), ...pairs(18)],
      rows: [{ count: 16 }, { op: "ini_set", label: "Set x", count: 1 }, { count: 18 }],
    },
    {
      name: "distinct hosts in order; absent bytes count 0",
      steps: [
        download("b.example", 5),
        ...pairs(6, "a.example"),
        { op: "download", label: "d", host: "b.example" },
        download("c.example", undefined),
        ...pairs(7, "a.example"),
      ],
      rows: [{ host: "b.example, a.example, c.example", bytes: 5 + 30 + 40, count: 16 }],
    },
  ];
  for (const { name, steps, rows } of cases) {
    const got = groupSteps(steps);
    if (typeof rows === "number") {
      assert.equal(got.length, rows, name);
      assert.ok(got.every((row) => row.count === 1), name);
      continue;
    }
    assert.equal(got.length, rows.length, name);
    rows.forEach((want, i) => {
      for (const [key, value] of Object.entries(want)) assert.deepEqual(got[i][key], value, `${name}: row ${i} ${key}`);
    });
  }
});

test("a single row carries the step's fields with absent ones emptied", () => {
  assert.deepEqual(groupSteps([{ op: "extract", label: "Unpack", detail: null, host: null, bytes: null }]), [
    { op: "extract", label: "Unpack", detail: "", host: "", bytes: 0, count: 1 },
  ]);
  assert.match(groupSteps(pairs(16))[0].detail, /^Fetched several at a time/);
});
