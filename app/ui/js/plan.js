// The plan drawer, the run of a plan and the frame's view of it: the status
// bar and the log panel.
import { api } from "./api.js";
import { S, curInstall, changed, onChange, refreshAll, addLog, rowById } from "./store.js";
import { html, I, clock, plural, parseTime, fmtBytes, errorSentence, pathHtml } from "./util.js";
import { act, onChangeOf, toast, errToast, hideTip } from "./ui.js";
import { groupSteps } from "./steps.js";

const frame = { status: null, logpanel: null, logBody: null, drawer: null };

// The entry module hands over the frame's elements once.
function setFrame({ status, logpanel, logBody, drawer }) {
  frame.status = status;
  frame.logpanel = logpanel;
  frame.logBody = logBody;
  frame.drawer = drawer ?? null;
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
  // Before any source is known (no installation yet) there is nothing to count.
  if (sources.length === 0) return "";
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

// ---- step tags and warning looks -------------------------------------------

const OP_TAG = Object.freeze({
  download: "DOWNLOAD",
  extract: "EXTRACT",
  run_reaper_installer: "INSTALLER",
  backup_program_dir: "BACKUP",
  place_file: "COPY",
  remove_file: "REMOVE",
  ini_set: "INI",
  kb_script_add: "ACTION",
  kb_script_remove: "ACTION",
  registry_upsert: "REGISTRY",
  registry_remove: "REGISTRY",
  reapack_remote: "REGISTRY",
  state_record: "JOURNAL",
  state_remove: "JOURNAL",
});

const TIP_ACTION = "Script action in reaper-kb.ini, like ReaPack does it.";
const TIP_REGISTRY = "ReaPack registry entry, so ReaPack knows the package.";
const TIP_JOURNAL = "Undo information for Activity.";

const OP_TIP = Object.freeze({
  download: "Downloaded from the official source into a private staging folder first.",
  extract: "extract",
  run_reaper_installer: "The official REAPER installer runs silently.",
  backup_program_dir: "A copy is kept so the change can be undone from Activity.",
  place_file: "File is written into the installation.",
  remove_file: "File is removed (a backup is made first).",
  ini_set: "One setting is changed; undo restores exactly this value.",
  kb_script_add: TIP_ACTION,
  kb_script_remove: TIP_ACTION,
  registry_upsert: TIP_REGISTRY,
  registry_remove: TIP_REGISTRY,
  reapack_remote: TIP_REGISTRY,
  state_record: TIP_JOURNAL,
  state_remove: TIP_JOURNAL,
});

// Kinds not listed here are hints ("info").
const WARN_CLASS = Object.freeze({
  not_reversible: "warn",
  added_dependency: "info",
  foreign_owner: "warn",
  unknown_version: "info",
  no_checksum: "warn",
  needs_elevation: "warn",
  actions_pending: "info",
  pinned_skipped: "warn",
  dependent_installed: "warn",
  requires_skipped: "warn",
});

const own = (table, key) => (Object.hasOwn(table, key) ? table[key] : undefined);

function opTag(op) {
  return own(OP_TAG, op) ?? String(op ?? "").toUpperCase().slice(0, 10);
}

function opTip(op) {
  return own(OP_TIP, op) ?? String(op ?? "");
}

function warnClass(kind) {
  return own(WARN_CLASS, kind) ?? "info";
}

// ---- the drawer -------------------------------------------------------------

// The open drawer: {plan, opts, requested, make, sel}; null while closed.
// `opts` is a new object for every request, so an answer can tell whether it
// is still the one the drawer waits for.
let drawer = null;

const TEXT = Object.freeze({
  intro: "Nothing is changed until you apply. Every step is written to the journal and can be undone from Activity.",
  approve:
    "This package downloads from a host that is not on the built-in list. " +
    "Approve it only if you trust the repository: scripts run inside REAPER.",
  hostsTip: "Only hosts on the built-in allow-list are contacted",
  addedTip: "Added automatically by the planner (dependency or product group)",
  foreignTip: "Write over the files owned by another package. Undo afterwards restores only what this manager wrote.",
  requiresTip: "Uncheck to skip this required dependency — the package may fail to load without it.",
  dryTip: "Run every step without writing anything: shows what would happen",
});

function planOpen() {
  return drawer !== null;
}

function copySel(sel) {
  return {
    replaceForeign: Array.isArray(sel?.replaceForeign) ? [...sel.replaceForeign] : [],
    skipRequires: Array.isArray(sel?.skipRequires) ? [...sel.skipRequires] : [],
  };
}

function paint(markup) {
  if (!frame.drawer) return;
  hideTip();
  frame.drawer.innerHTML = String(markup);
}

function openLayer() {
  document.body.classList.add("drawer-open");
  frame.drawer?.setAttribute("aria-hidden", "false");
  frame.drawer?.setAttribute("tabindex", "-1");
}

function closePlan() {
  drawer = null;
  document.body.classList.remove("drawer-open");
  if (!frame.drawer) return;
  frame.drawer.setAttribute("aria-hidden", "true");
  if (frame.drawer.contains(document.activeElement)) document.activeElement.blur();
}

function head(kicker, title, sub, closeTip) {
  return html`<header class="dr-head">
<div class="dr-head-text"><div class="dr-kicker">${kicker}</div><h2 class="dr-title">${title}</h2><p class="dr-sub">${sub}</p></div>
<button type="button" class="btn ghost icon-btn dr-close" data-act="plan-close" data-tip="${closeTip}" aria-label="Close">${I.close}</button>
</header>`;
}

function drawPlanning() {
  paint(html`${head("Plan", "Preparing the plan…", "Reading sources and the installation.", "Close (Esc)")}
<div class="dr-body"><div class="dr-wait">Planning…</div></div>`);
}

function drawFailed(error) {
  const message = error && typeof error === "object" && "message" in error ? error.message : String(error);
  paint(html`${head("Plan", "Preparing the plan…", "Reading sources and the installation.", "Close (Esc)")}
<div class="dr-body"><div class="dr-box block">${I.block}<div><b>Could not plan.</b><br>${errorSentence(message)}</div></div></div>`);
}

// Opens the drawer and shows the plan that `make(sel)` promises. Resolves
// once the answer is drawn or dropped.
function showPlan(make, opts = {}) {
  const mine = { ...opts };
  const sel = copySel(opts.sel);
  drawer = {
    plan: null,
    opts: mine,
    requested: Array.isArray(opts.requested) ? new Set(opts.requested) : null,
    make,
    sel,
  };
  openLayer();
  drawPlanning();
  // The panel itself, so keys reach the drawer without a tooltip popping up.
  frame.drawer?.focus({ preventScroll: true });
  const current = () => drawer !== null && drawer.opts === mine;
  let answer;
  try {
    answer = Promise.resolve(make(copySel(sel)));
  } catch (failure) {
    answer = Promise.reject(failure);
  }
  return answer.then(
    (plan) => {
      if (!current()) return;
      drawer.plan = plan;
      drawPlan();
    },
    (failure) => {
      if (current()) drawFailed(failure);
    },
  );
}

function targetLabel(plan, opts) {
  if (opts.targetLabel) return opts.targetLabel;
  return S.installs.find((inst) => inst.id === plan.installId)?.label ?? "New installation";
}

function componentName(id, opts) {
  return rowById(id)?.name ?? opts.names?.[id] ?? id;
}

function versionText(row) {
  if (!row) return "";
  if (row.installed && row.installed !== "?") return `${row.installed} → ${row.online ?? "—"}`;
  return row.online ?? "";
}

function applyState(plan) {
  if (plan.blocked) return { enabled: false, tip: plan.blocked };
  if (S.run) return { enabled: false, tip: "Another plan is running" };
  return { enabled: true, tip: "Apply the plan now" };
}

function summary(plan, rows) {
  const steps = plan.steps ?? [];
  const stepsTip =
    rows.length === steps.length ? "Every step is written to the journal" : `${steps.length} single operations, shown grouped`;
  const bytes = Number(plan.downloadBytes) || 0;
  return html`<div class="dr-sum">
<div class="dr-cell" data-tip="${stepsTip}"><span class="dr-cell-k">Steps</span><span class="dr-cell-v">${rows.length}</span></div>
<div class="dr-cell"><span class="dr-cell-k">Download</span><span class="dr-cell-v">${bytes ? `≈ ${fmtBytes(bytes)}` : "—"}</span></div>
<div class="dr-cell"><span class="dr-cell-k">Components</span><span class="dr-cell-v">${(plan.components ?? []).length}</span></div>
</div>`;
}

function hostsLine(plan) {
  const hosts = plan.hosts ?? [];
  return html`<div class="dr-hosts"><span class="dr-label">Hosts</span>${
    hosts.length
      ? hosts.map((host) => html`<span class="chip mono" data-tip="${TEXT.hostsTip}">${host}</span>`)
      : html`<span class="dr-none">no downloads</span>`
  }</div>`;
}

function notices(plan) {
  const parts = [];
  if (plan.blocked) parts.push(html`<div class="dr-box block">${I.block}<div><b>Cannot apply.</b> ${plan.blocked}</div></div>`);
  const unapproved = plan.unapprovedHosts ?? [];
  if (unapproved.length) {
    parts.push(html`<div class="dr-box warn dr-approve">${I.warn}<div><b>Approve ${unapproved.join(", ")}?</b><br>${TEXT.approve}
<div class="dr-box-act"><button type="button" class="btn" data-act="plan-approve">Approve and continue</button></div></div></div>`);
  }
  for (const warning of plan.warnings ?? []) {
    const cls = warnClass(warning.kind);
    parts.push(html`<div class="dr-box ${cls}">${cls === "warn" ? I.warn : I.info}<div>${warning.message}</div></div>`);
  }
  return parts;
}

// The option each warning brings, one per warning in the plan's order:
// taking over a foreign file, or keeping a required dependency.
function warningOptions(warnings) {
  const out = [];
  for (const warning of warnings ?? []) {
    const id = warning?.componentId;
    if (id === null || id === undefined) continue;
    if (warning.kind === "foreign_owner") out.push({ kind: "foreign", id });
    else if (warning.kind === "added_dependency" || warning.kind === "requires_skipped") out.push({ kind: "requires", id });
  }
  return out;
}

function optionBoxes(plan, opts, sel) {
  const boxes = [];
  for (const { kind, id } of warningOptions(plan.warnings)) {
    const name = rowById(id)?.name ?? id;
    boxes.push(
      kind === "foreign"
        ? html`<label class="dr-opt" data-tip="${TEXT.foreignTip}"><input type="checkbox" data-change="plan-foreign" data-id="${id}"${sel.replaceForeign.includes(id) ? html` checked` : ""}> Take over ${name} anyway</label>`
        : html`<label class="dr-opt" data-tip="${TEXT.requiresTip}"><input type="checkbox" data-change="plan-skipreq" data-id="${id}"${sel.skipRequires.includes(id) ? "" : html` checked`}> Also install ${name} (required)</label>`,
    );
  }
  const replan = opts.replan;
  if (replan) {
    boxes.push(
      html`<label class="dr-opt" data-tip="${replan.tip ?? ""}"><input type="checkbox" data-change="plan-replan"${replan.value ? html` checked` : ""}> ${replan.label ?? ""}</label>`,
    );
  }
  return boxes.length ? html`<div class="dr-opts">${boxes}</div>` : "";
}

function componentLines(plan, opts, requested) {
  const ids = plan.components ?? [];
  if (!ids.length) return "";
  return html`<section class="dr-sec"><h3 class="dr-label">Components</h3>${ids.map((id) => {
    const row = rowById(id);
    const added = requested && !requested.has(id);
    return html`<div class="dr-comp"><span class="dr-comp-name">${componentName(id, opts)}</span>${
      added ? html`<span class="tag dr-added" data-tip="${TEXT.addedTip}">added</span>` : ""
    }<span class="dr-comp-ver mono">${versionText(row)}</span></div>`;
  })}</section>`;
}

function stepLines(rows) {
  return html`<section class="dr-sec"><h3 class="dr-label">Steps</h3><ol class="dr-steps">${rows.map(
    (row, i) => html`<li class="dr-step"><span class="dr-num mono">${String(i + 1).padStart(2, "0")}</span><span class="op-tag op-${row.op}" data-tip="${opTip(row.op)}">${opTag(row.op)}</span><span class="dr-step-text"><span class="dr-step-label">${pathHtml(row.label)}</span>${
      row.detail ? html`<span class="dr-step-detail mono">${pathHtml(row.detail)}</span>` : ""
    }</span><span class="dr-step-side mono">${row.bytes ? `≈ ${fmtBytes(row.bytes)}` : row.host}</span></li>`,
  )}</ol></section>`;
}

function drawPlan() {
  const { plan, opts, requested, sel } = drawer;
  const dryBefore = frame.drawer?.querySelector("#planDry")?.checked === true;
  const rows = groupSteps(plan.steps);
  const apply = applyState(plan);
  paint(html`${head(`Plan · ${targetLabel(plan, opts)}`, plan.title ?? "", TEXT.intro, "Close without changes (Esc)")}
<div class="dr-body">
${summary(plan, rows)}
${hostsLine(plan)}
${notices(plan)}
${optionBoxes(plan, opts, sel)}
${componentLines(plan, opts, requested)}
${stepLines(rows)}
</div>
<footer class="dr-foot">
<label class="dr-opt" data-tip="${TEXT.dryTip}"><input type="checkbox" id="planDry"${dryBefore ? html` checked` : ""}> Dry run</label>
<span class="dr-fill"></span>
<button type="button" class="btn" data-act="plan-close" data-tip="Discard this plan">Cancel</button>
<button type="button" class="btn primary dr-apply" data-act="plan-apply" data-tip="${apply.tip}"${apply.enabled ? "" : html` disabled`}>Apply plan</button>
</footer>`);
  if (apply.enabled) frame.drawer?.querySelector(".dr-apply")?.focus({ preventScroll: true });
}

// A run that starts or ends while a plan is shown changes whether it can apply.
function syncApply() {
  const button = frame.drawer?.querySelector(".dr-apply");
  if (!drawer?.plan || !button) return;
  const apply = applyState(drawer.plan);
  button.disabled = !apply.enabled;
  button.setAttribute("data-tip", apply.tip);
}

function replan(make, opts, sel) {
  showPlan(make, { ...opts, sel });
}

function toggleIn(list, id, present) {
  const rest = list.filter((entry) => entry !== id);
  return present ? [...rest, id] : rest;
}

// ---- the run ----------------------------------------------------------------

function report(plan, dry, journal, error) {
  if (error) {
    if (error.code === "cancelled") {
      addLog("warn", `Cancelled: ${plan.title}`);
      toast("Apply cancelled — see Activity.", "warn", 5000);
    } else {
      addLog("err", `${error.code}: ${error.message}`);
      toast(errorSentence(error.message), "err", 7000);
    }
  } else if (dry) {
    addLog("ok", `Dry run finished: ${plural(Number(journal?.steps) || 0, "step")} checked, nothing written.`);
    toast("Dry run finished — nothing was changed.");
  } else if (journal?.complete) {
    addLog("ok", `Done: ${journal.title} (journal ${journal.id})`);
    toast(`${journal.title} — done.${journal.canUndo ? " Undo is in Activity." : ""}`);
  } else {
    addLog("warn", `Cancelled: ${journal?.title ?? plan.title}`);
    toast("Apply cancelled — see Activity.", "warn", 5000);
  }
}

// Applies a plan that is shown. Gives {journal, error}, or nothing when
// another run is going.
async function runPlan(plan, { dry = false, origin = null, onDone = null } = {}) {
  if (S.run) {
    toast("Another plan is running.", "warn");
    return undefined;
  }
  const count = (plan.steps ?? []).length;
  const bytes = Number(plan.downloadBytes) || 0;
  S.run = {
    planId: plan.id,
    title: plan.title,
    index: 0,
    count,
    percent: 0,
    label: "Starting…",
    origin,
    dry: Boolean(dry),
    bytesDone: 0,
    total: bytes,
  };
  addLog("head", `${dry ? "Dry run: " : ""}${plan.title} — ${plural(count, "step")}${bytes ? `, ≈ ${fmtBytes(bytes)}` : ""}`);
  changed("run-start");
  let journal = null;
  let error = null;
  try {
    journal = await api.applyPlan(plan.id, dry);
  } catch (failure) {
    error = failure;
  }
  const runOrigin = S.run?.origin ?? origin;
  S.run = null;
  report(plan, dry, journal, error);
  try {
    await refreshAll();
  } catch (failure) {
    errToast(failure);
  }
  changed("run-end");
  if (typeof onDone === "function") onDone(journal, error, runOrigin);
  return { journal, error };
}

function onProgress(event) {
  const run = S.run;
  if (!run || !event || event.planId !== run.planId) return;
  run.index = event.index;
  run.count = event.count;
  run.percent = event.percent;
  run.label = event.label;
  run.bytesDone = event.bytesDone;
  if (typeof event.log === "string" && event.log !== "") addLog(/^\s/.test(event.log) ? "sub" : "run", event.log);
  changed("progress");
}

function onApplyDone(event) {
  if (event && event.ok === false && event.error) addLog("warn", `apply_done: ${event.error.message}`);
}

function onSources(list) {
  S.sources = Array.isArray(list) ? list : [];
  changed("sources");
}

function registerDrawerActions() {
  act("plan-close", () => closePlan());
  act("plan-approve", async (button) => {
    const mine = drawer;
    if (!mine?.plan) return;
    button.disabled = true;
    try {
      const plan = await api.approvePlanHosts(mine.plan.id);
      if (drawer !== mine) return;
      mine.plan = plan;
      drawPlan();
    } catch (failure) {
      errToast(failure);
      if (button.isConnected) button.disabled = false;
    }
  });
  act("plan-apply", () => {
    if (!drawer?.plan || drawer.plan.blocked) return;
    const dry = frame.drawer?.querySelector("#planDry")?.checked === true;
    const { plan, opts } = drawer;
    closePlan();
    runPlan(plan, { dry, origin: opts.origin ?? null, onDone: opts.onDone ?? null });
  });
  act("run-cancel", async () => {
    if (!S.run) return;
    try {
      await api.cancelApply();
      addLog("warn", "Cancel requested — stopping after the current step.");
      toast("Stopping after the current step…", "warn");
    } catch (failure) {
      errToast(failure);
    }
  });
  onChangeOf("plan-foreign", (box) => {
    if (!drawer) return;
    const sel = copySel(drawer.sel);
    sel.replaceForeign = toggleIn(sel.replaceForeign, box.dataset.id, box.checked);
    replan(drawer.make, drawer.opts, sel);
  });
  onChangeOf("plan-skipreq", (box) => {
    if (!drawer) return;
    const sel = copySel(drawer.sel);
    sel.skipRequires = toggleIn(sel.skipRequires, box.dataset.id, !box.checked);
    replan(drawer.make, drawer.opts, sel);
  });
  onChangeOf("plan-replan", (box) => {
    const option = drawer?.opts.replan;
    if (!option) return;
    const value = box.checked;
    const opts = { ...drawer.opts, replan: { ...option, value } };
    replan((sel) => option.make(value, sel), opts, copySel(drawer.sel));
  });
}

// Called once during boot.
async function initRunEvents() {
  registerDrawerActions();
  onChange((topic) => {
    if (topic === "run-start" || topic === "run-end") syncApply();
  });
  await Promise.all([api.on("progress", onProgress), api.on("apply_done", onApplyDone), api.on("sources_updated", onSources)]);
}

export {
  setFrame,
  renderStatus,
  renderLog,
  initRunEvents,
  OP_TAG,
  OP_TIP,
  WARN_CLASS,
  opTag,
  opTip,
  warnClass,
  warningOptions,
  showPlan,
  closePlan,
  planOpen,
  runPlan,
};
