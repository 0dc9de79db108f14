// The running plan as the frame shows it: the status bar and the log panel.
import { S, curInstall } from "./store.js";
import { html, I, clock, plural, parseTime } from "./util.js";

const frame = { status: null, logpanel: null, logBody: null };

// The entry module hands over the frame's elements once.
function setFrame({ status, logpanel, logBody }) {
  frame.status = status;
  frame.logpanel = logpanel;
  frame.logBody = logBody;
}

function logOpen() {
  return Boolean(frame.logpanel?.classList.contains("open"));
}

function runSegment(run) {
  const count = Number(run.count) || 0;
  const step = Math.min((Number(run.index) || 0) + 1, count);
  const percent = Math.max(0, Math.min(100, Math.round(Number(run.percent) || 0)));
  return html`<span class="st-run"><span class="run-sq" aria-hidden="true"></span><span class="st-title">${run.dry ? "Dry run" : "Applying"}: ${run.title ?? ""}</span></span>
<span class="st-step">Step ${step}/${count} · ${run.label ?? ""}</span>
<span class="st-prog" role="progressbar" aria-valuemin="0" aria-valuemax="100" aria-valuenow="${percent}"><i style="width:${percent}%"></i></span>
<span class="st-pct mono">${percent}%</span>
<button type="button" class="btn sm" data-act="run-cancel" data-tip="Stop after the current step; finished steps stay in the journal">Cancel</button>`;
}

// fetchedAt is a UTC text of one fixed form, so text order is time order.
function lastChecked(sources) {
  let latest = "";
  for (const source of sources) if (typeof source.fetchedAt === "string" && source.fetchedAt > latest) latest = source.fetchedAt;
  const at = latest ? parseTime(latest) : null;
  return at ? clock(at).slice(0, 5) : null;
}

function sourcesSegment() {
  const sources = S.sources ?? [];
  const ok = sources.filter((source) => source.ok).length;
  const tip = sources.map((source) => `${source.name}: ${source.ok ? "ok" : source.error || "error"}`).join(" · ");
  const checked = lastChecked(sources);
  return html`<span class="st-src" data-tip="${tip}">Sources ${ok}/${sources.length} ok${checked ? ` · checked ${checked}` : ""}</span>`;
}

function idleSegment() {
  const offline = S.settings?.offline === true;
  const inst = curInstall();
  const channel = S.settings?.channel ?? "stable";
  const updates = inst ? plural(inst.updates ?? 0, "update") : "—";
  return html`<span class="st-ready"><span class="led ${offline ? "upd" : "ok"}"></span>${offline ? "Offline mode" : "Ready"}</span>
${inst ? html`<span class="st-inst">${inst.label}</span>` : ""}
<span class="st-upd">${updates} · ${channel} channel</span>
${sourcesSegment()}
${S.ui.mock ? html`<span class="st-mock" data-tip="Running in a browser: all data and actions are simulated by mock">MOCK</span>` : ""}`;
}

function renderStatus() {
  if (!frame.status) return;
  const open = logOpen();
  frame.status.innerHTML = String(html`${S.run ? runSegment(S.run) : idleSegment()}
<span class="st-fill"></span>
<button type="button" class="st-log${open ? " on" : ""}" data-act="log-toggle" aria-pressed="${open ? "true" : "false"}" data-tip="Show or hide the log of this session">Log <span class="st-count mono">${S.log.length}</span>${I.chev}</button>`);
}

function renderLog() {
  const body = frame.logBody;
  if (!body) return;
  const atEnd = body.scrollHeight - body.scrollTop - body.clientHeight <= 4;
  body.innerHTML = String(
    S.log.length === 0
      ? html`<div class="log-empty">No entries yet. Applied plans write their steps here.</div>`
      : html`${S.log.map((entry) => html`<div class="ll ${entry.kind}"><span class="lt">${clock(entry.t)}</span><span class="lm">${entry.msg}</span></div>`)}`,
  );
  if (atEnd) body.scrollTop = body.scrollHeight;
}

// The drawer and the run events come with the plan drawer itself.
async function initRunEvents() {}

function planOpen() {
  return false;
}

function closePlan() {}

export { setFrame, renderStatus, renderLog, initRunEvents, planOpen, closePlan };
