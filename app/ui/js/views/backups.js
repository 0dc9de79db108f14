// Backups of the current installation: the list in the backup folder, back
// up with live progress, restore and delete after a question, cancel, and
// the choice of the backup folder.
import { api } from "../api.js";
import { S, onChange, changed, curInstall, refreshAll, addLog } from "../store.js";
import { html, I, fmtBytes, fmtTime, pathHtml, errorSentence } from "../util.js";
import { act, toast, errToast } from "../ui.js";
import { pageHead } from "./common.js";
import { saveSettings } from "./settings.js";

// The page's own state: the list is cheap to reload and only this page
// shows it, so it stays out of `S`.
const B = { inst: null, data: null, busy: null, prog: null, ask: null, del: null, err: null };

// ---- pure helpers --------------------------------------------------------

// English grouping: a comma every three digits.
function thousands(n) {
  const value = Number(n);
  if (!Number.isFinite(value)) return "—";
  const sign = value < 0 ? "-" : "";
  return sign + String(Math.trunc(Math.abs(value))).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}

function fileCount(n) {
  return `${thousands(n)} ${Number(n) === 1 ? "file" : "files"}`;
}

// Whole percent of an event with a total above 0, else 0.
function progressPercent(prog) {
  const total = Number(prog?.total);
  if (!(total > 0)) return 0;
  return Math.round((Number(prog.done) / total) * 100);
}

// The text under the bar. `kind` is "backup" or "restore"; `prog` the last
// event of that operation or null. Drawn whole, the percentage shows once an
// event with a total has come; `live` (an event just arrived) always shows it.
function progressText(kind, prog, live = false) {
  const ours = prog && prog.phase === kind ? prog : null;
  if (!ours) return kind === "restore" ? "Saving the current state first, then restoring…" : "Reading the folder…";
  const head =
    kind === "restore"
      ? `Restoring ${thousands(ours.done)} of ${thousands(ours.total)} files`
      : `Backing up ${thousands(ours.done)} of ${thousands(ours.total)} files · ${fmtBytes(ours.bytesDone)} of ${fmtBytes(ours.bytesTotal)}`;
  return live || Number(ours.total) > 0 ? `${head} · ${progressPercent(ours)}%` : head;
}

// ---- loading -------------------------------------------------------------

let loadTicket = 0;
// Where the page was last drawn: live progress writes into it.
let drawnIn = null;
const pageShown = () => S.route.page === "backups";

function redraw() {
  if (pageShown()) changed("ui");
}

// Only the newest load writes, and only while its installation is still
// the page's: a quick switch never shows another installation's list.
async function loadList() {
  const ticket = ++loadTicket;
  const id = B.inst;
  if (id === null) return;
  try {
    const list = await api.listBackups(id);
    if (ticket !== loadTicket || B.inst !== id) return;
    B.data = list;
    B.err = null;
  } catch (failure) {
    if (ticket !== loadTicket || B.inst !== id) return;
    B.err = failure?.message ?? String(failure);
  }
  redraw();
}

// A different installation: its own list, and no question or error of the
// one before.
function follow(id) {
  if (id === B.inst) return;
  B.inst = id;
  B.data = null;
  B.ask = null;
  B.del = null;
  B.err = null;
  loadList();
}

// ---- drawing ---------------------------------------------------------------

const isBusy = () => B.busy !== null || Boolean(S.run);
const off = (disabled) => (disabled ? html` disabled` : "");
const itemOf = (id) => (B.data?.items ?? []).find((item) => item.id === id) ?? null;

const HOLDS_PORTABLE = "Everything in the REAPER folder: program, settings, scripts, effects, themes and extensions.";
const HOLDS_STANDARD =
  "Everything in REAPER’s data folder: settings, key maps, scripts, effects, themes and extensions. " +
  "The REAPER program itself can be reinstalled any time.";

function intro(inst) {
  const busy = isBusy();
  return html`<section class="bk-intro">
<button type="button" class="btn primary bk-create" data-act="bk-create" data-tip="Save this installation as a ZIP file in the backup folder"${off(busy || !inst || inst.missing)}>${I.archive}<span>Back up now</span></button>
<div class="bk-holds"><b>${inst?.kind === "portable" ? HOLDS_PORTABLE : HOLDS_STANDARD}</b>
<div class="dim">The manager’s own journal and cache are left out. Dated, sized and kept until you delete them.</div>
${inst?.running ? html`<div class="bk-warn warn">${I.warn}<span>REAPER is running. Close it for a complete backup; a restore needs it closed.</span></div>` : ""}</div>
</section>`;
}

function progressBox() {
  if (!B.busy) return "";
  const pct = B.prog && Number(B.prog.total) > 0 && B.prog.phase === B.busy ? progressPercent(B.prog) : 0;
  return html`<section class="bk-prog" aria-live="polite">
<div class="bk-bar"><i id="bkBar" style="width:${pct}%"></i></div>
<div class="bk-prog-row"><span id="bkProgText" class="bk-prog-text">${progressText(B.busy, B.prog)}</span>
<button type="button" class="btn sm" data-act="bk-cancel" data-tip="Stop and discard the unfinished backup">Cancel</button></div>
</section>`;
}

function folderRow() {
  const busy = isBusy();
  const data = B.data;
  const tag = data
    ? data.isDefault
      ? html`<span class="tag">default</span>`
      : html`<span class="tag ok">your folder</span>`
    : "";
  return html`<section class="bk-folder">
<div class="bk-folder-text"><div class="bk-label">Backup folder</div>
<div class="bk-dir"><span class="mono">${data ? pathHtml(data.dir) : "…"}</span> ${tag}</div></div>
<div class="bk-folder-acts">
<button type="button" class="btn sm" data-act="bk-dir-pick" data-tip="Choose another folder, for example on a backup drive"${off(busy)}>Change…</button>
${data && !data.isDefault ? html`<button type="button" class="btn sm" data-act="bk-dir-reset" data-tip="Go back to the default folder"${off(busy)}>Use default</button>` : ""}
<button type="button" class="btn sm" data-act="bk-dir-open" data-tip="Show the folder in the file manager"${off(!data || busy)}>${I.folder}<span>Open</span></button>
</div>
</section>`;
}

function restoreQuestion(item) {
  const trust = !item.verified;
  return html`<tr class="bk-q"><td colspan="5"><div class="bk-ask">
<div class="bk-ask-title">Restore the backup from ${fmtTime(item.created)}?</div>
<div>REAPER has to be closed. Before anything is written, the manager saves the current state as a new backup, so you can go back from this list.</div>
<div>Files from the backup replace the ones on disk; files that did not exist in the backup stay where they are.</div>
${trust ? html`<div class="bk-untrusted err"><b>Not verified.</b> The manager did not make this file on this computer, or it changed afterwards. A restore writes scripts and plug-ins that REAPER will run. Continue only if you trust where this file came from.</div>` : ""}
<div class="bk-ask-acts"><button type="button" class="btn sm" data-act="bk-ask-no">Cancel</button>
<button type="button" class="btn sm${trust ? " danger" : " primary"}" data-act="bk-restore-yes" data-id="${item.id}" data-trust="${trust ? "1" : "0"}"${off(isBusy())}>${trust ? "Restore anyway" : "Restore now"}</button></div>
</div></td></tr>`;
}

function deleteQuestion(item) {
  return html`<tr class="bk-q"><td colspan="5"><div class="bk-ask">
<div class="bk-ask-title">Delete the backup from ${fmtTime(item.created)}?</div>
<div>The ZIP file (${fmtBytes(item.size)}) is removed from the backup folder. This cannot be undone.</div>
<div class="bk-ask-acts"><button type="button" class="btn sm" data-act="bk-ask-no">Keep it</button>
<button type="button" class="btn sm danger" data-act="bk-del-yes" data-id="${item.id}"${off(isBusy())}>Delete</button></div>
</div></td></tr>`;
}

function backupRow(item) {
  const busy = isBusy();
  const skipped = Number(item.skipped) || 0;
  const row = html`<tr class="bk-row${B.ask === item.id || B.del === item.id ? " open" : ""}" data-id="${item.id}">
<td class="bk-date">${fmtTime(item.created)}</td>
<td class="bk-name"><b class="bk-title">${item.label}</b>${
    item.kind === "pre_restore"
      ? html` <span class="tag amber" data-tip="Made automatically before a restore, so the restore can be reversed">before restore</span>`
      : ""
  }${
    item.verified
      ? ""
      : html` <span class="tag err" data-tip="Not made by this manager on this computer, or changed since. Restore only if you trust where it came from.">not verified</span>`
  }<div class="bk-file mono">${item.id}</div></td>
<td class="bk-size" data-tip="${`${fmtBytes(item.bytes)} unpacked`}">${fmtBytes(item.size)}</td>
<td class="bk-files">${thousands(item.files)}${
    skipped > 0
      ? html` <span class="tag amber" data-tip="${`${fileCount(skipped)} could not be read (locked) and are not in this backup`}">${thousands(skipped)} skipped</span>`
      : ""
  }</td>
<td class="bk-acts"><button type="button" class="btn sm" data-act="bk-restore-ask" data-id="${item.id}" data-tip="Put this backup back (asks first)"${off(busy)}>Restore</button>
<button type="button" class="icon-btn bk-del" data-act="bk-del-ask" data-id="${item.id}" data-tip="Delete this backup file" aria-label="${`Delete ${item.id}`}"${off(busy)}>${I.trash}</button></td>
</tr>`;
  if (B.ask === item.id) return html`${row}${restoreQuestion(item)}`;
  if (B.del === item.id) return html`${row}${deleteQuestion(item)}`;
  return row;
}

// What the empty list suggests: "Back up now" only while that button can
// be used for the installation.
function emptyHint(inst) {
  if (inst?.missing) {
    return "The folder of this installation is not reachable, so it cannot be backed up now. Locate it under Settings → Installations.";
  }
  return "Click “Back up now” to save this installation. Restoring is one click from here.";
}

function listPart(inst) {
  if (B.err !== null) return html`<div class="bk-error warn">${I.warn}<span>${errorSentence(B.err)}</span></div>`;
  if (!B.data) return B.inst === null ? "" : html`<div class="bk-loading dim">Reading the backup folder…</div>`;
  const items = B.data.items ?? [];
  if (items.length === 0) {
    return html`<div class="bk-empty"><div class="bk-empty-title">No backups yet</div>
<div class="dim">${emptyHint(inst)}</div></div>`;
  }
  const count = `${thousands(items.length)} ${items.length === 1 ? "backup" : "backups"}`;
  return html`<table class="grid bk-table"><thead><tr><th>Date</th><th>Backup</th><th>Size</th><th>Files</th><th class="bk-acts"></th></tr></thead>
<tbody>${items.map(backupRow)}</tbody></table>
<div class="bk-foot dim">${count} · ${fmtBytes(B.data.totalBytes)} in total. Dates are shown in your local time.</div>`;
}

function render(main) {
  drawnIn = main;
  follow(S.cur);
  const inst = curInstall();
  main.innerHTML = String(html`<div class="bk-page">${pageHead(
    "Backups",
    `Back up and restore ${inst?.label ?? "this installation"} with one click`,
  )}
${intro(inst)}${progressBox()}${folderRow()}${listPart(inst)}</div>`);
}

// ---- operations ------------------------------------------------------------

// One backup or restore at a time; busy and progress are cleared after the
// answer, and the list load that follows redraws.
async function runOperation(kind, work) {
  B.busy = kind;
  B.prog = null;
  B.ask = null;
  B.del = null;
  redraw();
  try {
    await work();
  } finally {
    B.busy = null;
    B.prog = null;
    redraw();
    await loadList();
  }
}

async function createBackup() {
  const id = B.inst;
  if (isBusy() || id === null) return;
  await runOperation("backup", async () => {
    try {
      const info = await api.createBackup(id);
      addLog("head", `Backup saved: ${info.id} (${fmtBytes(info.size)}, ${fileCount(info.files)})`);
      const skipped = Number(info.skipped) || 0;
      if (skipped > 0) toast(`Backup saved · ${fmtBytes(info.size)} · ${fileCount(skipped)} skipped (locked)`, "warn");
      else toast(`Backup saved · ${fmtBytes(info.size)}`);
    } catch (failure) {
      if (failure?.code === "cancelled") toast("Backup cancelled. Nothing was saved.", "warn");
      else errToast(failure);
    }
  });
}

async function restoreBackup(backupId, trustUnverified) {
  const id = B.inst;
  if (isBusy() || id === null || !backupId) return;
  await runOperation("restore", async () => {
    try {
      const report = await api.restoreBackup(id, backupId, trustUnverified);
      const failed = Array.isArray(report.failed) ? report.failed : [];
      addLog("head", `Restore: ${fileCount(report.restored)} written from ${backupId}; safety backup ${report.safety?.id ?? "—"}`);
      for (const entry of failed) addLog("warn", `not restored: ${entry}`);
      if (failed.length > 0) toast(`Restored with ${fileCount(failed.length)} not written — see the log.`, "warn");
      else toast(`Restored ${fileCount(report.restored)}. The state before is saved as a backup.`);
      await refreshAll().catch(errToast);
    } catch (failure) {
      if (failure?.code === "cancelled") {
        toast("Restore cancelled. Some files may already be restored; the safety backup holds the earlier state.", "warn", 7000);
      } else errToast(failure);
    }
  });
}

async function deleteBackup(backupId) {
  const id = B.inst;
  if (isBusy() || id === null || !backupId) return;
  B.del = null;
  redraw();
  try {
    await api.deleteBackup(id, backupId);
    toast("Backup deleted.");
  } catch (failure) {
    errToast(failure);
  }
  await loadList();
}

// Saved the way the settings pages save; empty means the default folder.
async function setBackupDir(dir, done) {
  try {
    await saveSettings({ backupDir: dir });
  } catch (failure) {
    errToast(failure);
    return;
  }
  B.data = null;
  toast(done);
  redraw();
  await loadList();
}

async function pickDir() {
  if (isBusy()) return;
  let dir;
  try {
    dir = await api.pickFolder("Choose the folder for REAPER backups");
  } catch (failure) {
    errToast(failure);
    return;
  }
  if (!dir) return;
  await setBackupDir(dir, "Backup folder changed.");
}

function onProgress(event) {
  if (!B.busy || !event || event.installId !== S.cur || event.installId !== B.inst) return;
  B.prog = event;
  if (!pageShown() || !drawnIn) return;
  const bar = drawnIn.querySelector("#bkBar");
  const text = drawnIn.querySelector("#bkProgText");
  if (bar) bar.style.width = `${progressPercent(event)}%`;
  if (text) text.textContent = progressText(B.busy, event, true);
}

function registerActions() {
  act("bk-create", () => createBackup());
  act("bk-cancel", () => api.cancelApply().catch(errToast));
  act("bk-restore-ask", (el) => {
    B.ask = el.dataset.id ?? null;
    B.del = null;
    redraw();
  });
  act("bk-del-ask", (el) => {
    B.del = el.dataset.id ?? null;
    B.ask = null;
    redraw();
  });
  act("bk-ask-no", () => {
    B.ask = null;
    B.del = null;
    redraw();
  });
  act("bk-restore-yes", (el) => {
    const item = itemOf(el.dataset.id);
    // The listed flag decides; the native side checks the archive again.
    const trust = item ? !item.verified : el.dataset.trust === "1";
    restoreBackup(el.dataset.id, trust);
  });
  act("bk-del-yes", (el) => deleteBackup(el.dataset.id));
  act("bk-dir-pick", () => pickDir());
  act("bk-dir-reset", () => {
    if (!isBusy()) setBackupDir("", "Using the default backup folder.");
  });
  act("bk-dir-open", () => {
    if (B.data) api.openPath(B.data.dir).catch(errToast);
  });
  // A plan run that starts elsewhere disables this page's buttons.
  onChange((topic) => {
    if (topic === "run-start") redraw();
  });
}

const page = Object.freeze({ render, register: registerActions });

// Called once during boot.
async function initBackups() {
  await api.on("backup_progress", onProgress);
}

export { page, initBackups, thousands, progressPercent, progressText };
