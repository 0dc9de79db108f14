// The pure parts of the frame: reading the address, and where tooltips and
// menus go near the window's edges.
import { test } from "node:test";
import assert from "node:assert/strict";

const { readRoute, pageFor, act, onChangeOf, onInputOf, placeTip, placeMenu } = await import("../../../app/ui/js/ui.js");

const PAGES = ["dashboard", "extensions", "lumivester", "repos", "theme", "profiles", "backups", "activity", "settings"];

test("readRoute takes known pages, the sub-page and the setup route", () => {
  const cases = [
    ["", { page: "dashboard", sub: null }],
    ["#", { page: "dashboard", sub: null }],
    ["#/", { page: "dashboard", sub: null }],
    ["#/nonsense", { page: "dashboard", sub: null }],
    ["#/nonsense/list", { page: "dashboard", sub: null }],
    ["#/settings", { page: "settings", sub: null }],
    ["#settings/sources", { page: "settings", sub: "sources" }],
    ["#/repos/list", { page: "repos", sub: "list" }],
    ["#/activity/", { page: "activity", sub: null }],
    ["#/Settings", { page: "dashboard", sub: null }],
    ["#/setup", { setup: true }],
    ["#/setup/x", { setup: true }],
    ["#/constructor", { page: "dashboard", sub: null }],
  ];
  for (const [hash, want] of cases) assert.deepEqual(readRoute(hash, PAGES), want, hash);
});

test("a route draws the page its table names, any other the dashboard", () => {
  const routes = { dashboard: { id: "dash" }, repos: { id: "repos" }, extensions: { id: "table" }, lumivester: { id: "table" } };
  const cases = [
    [{ page: "repos", sub: "list" }, "repos"],
    [{ page: "lumivester", sub: null }, "table"],
    [{ page: "dashboard", sub: null }, "dash"],
    [{ page: "theme", sub: null }, "dash"],
    [{ page: "constructor", sub: null }, "dash"],
    [{ page: "__proto__", sub: null }, "dash"],
    [undefined, "dash"],
  ];
  for (const [route, want] of cases) assert.equal(pageFor(routes, route).id, want, JSON.stringify(route));
});

test("a handler name registers once; a second registration throws", () => {
  const cases = [
    [act, "action"],
    [onChangeOf, "change handler"],
    [onInputOf, "input handler"],
  ];
  for (const [register, kind] of cases) {
    register("twice", () => "first");
    assert.throws(() => register("twice", () => "second"), { message: `${kind} "twice" is already registered` }, kind);
    register("once-more", () => null);
  }
});

const rect = (left, top, width, height) => ({ left, top, width, height, right: left + width, bottom: top + height });
const WIN = { w: 1280, h: 800 };

test("a tooltip sits centred 7 px below, flips above near the bottom and stays 6 px inside", () => {
  const cases = [
    ["centred below", rect(500, 100, 100, 20), 80, 24, { left: 510, top: 127 }],
    ["fits exactly at the bottom", rect(500, 700, 100, 20), 80, 67, { left: 510, top: 727 }],
    ["one pixel too low flips above", rect(500, 700, 100, 20), 80, 68, { left: 510, top: 625 }],
    ["left edge", rect(0, 100, 20, 20), 200, 24, { left: 6, top: 127 }],
    ["right edge", rect(1270, 100, 10, 20), 200, 24, { left: 1074, top: 127 }],
    ["flipped past the top", rect(10, 20, 20, 770), 100, 50, { left: 6, top: 6 }],
    ["halves rounded", rect(500.4, 100.2, 101, 20), 80, 24, { left: 511, top: 127 }],
  ];
  for (const [name, anchor, w, h, want] of cases) assert.deepEqual(placeTip(anchor, w, h, WIN.w, WIN.h), want, name);
});

test("a menu aligns right edges 4 px below, flips above near the bottom and stays 8 px inside", () => {
  const cases = [
    ["below, right-aligned", rect(400, 100, 120, 28), 220, 80, { left: 300, top: 132 }],
    ["fits exactly at the bottom", rect(400, 600, 120, 28), 220, 160, { left: 300, top: 632 }],
    ["one pixel too low flips above", rect(400, 600, 120, 28), 220, 161, { left: 300, top: 435 }],
    ["left edge", rect(10, 100, 60, 28), 220, 80, { left: 8, top: 132 }],
    ["flipped past the top", rect(400, 30, 120, 760), 220, 200, { left: 300, top: 8 }],
  ];
  for (const [name, anchor, w, h, want] of cases) assert.deepEqual(placeMenu(anchor, w, h, WIN.w, WIN.h), want, name);
});
