// Column resizing: the table key, dragging a border, and the saved widths.
import { test } from "node:test";
import assert from "node:assert/strict";

const { MIN_COL_PX, columnKey, toPercents, roundPercents, dragWidths, savedFor, parseSaved } = await import(
  "../../../app/ui/js/colresize.js"
);

const sum = (list) => list.reduce((a, b) => a + b, 0);

test("a drag changes only the two neighbours, never below the minimum", () => {
  const start = [40, 200, 120, 300];
  const cases = [
    ["wider", 1, 50, [40, 250, 70, 300]],
    ["narrower", 1, -100, [40, 100, 220, 300]],
    ["left at the minimum", 1, -1000, [40, MIN_COL_PX, 284, 300]],
    ["right at the minimum", 1, 1000, [40, 284, MIN_COL_PX, 300]],
    ["first column", 0, -30, [MIN_COL_PX, 204, 120, 300]],
    ["last border", 2, 400, [40, 200, 384, MIN_COL_PX]],
    ["no border right of the last column", 3, 10, start],
    ["too narrow to give both the minimum", 0, 5, start],
  ];
  const narrow = [30, 30, 100];
  for (const [name, index, dx, expected] of cases) {
    const from = name.startsWith("too narrow") ? narrow : start;
    const got = dragWidths(from, index, dx);
    assert.deepEqual(got, name.startsWith("too narrow") ? narrow : expected, name);
    assert.equal(sum(got), sum(from), `${name}: the table width stays`);
  }
  for (let dx = -400; dx <= 400; dx += 7) {
    const got = dragWidths(start, 2, dx);
    assert.ok(got[2] >= MIN_COL_PX && got[3] >= MIN_COL_PX, `dx ${dx}`);
  }
});

test("saved percentages have two decimals and add up to 100", () => {
  const cases = [[1, 1, 1], [100, 200, 300], [33, 36, 501.7, 12.25], [1, 0, 0], [36, 37, 38, 39, 40, 41, 42]];
  for (const widths of cases) {
    const got = roundPercents(widths);
    assert.equal(Math.round(sum(got) * 100), 10000, `${widths}`);
    for (const [i, p] of got.entries()) {
      assert.equal(Math.round(p * 100) / 100, p, `${widths}: two decimals`);
      assert.ok(Math.abs(p - toPercents(widths)[i]) < 0.01, `${widths}: close to the exact share`);
    }
  }
  assert.deepEqual(roundPercents([1, 1, 1]), [33.34, 33.33, 33.33]);
  assert.deepEqual(toPercents([0, 0]), [50, 50]);
});

test("the key is the header texts, an empty cell its class, sort marks left out", () => {
  const cases = [
    [[{ text: " Name ", cls: "c-name" }, { text: "Status ▲", cls: "" }], "Name|Status"],
    [[{ text: "", cls: "c-sel" }, { text: "Name ▼" }, { text: "  ", cls: "c-act" }], "c-sel|Name|c-act"],
    [[{ text: "Name" }, { text: "Type" }, { text: "Status" }], "Name|Type|Status"],
  ];
  for (const [cells, key] of cases) assert.equal(columnKey(cells), key);
});

test("saved widths apply only when readable and as many as the columns", () => {
  const all = parseSaved(JSON.stringify({ "a|b": [40, 60], "x|y|z": [10, 20, "70"], bad: [0, 100] }));
  const cases = [
    ["a|b", 2, [40, 60]],
    ["a|b", 3, null],
    ["x|y|z", 3, null],
    ["bad", 2, null],
    ["missing", 2, null],
    ["constructor", 0, null],
  ];
  for (const [key, count, expected] of cases) assert.deepEqual(savedFor(all, key, count), expected, key);
  for (const text of ["not json", "[1,2]", "null", "7", null]) assert.deepEqual(parseSaved(text), {}, String(text));
});
