// Formatting, labels, markup helpers and the two page fragments.
import { test } from "node:test";
import assert from "node:assert/strict";

// A zone half an hour off any whole-hour offset: local time cannot pass for
// UTC here by accident.
process.env.TZ = "America/St_Johns";

const util = await import("../../../app/ui/js/util.js");
const { pageHead, searchBox } = await import("../../../app/ui/js/views/common.js");
const {
  esc, html, raw, plural, textCmp, fmtBytes, parseTime, fmtTime, fmtDate, clock, ago,
  pathSep, joinPath, pathHtml, sourceLight, errorSentence, instLed, instMeta, kindLabel, stInfo, platLabel, isInstalled, I,
} = util;

const MIN = 60_000;
const HOUR = 60 * MIN;
const HOSTILE = `"<&amp;'`;
const HOSTILE_ESCAPED = "&quot;&lt;&amp;amp;&#39;";

test("fmtBytes in decimal units", () => {
  const cases = [
    [999_999, "1000 KB"],
    [1e6, "1.0 MB"],
    [0.5, "0 KB"],
    [1, "1 KB"],
    [0, "0 KB"],
    [1499, "1 KB"],
    [1500, "2 KB"],
    [999_949_999, "999.9 MB"],
    [2.5e9, "2.50 GB"],
    [null, "—"],
    [undefined, "—"],
  ];
  for (const [bytes, text] of cases) assert.equal(fmtBytes(bytes), text, `fmtBytes(${bytes})`);
});

test("ago rounds minutes and hours, then gives the date", () => {
  const now = Date.now();
  const back = (ms) => new Date(now - ms).toISOString();
  const twoDays = new Date(now - 48 * HOUR);
  const cases = [
    [back(20_000), "just now"],
    [back(59.4 * MIN), "59 min ago"],
    [back(59.6 * MIN), "1 h ago"],
    [back(23.6 * HOUR), "24 h ago"],
    [back(48 * HOUR), fmtDate(twoDays)],
    ["", "never"],
    [null, "never"],
    ["not a time", "never"],
  ];
  for (const [t, text] of cases) assert.equal(ago(t), text, `ago(${t})`);
  assert.match(fmtDate(twoDays), /^\d{4}-\d{2}-\d{2}$/);
});

test("parseTime reads date-space-time as local time and ISO texts as given", () => {
  const cases = [
    ["2024-01-05 07:03", new Date(2024, 0, 5, 7, 3)],
    ["2024-01-05 07:03:09", new Date(2024, 0, 5, 7, 3, 9)],
    ["2024-01-05T10:00:00Z", new Date(Date.UTC(2024, 0, 5, 10))],
    ["2024-01-05T10:00:00+02:00", new Date(Date.UTC(2024, 0, 5, 8))],
    ["", null],
    [null, null],
    ["yesterday-ish", null],
  ];
  for (const [text, want] of cases) {
    const got = parseTime(text);
    if (want === null) assert.equal(got, null, `parseTime(${text})`);
    else assert.equal(got?.getTime(), want.getTime(), `parseTime(${text})`);
  }
});

test("fmtTime, fmtDate and clock show local time", () => {
  // 10:00 UTC is 06:30 in St. John's; 02:00 UTC on the 5th is still the 4th.
  const cases = [
    [fmtTime("2024-01-05T10:00:00Z"), "2024-01-05 06:30"],
    [fmtTime("2024-01-05 07:03:59"), "2024-01-05 07:03"],
    [fmtTime("garbage"), "garbage"],
    [fmtTime(""), "—"],
    [fmtTime(null), "—"],
    [fmtDate("2024-01-05T02:00:00Z"), "2024-01-04"],
    [fmtDate("garbage"), "—"],
    [fmtDate(""), "—"],
    [clock(new Date(2024, 0, 5, 7, 3, 9)), "07:03:09"],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
  assert.match(clock(), /^\d{2}:\d{2}:\d{2}$/);
});

test("plural, esc and textCmp", () => {
  assert.equal(plural(0, "file"), "0 files");
  assert.equal(plural(1, "file"), "1 file");
  assert.equal(plural(3, "update"), "3 updates");
  assert.equal(plural(2, "repository", "repositories"), "2 repositories");
  assert.equal(plural(1, "repository", "repositories"), "1 repository");

  assert.equal(esc(`a&b<c>d"e'f`), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
  assert.equal(esc(null), "");
  assert.equal(esc(undefined), "");
  assert.equal(esc(0), "0");

  const cases = [
    ["a2", "a10", -1],
    ["é", "e", 0],
    ["Apple", "apple", 0],
    [null, "", 0],
    [undefined, "a", -1],
    ["b", "a", 1],
  ];
  for (const [a, b, sign] of cases) assert.equal(Math.sign(textCmp(a, b)), sign, `textCmp(${a}, ${b})`);
  assert.deepEqual(["a10", "A2", "a1"].sort(textCmp), ["a1", "A2", "a10"]);
});

test("paths join with the installation's separator", () => {
  const win = { platform: "win64" };
  const arm = { platform: "win-arm64ec" };
  const linux = { platform: "linux-x86-64" };
  const cases = [
    [win, "C:\\REAPER\\", "a//b/c", "C:\\REAPER\\a\\b\\c"],
    [arm, "C:\\R/", "x\\/y", "C:\\R\\x\\y"],
    [linux, "/home/u/REAPER//", "Scripts\\a//b", "/home/u/REAPER/Scripts/a/b"],
    [linux, "/", "a", "/a"],
  ];
  for (const [inst, base, rel, want] of cases) assert.equal(joinPath(inst, base, rel), want);
  assert.equal(pathSep(win), "\\");
  assert.equal(pathSep({ platform: "darwin64" }), "/");
  assert.equal(pathSep(null), "/");
});

test("a path wraps at its separators and stays escaped", () => {
  assert.equal(String(pathHtml("/home/u/REAPER/Effects")), "/<wbr>home/<wbr>u/<wbr>REAPER/<wbr>Effects");
  assert.equal(String(pathHtml("C:\\R\\Effects")), "C:\\<wbr>R\\<wbr>Effects");
  assert.equal(String(pathHtml(`/a<b>/"c"`)), "/<wbr>a&lt;b&gt;/<wbr>&quot;c&quot;");
  assert.equal(String(pathHtml(null)), "");
  assert.equal(String(html`<span>${pathHtml("/x")}</span>`), "<span>/<wbr>x</span>");
});

test("one light rule for sources: answered is green, a cached stand-in amber, nothing red", () => {
  const cases = [
    [{ ok: true, fromCache: false }, "ok"],
    [{ ok: true, fromCache: true }, "ok"],
    [{ ok: false, fromCache: true }, "upd"],
    [{ ok: false, fromCache: false }, "err"],
    [null, "err"],
  ];
  for (const [source, light] of cases) assert.equal(sourceLight(source), light, JSON.stringify(source));
});

test("refusals of the native side read as sentences, their words kept", () => {
  const cases = [
    ["the backup folder must be an absolute path", "The backup folder must be an absolute path."],
    ["no REAPER installation found in /srv/x", "No REAPER installation found in /srv/x."],
    ["unsupported: invalid proxy URL: empty host", "Invalid proxy URL: empty host."],
    ["io /srv/x: Permission denied", "Could not access /srv/x: Permission denied."],
    ["parse index.xml: bad token", "Could not read index.xml: bad token."],
    ["network: offline mode is on", "Network: offline mode is on."],
    ["Another plan is running.", "Another plan is running."],
    ["  installation not found  ", "Installation not found."],
    ["unsupported: ", "Unsupported."],
    ["", "Something went wrong."],
    [null, "Something went wrong."],
  ];
  for (const [message, want] of cases) assert.equal(errorSentence(message), want, String(message));
});

test("status light and summary of an installation by state", () => {
  const base = { missing: false, running: false, updates: 0, reaperVersion: "7.22" };
  const cases = [
    [{ ...base, missing: true, running: true, updates: 2 }, "err", "<b class=\"err\">Missing</b> · folder not reachable"],
    [{ ...base, running: true, updates: 2 }, "run", 'REAPER <span class="mono">7.22</span> · <b>running</b>'],
    [{ ...base, updates: 1 }, "upd", 'REAPER <span class="mono">7.22</span> · <b>1 update</b>'],
    [{ ...base, updates: 3 }, "upd", 'REAPER <span class="mono">7.22</span> · <b>3 updates</b>'],
    [base, "ok", 'REAPER <span class="mono">7.22</span> · up to date'],
    [{ ...base, reaperVersion: null }, "none", "REAPER not found · up to date"],
    [{ ...base, reaperVersion: "<i>7</i>" }, "ok", 'REAPER <span class="mono">&lt;i&gt;7&lt;/i&gt;</span> · up to date'],
  ];
  for (const [inst, led, meta] of cases) {
    assert.equal(instLed(inst), led);
    assert.equal(String(instMeta(inst)), meta);
  }
});

test("labels of kinds, statuses and platforms", () => {
  assert.equal(kindLabel("effect"), "JSFX");
  assert.equal(kindLabel("lang_pack"), "Language pack");
  assert.equal(kindLabel("gizmo"), "gizmo");
  assert.equal(kindLabel("constructor"), "constructor");

  assert.deepEqual(stInfo("update_available"), {
    cls: "upd", label: "Update available", tip: "A newer version is online.", rank: 1,
  });
  assert.equal(stInfo("unknown").rank, 2);
  assert.deepEqual(stInfo("exotic"), { cls: "none", label: "exotic", tip: "", rank: 9 });
  assert.equal(stInfo("toString").rank, 9);

  const platforms = [
    ["linux-x86-64", "Linux x86_64"],
    ["darwin-arm64", "macOS Apple Silicon"],
    ["linux-armv7l", "linux-armv7l"],
    ["", "—"],
    [null, "—"],
  ];
  for (const [p, label] of platforms) assert.equal(platLabel(p), label);

  const installed = [
    ["up_to_date", true],
    ["update_available", true],
    ["newer_than_online", true],
    ["unknown", true],
    ["not_installed", false],
    ["unsupported", false],
    ["foreign", false],
  ];
  for (const [status, want] of installed) assert.equal(isInstalled({ status }), want, status);
  assert.equal(isInstalled(null), false);
});

test("html escapes every value except markup; raw passes constant markup", () => {
  const inner = html`<i>${HOSTILE}</i>`;
  const cases = [
    [html`<b>${HOSTILE}</b>`, `<b>${HOSTILE_ESCAPED}</b>`],
    [html`<p title="${HOSTILE}">x</p>`, `<p title="${HOSTILE_ESCAPED}">x</p>`],
    [html`<b>${inner}</b>`, `<b><i>${HOSTILE_ESCAPED}</i></b>`],
    [html`${raw("<hr>")}${"<hr>"}`, "<hr>&lt;hr&gt;"],
    [html`<ul>${["<a>", html`<li>${"&"}</li>`]}</ul>`, "<ul>&lt;a&gt;<li>&amp;</li></ul>"],
    [html`${null}|${undefined}|${0}`, "|" + "|0"],
    [raw(null), ""],
  ];
  for (const [got, want] of cases) assert.equal(String(got), want);
  // Markup ends up as text wherever a string is expected.
  assert.equal(`${html`<b>${"x"}</b>`}`, "<b>x</b>");
});

test("icons: forty square line drawings at their sizes", () => {
  const names = Object.keys(I);
  assert.equal(names.length, 40);
  for (const name of ["dash", "ext", "lv", "gear", "chev", "search", "owner", "locate"]) assert.ok(names.includes(name), name);
  const sized = { chev: 12, search: 14, warn: 14, block: 14, info: 14 };
  for (const name of names) {
    const svg = String(I[name]);
    const size = sized[name] ?? 16;
    assert.match(svg, new RegExp(`^<svg [^>]*width="${size}" height="${size}"`), name);
    for (const attr of ['viewBox="0 0 16 16"', 'fill="none"', 'stroke="currentColor"', 'stroke-width="1.4"',
      'stroke-linecap="square"', 'aria-hidden="true"']) {
      assert.ok(svg.includes(attr), `${name}: ${attr}`);
    }
    assert.match(svg, /<(path|circle|rect) [^>]+\/>/, name);
  }
  // Icons interpolate as markup, not as escaped text.
  assert.ok(String(html`<span>${I.plus}</span>`).startsWith("<span><svg "));
});

test("pageHead escapes text and keeps markup", () => {
  const head = String(pageHead(HOSTILE, HOSTILE, html`<button>${HOSTILE}</button>`, { kicker: HOSTILE }));
  assert.ok(!head.includes(HOSTILE), head);
  assert.equal(head.split(HOSTILE_ESCAPED).length - 1, 4, head);
  assert.match(head, /<h1 class="ph-title">&quot;&lt;&amp;amp;&#39;<\/h1>/);
  assert.ok(head.includes(`<div class="ph-tools"><button>${HOSTILE_ESCAPED}</button></div>`));

  const plain = String(pageHead("Theme & Templates", "", ""));
  assert.ok(plain.includes("<h1 class=\"ph-title\">Theme &amp; Templates</h1>"));
  assert.ok(!plain.includes("ph-sub") && !plain.includes("ph-tools") && !plain.includes("ph-kicker"), plain);

  const marked = String(pageHead(raw("<em>Hub</em>"), raw("<b>2</b> sources"), ""));
  assert.ok(marked.includes("<em>Hub</em>") && marked.includes('<div class="ph-sub"><b>2</b> sources</div>'));
});

test("searchBox: escaped value, the hint beside the field, no autocompletion", () => {
  const filled = String(searchBox("q-ext", HOSTILE, "Search extensions"));
  assert.ok(filled.includes(`value="${HOSTILE_ESCAPED}"`), filled);
  // The style sheet hides the hint while the field holds text.
  assert.ok(filled.includes('spellcheck="false"><kbd class="search-key">/</kbd>'), filled);
  for (const attr of ['id="q-ext"', 'data-input="tbl-search"', 'autocomplete="off"', 'spellcheck="false"',
    'placeholder="Search extensions"', 'data-tip="Filter this list (shortcut /)"']) {
    assert.ok(filled.includes(attr), attr);
  }
  assert.ok(filled.includes(String(I.search)));

  for (const empty of ["", null, undefined]) {
    const box = String(searchBox("q", empty, "Find"));
    assert.ok(box.includes('value=""') && box.includes('<kbd class="search-key">/</kbd>'), box);
  }
});
