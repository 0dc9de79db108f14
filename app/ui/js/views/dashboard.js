// The dashboard of the current installation: health gauge, the three big
// actions, the tiles, what needs attention, the sources, and the traces that
// join the gauge to the actions and tiles.
import { api } from "../api.js";
import { S, changed, refreshAll } from "../store.js";
import { html, raw, I, plural, ago, stInfo, isInstalled, platLabel, pathHtml, sourceLight } from "../util.js";
import { act, toast, errToast, motionOK } from "../ui.js";
import { showPlan } from "../plan.js";
import { planFor, primaryBtn, reveal } from "../rows.js";
import { openWizard } from "../wizard.js";
import { pageHead } from "./common.js";

const TEMPLATE_KINDS = Object.freeze(["theme", "project_template", "track_template"]);
const TICKS = 52;
const SVG_NS = "http://www.w3.org/2000/svg";

// ---- derived lists ----------------------------------------------------------

const isPresent = (row) => isInstalled(row) || row.status === "unknown";
const hasUpdate = (row) => row.status === "update_available";
const missingEssential = (row) => Boolean(row.essential) && row.status === "not_installed";

function derive(ov) {
  const components = ov?.components ?? [];
  const all = ov?.reaper ? [ov.reaper, ...components] : [...components];
  const reaper = ov?.reaper ?? null;
  const updates = all.filter((row) => hasUpdate(row) && !row.pinned);
  const unknown = all.filter((row) => row.status === "unknown");
  const missing = all.filter(missingEssential);
  return {
    all,
    reaper,
    extensions: components.filter((row) => row.kind === "extension"),
    maker: components.filter((row) => row.lumivester && !TEMPLATE_KINDS.includes(row.kind)),
    themes: components.filter((row) => row.kind === "theme"),
    updates,
    unknown,
    missing,
    present: components.filter(isPresent),
    attention: attentionRows(reaper, all, { updates, unknown, missing }),
  };
}

// REAPER first when it needs something, then missing essentials, updates,
// unknown versions and foreign files; each row once, at its first place.
function attentionRows(reaper, all, { updates, unknown, missing }) {
  const out = [];
  const seen = new Set();
  const add = (row) => {
    if (seen.has(row.id)) return;
    seen.add(row.id);
    out.push(row);
  };
  const notReaper = (row) => row !== reaper;
  if (reaper && (hasUpdate(reaper) || reaper.status === "not_installed")) add(reaper);
  missing.filter(notReaper).forEach(add);
  updates.filter(notReaper).forEach(add);
  unknown.forEach(add);
  all.filter((row) => row.status === "foreign").forEach(add);
  return out;
}

// The maker's products: rows sharing a group are one product; a row
// without a group is a product of its own.
function products(rows) {
  const byKey = new Map();
  for (const row of rows) {
    const key = row.group ? `g:${row.group}` : `r:${row.id}`;
    if (!byKey.has(key)) byKey.set(key, []);
    byKey.get(key).push(row);
  }
  return [...byKey.values()];
}

// Ticks of the gauge: the first green, the next amber, the rest grey.
function gaugeTicks(health, counts, due) {
  const green = Math.max(0, Math.min(TICKS, Math.round((Number(health) || 0) / 100 * TICKS)));
  const share = ((counts?.updates ?? 0) + (counts?.unknown ?? 0)) / Math.max(1, due);
  const amber = Math.max(0, Math.min(TICKS - green, Math.round(share * TICKS)));
  return { green, amber, grey: TICKS - green - amber };
}

// The rows the health concerns: present ones and missing essentials.
function dueCount(all) {
  return all.filter((row) => isPresent(row) || missingEssential(row)).length;
}

function updateAllText(updates) {
  if (updates.length === 0) {
    return {
      title: "Everything is current",
      text: "No updates waiting for this installation",
      count: "0",
      unit: "updates",
      tip: "Nothing to update. Pinned versions are never updated automatically.",
    };
  }
  const names = updates.map((row) => row.name);
  return {
    title: "Update all",
    text: names.slice(0, 3).join(" · ") + (names.length > 3 ? " …" : ""),
    count: String(names.length),
    unit: names.length === 1 ? "update" : "updates",
    tip: `Plan updates for: ${names.join(", ")}. Pinned versions are skipped.`,
  };
}

function setupText(missing) {
  if (missing.length === 0) {
    return {
      title: "Setup assistant",
      text: "All essentials are installed",
      count: "—",
      unit: "all set",
      tip: "Open the setup assistant: components, theme, plan, install",
    };
  }
  return {
    title: "Complete the setup",
    text: `Missing: ${missing.map((row) => row.name).join(", ")}`,
    count: String(missing.length),
    unit: "missing",
    tip: "Open the setup assistant with the missing essentials preselected",
  };
}

function undoable(journals) {
  return (journals ?? []).find((journal) => journal.canUndo && !journal.undone) ?? null;
}

// Light of a status: green when current, amber when it needs a look, red
// when missing.
function statusLight(status) {
  if (status === "up_to_date" || status === "newer_than_online") return "ok";
  if (status === "update_available" || status === "unknown") return "upd";
  if (status === "not_installed") return "err";
  return "none";
}

function barSegment(status) {
  if (status === "up_to_date" || status === "newer_than_online") return "ok";
  if (status === "update_available" || status === "unknown") return "upd";
  if (status === "foreign") return "foreign";
  return "off";
}

function sourceState(source) {
  const light = sourceLight(source);
  if (light === "ok") return { light, text: ago(source.fetchedAt) };
  if (light === "upd") return { light, text: `cached · ${ago(source.fetchedAt)}` };
  return { light, text: "error" };
}

// Failing sources first, so none hides at the end of a long list; the
// order within each part is the catalog's.
function sourcesShown(list) {
  const rank = (source) => (source.ok ? 1 : 0);
  return [...(list ?? [])].sort((a, b) => rank(a) - rank(b));
}

// ---- trace geometry (pure) --------------------------------------------------

const ACTION_GAP_PX = 24;
const ACTION_SPREAD_PX = 24;
const BUS_ROOM_PX = 14;
const TILE_SPREAD_PX = 7;
const LANE_SPREAD_PX = 5;
const CORNER_MAX = 7;

// From the gauge's circle to each action's left edge. `gauge`: {cx, cy, r,
// right}; `actions`: [{key, left, top, height}] in the overlay's units.
function actionTraces(gauge, actions) {
  const n = actions.length;
  const out = [];
  actions.forEach((action, k) => {
    if (action.left < gauge.right + ACTION_GAP_PX) return;
    const dy = (k - (n - 1) / 2) * ACTION_SPREAD_PX;
    const start = [gauge.cx + Math.sqrt(Math.max(0, gauge.r * gauge.r - dy * dy)), gauge.cy + dy];
    const end = [action.left, action.top + action.height / 2];
    const legX = start[0] + (end[0] - start[0]) * (0.42 + 0.14 * Math.abs(k - 1));
    out.push({ key: action.key, points: [start, [legX, start[1]], [legX, end[1]], end] });
  });
  return out;
}

// From under the gauge block over a bus to the tiles of the first row.
// `tiles`: [{key, left, top, width}].
function tileTraces(gauge, blockBottom, tiles) {
  if (tiles.length === 0) return [];
  const top = Math.min(...tiles.map((tile) => tile.top));
  const row = tiles.filter((tile) => tile.top - top <= 4);
  const startY = blockBottom + 4;
  if (!(top > startY + BUS_ROOM_PX)) return [];
  const bus = (startY + top) / 2;
  const n = row.length;
  const legs = row.map((tile, k) => ({
    tile,
    startX: gauge.cx + (k - (n - 1) / 2) * TILE_SPREAD_PX,
    endX: tile.left + Math.min(tile.width / 2, 90),
  }));
  const left = legs.filter((leg) => leg.endX < leg.startX).sort((a, b) => a.startX - b.startX);
  const right = legs.filter((leg) => leg.endX >= leg.startX).sort((a, b) => b.startX - a.startX);
  const laneY = new Map();
  for (const lane of [left, right]) {
    lane.forEach((leg, j) => laneY.set(leg, bus + (j - (lane.length - 1) / 2) * LANE_SPREAD_PX));
  }
  return legs.map((leg) => {
    const y = laneY.get(leg);
    return {
      key: leg.tile.key,
      points: [
        [leg.startX, startY],
        [leg.startX, y],
        [leg.endX, y],
        [leg.endX, leg.tile.top],
      ],
    };
  });
}

const dist = (a, b) => Math.hypot(b[0] - a[0], b[1] - a[1]);

// Each inner corner cut by a short diagonal: the path stops before the
// corner and goes on the same distance after it.
function cutCorners(points) {
  if (points.length < 3) return points.map((p) => [...p]);
  const out = [[...points[0]]];
  for (let i = 1; i < points.length - 1; i++) {
    const [prev, at, next] = [points[i - 1], points[i], points[i + 1]];
    const inLen = dist(prev, at);
    const outLen = dist(at, next);
    const cut = Math.min(CORNER_MAX, inLen / 2, outLen / 2);
    const before = inLen ? [at[0] - ((at[0] - prev[0]) / inLen) * cut, at[1] - ((at[1] - prev[1]) / inLen) * cut] : [...at];
    const after = outLen ? [at[0] + ((next[0] - at[0]) / outLen) * cut, at[1] + ((next[1] - at[1]) / outLen) * cut] : [...at];
    out.push(before, after);
  }
  out.push([...points[points.length - 1]]);
  return out;
}

function pathLength(points) {
  let sum = 0;
  for (let i = 1; i < points.length; i++) sum += dist(points[i - 1], points[i]);
  return sum;
}

const num = (v) => String(Math.round(v * 100) / 100);

function pathData(points) {
  return points.map((p, i) => `${i ? "L" : "M"}${num(p[0])} ${num(p[1])}`).join(" ");
}

function pulseTiming(length) {
  return { duration: Math.max(500, 1.5 * length), easing: "cubic-bezier(0.45, 0, 0.2, 1)" };
}

// ---- drawing ----------------------------------------------------------------

function emptyState(main) {
  main.innerHTML = String(html`${pageHead("Dashboard", "No installation yet")}
<div class="dash dash-empty"><div class="dash-empty-box">
<div class="dash-empty-title">No REAPER installation is managed yet.</div>
<p>Set up a new standard or portable installation, or add an existing REAPER folder.</p>
<button type="button" class="btn primary" data-act="dash-setup" data-tip="Open the setup assistant">${I.setup}Set up REAPER</button>
</div></div>`);
}

function headTools(d) {
  const journal = undoable(S.journals);
  return html`${
    journal
      ? html`<button type="button" class="btn" data-act="undo-last" data-tip="${`Undo the last change: ${journal.title ?? ""}`}">${I.undo}Undo last change</button>`
      : ""
  }<button type="button" class="btn dash-check" data-act="src-refresh" data-tip="Check all official sources for new versions now">${I.refresh}Check now</button>`;
}

function headSub(install) {
  const folder = install.programDir || install.resourceDir;
  return html`${install.kind === "portable" ? "Portable" : "Standard"} · ${platLabel(install.platform)} · <span class="mono">${pathHtml(folder)}</span>`;
}

// The resource folder is the one whose absence blocks plans, also for a
// standard installation whose program folder is still there.
function banners(install) {
  const parts = [];
  if (install.missing) {
    parts.push(html`<div class="dash-banner err">${I.block}<span>The folder of <b>${install.label}</b> is not reachable (<span class="mono">${pathHtml(install.resourceDir)}</span>). Plans are blocked until it is found.</span>
<button type="button" class="btn sm" data-act="go" data-to="settings/installations" data-tip="Open Settings → Installations to locate the folder">Locate…</button></div>`);
  }
  if (install.running) {
    parts.push(html`<div class="dash-banner warn">${I.warn}<span>REAPER is running for this installation. Plans can be previewed; nothing is written until REAPER is closed.</span></div>`);
  }
  if (S.settings?.offline) {
    parts.push(html`<div class="dash-banner info">${I.info}<span>Offline mode: sources come from the cache and nothing can be downloaded.</span>
<button type="button" class="btn sm" data-act="go" data-to="settings/network">Network settings</button></div>`);
  }
  return parts;
}

function tickMarkup(ticks) {
  const out = [];
  for (let i = 0; i < TICKS; i++) {
    const angle = ((135 + (i * 270) / (TICKS - 1)) * Math.PI) / 180;
    const [c, s] = [Math.cos(angle), Math.sin(angle)];
    const cls = i < ticks.green ? "g" : i < ticks.green + ticks.amber ? "a" : "o";
    out.push(`<line class="tick ${cls}" x1="${num(110 + 86 * c)}" y1="${num(110 + 86 * s)}" x2="${num(110 + 103 * c)}" y2="${num(110 + 103 * s)}"/>`);
  }
  return raw(out.join(""));
}

function gauge(ov, d) {
  const counts = ov.counts ?? {};
  const health = Number(ov.health) || 0;
  const ticks = gaugeTicks(health, counts, dueCount(d.all));
  const tip =
    "System health: share of current components among everything installed plus missing essentials. " +
    `${counts.upToDate ?? 0} current, ${counts.updates ?? 0} with updates, ${counts.unknown ?? 0} unknown, ${d.missing.length} essentials missing.`;
  return html`<div class="gauge-block" data-trace-gauge>
<div class="gauge" data-tip="${tip}">
<svg class="gauge-svg" viewBox="0 0 220 220" aria-hidden="true"><circle class="g-ring" cx="110" cy="110" r="108"/><circle class="g-disc" cx="110" cy="110" r="78"/>${tickMarkup(ticks)}<text class="g-scale" x="38" y="194">0</text><text class="g-scale" x="166" y="194">100</text></svg>
<div class="gauge-mid"><div class="g-num${health >= 100 ? " full" : ""}">${String(health)}<small>%</small></div><div class="g-label">System health</div></div>
</div>
<div class="g-legend"><span><i class="led ok"></i>${counts.upToDate ?? 0} current</span><span><i class="led upd"></i>${(counts.updates ?? 0) + (counts.unknown ?? 0)} updates</span><span><i class="led err"></i>${d.missing.length} missing</span></div>
</div>`;
}

function actionButton(key, actName, iconName, t, { hot = false, off = false } = {}) {
  return html`<button type="button" class="dash-act${hot ? " hot" : ""}${off ? " off" : ""}" data-act="${actName}" data-trace="${key}" data-tip="${t.tip}">
<span class="da-ic">${I[iconName]}</span><span class="da-text"><span class="da-title">${t.title}</span><span class="da-sub">${t.text}</span></span><span class="da-count"><b class="mono">${t.count}</b><span>${t.unit}</span></span></button>`;
}

function actions(d) {
  const present = d.present.length;
  return html`<div class="dash-actions">
${actionButton("a0", "dash-updateall", "download", updateAllText(d.updates), { hot: d.updates.length > 0, off: d.updates.length === 0 })}
${actionButton("a1", "dash-setup", "setup", setupText(d.missing), { hot: d.missing.length > 0 })}
${actionButton(
  "a2",
  "dash-repair",
  "repair",
  {
    title: "Verify & repair",
    text: "Compare installed files with the official sources",
    count: String(present),
    unit: "installed",
    tip: "Check every installed file against the recorded hash and reload missing or changed files",
  },
  { off: present === 0 },
)}
</div>`;
}

function bar(rows) {
  return html`<div class="tile-bar">${rows.map((row) => html`<i class="${barSegment(row.status)}"></i>`)}</div>`;
}

function updateNote(rows) {
  const n = rows.filter(hasUpdate).length;
  return n ? html`<span class="amber">${plural(n, "update")}</span>` : "no updates";
}

function reaperTile(reaper, install) {
  if (!reaper) return "";
  const st = stInfo(reaper.status);
  const upd = hasUpdate(reaper);
  const present = isPresent(reaper);
  const light = statusLight(reaper.status);
  const signal = ["err", "upd", "ok"].map((cls) => html`<i class="${cls}${cls === light ? " on" : ""}"></i>`);
  return html`<div class="tile tile-reaper" data-trace="t0">
<div class="tile-head"><span class="tile-title">REAPER</span><span class="signal" data-tip="${String(reaper.status).replaceAll("_", " ")}">${signal}</span></div>
<div class="versions" data-tip="Installed version / newest version online"><span class="ver-box"><small>Installed</small><b class="mono">${reaper.installed || "—"}</b></span><span class="ver-arrow${upd ? " amber" : ""}">→</span><span class="ver-box${upd ? " amber" : ""}"><small>Online</small><b class="mono">${reaper.online || "—"}</b></span></div>
<div class="tile-foot"><span class="pill ${st.cls}"><span class="dot"></span>${reaper.status === "unknown" ? "Version unknown" : st.label}</span>
${present && !install.missing ? html`<button type="button" class="btn sm" data-act="inst-launch" data-id="${install.id}" data-tip="${`Start REAPER ${reaper.installed ?? ""} from this installation`}">${I.play}Start</button>` : ""}
${upd && !reaper.pinned ? html`<button type="button" class="btn sm amber" data-act="row-do" data-a="update" data-id="${reaper.id}" data-origin="t0" data-tip="${`Plan the REAPER update ${reaper.installed} → ${reaper.online}`}">Update to ${reaper.online}</button>` : ""}
${reaper.status === "not_installed" ? primaryBtn(reaper, { small: true, origin: "t0" }) : ""}</div>
</div>`;
}

function linkTile(key, to, tip, title, main, rows, note) {
  return html`<a class="tile tile-link" href="${`#/${to}`}" data-act="go" data-to="${to}" data-trace="${key}" data-tip="${tip}">
<div class="tile-head"><span class="tile-title">${title}</span><span class="tile-open">Open ›</span></div>
<div class="tile-main">${main}</div>${bar(rows)}<div class="tile-note">${note}</div></a>`;
}

function tiles(d, install) {
  const ext = d.extensions;
  const extPresent = ext.filter(isPresent).length;
  const prods = products(d.maker);
  const prodPresent = prods.filter((members) => members.some(isPresent)).length;
  const theme = d.themes[0] ?? null;
  let themeVersion = "—";
  let themeState = "none in catalog";
  if (theme) {
    if (theme.installed && theme.installed !== "?") themeVersion = theme.installed;
    themeState = isPresent(theme) ? "installed" : "not installed";
  }
  return html`<div class="dash-tiles">
${reaperTile(d.reaper, install)}
${linkTile("t1", "extensions", "Open Extensions", "Extensions", html`<b class="mono">${extPresent}</b><span> / ${ext.length} installed</span>`, ext, html`${updateNote(ext)} · ${ext.length - extPresent} not installed`)}
${linkTile("t2", "lumivester", "Open Lumi Vester's Scripts", "Lumi Vester's Scripts", html`<b class="mono">${prodPresent}</b><span> / ${prods.length} products</span>`, d.maker, html`${updateNote(d.maker)} · ${plural(d.maker.length, "package")}`)}
${linkTile("t3", "theme", raw("Open Theme &amp; Templates"), "Theme", html`<b class="mono">${themeVersion}</b><span> ${themeState}</span>`, theme ? [theme] : [], theme ? `${theme.name} · online ${theme.online ?? "—"}` : "No theme in the catalog")}
</div>`;
}

function attentionLine(row) {
  const st = stInfo(row.status);
  const upd = hasUpdate(row);
  return html`<div class="att-line" data-act="row-reveal" data-id="${row.id}" data-tip="${`Show ${row.name} in its list`}">
<span class="att-name">${row.name}${row.essential ? html`<span class="tag ess">ESS</span>` : ""}</span>
<span class="att-ver mono">${row.installed || "—"} › <span class="${upd ? "amber" : ""}">${row.online || "—"}</span></span>
<span class="pill ${st.cls}"><span class="dot"></span>${row.status === "unknown" ? "Version unknown" : row.status === "foreign" ? "Other owner" : st.label}</span>
<span class="att-btn">${primaryBtn(row, { small: true })}</span></div>`;
}

function attention(d) {
  const rows = d.attention;
  return html`<section class="dash-panel dash-attention">
<header class="dp-head"><span class="dp-title">Needs attention</span><span class="dp-count mono">${rows.length}</span>${
    rows.length ? html`<a class="dp-link" href="#/extensions" data-act="go" data-to="extensions" data-tip="Open the full lists">All components</a>` : ""
  }</header>
${rows.length ? html`<div class="att-list">${rows.map(attentionLine)}</div>` : html`<div class="dp-empty">Nothing needs attention. All installed components are current.</div>`}
</section>`;
}

function sources() {
  const list = S.sources ?? [];
  const ok = list.filter((source) => source.ok).length;
  return html`<section class="dash-panel dash-sources">
<header class="dp-head"><span class="dp-title">Sources</span><span class="dp-count mono">${ok}/${list.length} ok</span><a class="dp-link" href="#/settings/sources" data-act="go" data-to="settings/sources" data-tip="Open Settings → Sources">Details</a></header>
<div class="src-list">${sourcesShown(list).map((source) => {
    const state = sourceState(source);
    return html`<div class="src-line" data-tip="${source.url ?? ""}"><i class="led ${state.light}"></i><span class="src-name">${source.name}</span><span class="src-age${source.ok ? "" : " amber"}">${state.text}</span></div>`;
  })}</div>
</section>`;
}

function render(main) {
  const install = S.ov?.install ?? null;
  if (!S.cur || !S.ov || !install) {
    emptyState(main);
    return;
  }
  const d = derive(S.ov);
  main.innerHTML = String(html`<div class="dash-page">${pageHead(install.label, headSub(install), headTools(d), { kicker: "Dashboard" })}
<div class="dash">
${banners(install)}
<div class="dash-hub">
<svg class="dash-traces" aria-hidden="true"></svg>
<div class="hub">${gauge(S.ov, d)}<div class="hub-gap"></div>${actions(d)}</div>
${tiles(d, install)}
</div>
<div class="dash-lower">${attention(d)}${sources()}</div>
</div></div>`);
}

// ---- traces in the page -------------------------------------------------------

const traces = { hub: null, svg: null, paths: new Map(), watcher: null };

function relRect(el, origin) {
  const r = el.getBoundingClientRect();
  return { left: r.left - origin.left, top: r.top - origin.top, width: r.width, height: r.height, right: r.right - origin.left, bottom: r.bottom - origin.top };
}

function svgEl(name, attrs) {
  const el = document.createElementNS(SVG_NS, name);
  for (const [key, value] of Object.entries(attrs)) el.setAttribute(key, String(value));
  return el;
}

function overlayShown(svg) {
  return Boolean(svg) && svg.isConnected && getComputedStyle(svg).display !== "none";
}

// Lays the traces out from where the elements are now.
function drawTraces() {
  const { hub, svg } = traces;
  traces.paths = new Map();
  if (!hub || !overlayShown(svg)) {
    svg?.replaceChildren();
    return;
  }
  const origin = hub.getBoundingClientRect();
  const gaugeEl = hub.querySelector(".gauge");
  const block = hub.querySelector(".gauge-block");
  if (!gaugeEl || !block) return;
  const g = relRect(gaugeEl, origin);
  const centre = { cx: g.left + g.width / 2, cy: g.top + g.height / 2, r: 0.985 * (g.width / 2), right: g.right };
  const actionsAt = [...hub.querySelectorAll(".dash-act[data-trace]")].map((el) => ({ key: el.dataset.trace, ...relRect(el, origin) }));
  const tilesAt = [...hub.querySelectorAll(".tile[data-trace]")].map((el) => ({ key: el.dataset.trace, ...relRect(el, origin) }));
  const all = [...actionTraces(centre, actionsAt), ...tileTraces(centre, relRect(block, origin).bottom, tilesAt)];
  svg.setAttribute("viewBox", `0 0 ${num(origin.width)} ${num(origin.height)}`);
  const liveKey = S.run?.origin ?? null;
  const nodes = [];
  for (const trace of all) {
    const points = cutCorners(trace.points);
    const d = pathData(points);
    const length = pathLength(points);
    const live = trace.key === liveKey ? " live" : "";
    const base = svgEl("path", { class: `tr-base${live}`, d, "data-trace": trace.key });
    const pulse = svgEl("path", {
      class: "tr-pulse",
      d,
      "stroke-dasharray": `40 ${num(length + 40)}`,
      "stroke-dashoffset": "40",
    });
    const [sx, sy] = trace.points[0];
    const [ex, ey] = trace.points[trace.points.length - 1];
    const startPad = svgEl("circle", { class: `tr-pad${live}`, cx: num(sx), cy: num(sy), r: 2.6 });
    const endPad = svgEl("rect", { class: `tr-pad${live}`, x: num(ex - 3), y: num(ey - 3), width: 6, height: 6 });
    nodes.push(base, pulse, startPad, endPad);
    traces.paths.set(trace.key, { pulse, length });
  }
  svg.replaceChildren(...nodes);
}

function pulse(key) {
  if (!motionOK()) return;
  const trace = traces.paths.get(key);
  if (!trace || !trace.pulse.isConnected || typeof trace.pulse.animate !== "function") return;
  const { duration, easing } = pulseTiming(trace.length);
  trace.pulse.animate(
    [
      { strokeDashoffset: 40, opacity: 1 },
      { strokeDashoffset: -trace.length, opacity: 1 },
    ],
    { duration, easing },
  );
}

function fadeTicks(main) {
  if (!motionOK()) return;
  main.querySelectorAll(".gauge-svg .tick").forEach((tick, i) => {
    tick.animate([{ opacity: 0.1 }, { opacity: 1 }], { duration: 240, delay: i * 7, fill: "backwards" });
  });
}

function after(main = document.getElementById("main")) {
  traces.watcher?.disconnect();
  traces.watcher = null;
  traces.hub = main?.querySelector(".dash-hub") ?? null;
  traces.svg = traces.hub?.querySelector(".dash-traces") ?? null;
  traces.paths = new Map();
  if (!traces.hub) return;
  drawTraces();
  if (typeof ResizeObserver === "function") {
    // Only a real change of size lays the traces out again: a redraw would
    // cut short a pulse that is under way.
    let size = `${traces.hub.clientWidth}x${traces.hub.clientHeight}`;
    traces.watcher = new ResizeObserver(() => {
      const now = `${traces.hub?.clientWidth}x${traces.hub?.clientHeight}`;
      if (now === size) return;
      size = now;
      drawTraces();
    });
    traces.watcher.observe(traces.hub);
  }
  fadeTicks(main);
}

// A run started: its origin's trace turns live and a pulse runs along it.
function onRun() {
  if (!traces.hub?.isConnected) return;
  drawTraces();
  const origin = S.run?.origin;
  if (origin) pulse(origin);
}

// ---- actions ------------------------------------------------------------------

function updateAll() {
  const d = derive(S.ov);
  if (d.updates.length === 0) {
    toast("Nothing to update.");
    return;
  }
  pulse("a0");
  const installId = S.cur;
  const unknown = Number(S.ov?.counts?.unknown) || 0;
  const opts = { origin: "a0" };
  if (unknown > 0) {
    opts.replan = {
      label: `Include components with unknown version (${unknown})`,
      tip: "Reinstalls the newest version over components whose installed version is unknown",
      value: false,
      make: (value, sel) => api.planUpdateAll(installId, value, sel),
    };
  }
  showPlan((sel) => api.planUpdateAll(installId, false, sel), opts);
}

function repairAll() {
  const ids = derive(S.ov).present.map((row) => row.id);
  if (ids.length === 0) {
    toast("Nothing installed to verify.");
    return;
  }
  pulse("a2");
  planFor("repair", ids, { origin: "a2" });
}

async function checkSources(button) {
  button.disabled = true;
  button.classList.add("spin");
  try {
    await api.refreshSources(true);
    await refreshAll();
    toast("Sources checked.");
  } catch (e) {
    errToast(e);
  } finally {
    if (button.isConnected) {
      button.disabled = false;
      button.classList.remove("spin");
    }
    changed("sources");
  }
}

function register() {
  act("dash-updateall", () => updateAll());
  act("dash-setup", () => {
    pulse("a1");
    openWizard(S.cur ? { installId: S.cur } : {});
  });
  act("dash-repair", () => repairAll());
  act("row-reveal", (el, event) => {
    if (event?.target instanceof Element && event.target.closest("button") && el.contains(event.target.closest("button"))) return;
    reveal(el.dataset.id);
  });
  act("undo-last", () => {
    const journal = undoable(S.journals);
    if (!journal) return;
    S.ui.undoAsk = journal.id;
    location.hash = "#/activity";
  });
  act("src-refresh", (el) => checkSources(el));
}

// The page; `after` draws its traces over what `render` drew.
const page = Object.freeze({ render, after, register });

export {
  page,
  banners,
  onRun,
  pulse,
  derive,
  attentionRows,
  products,
  gaugeTicks,
  dueCount,
  updateAllText,
  setupText,
  undoable,
  statusLight,
  barSegment,
  sourceState,
  sourcesShown,
  actionTraces,
  tileTraces,
  cutCorners,
  pathLength,
  pathData,
  pulseTiming,
};
