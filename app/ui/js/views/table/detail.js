// The detail panel of a component row: versions, actions, product members,
// requirements, changelog, target paths and source. Texts from remote
// indexes (changelog, owner, targets, homepage) are escaped like any other.
import { S, curInstall, rowById } from "../../store.js";
import { html, I, kindLabel, stInfo, isInstalled, joinPath, fmtDate } from "../../util.js";
import { statusHtml, primaryBtn, confirmHtml } from "../../rows.js";
import { changelogLines, groupKey, isReaper, hasUpdate } from "./model.js";

function headHtml(row, closable) {
  const category = row.category ? ` · ${String(row.category).split("/").join(" / ")}` : "";
  return html`<div class="dt-head"><div class="dt-kicker">${kindLabel(row.kind)}${category}</div>
<div class="dt-name">${row.name}</div>${
    closable
      ? html`<button type="button" class="icon-btn dt-close" data-act="dt-close" data-tip="Close the detail panel" aria-label="Close the detail panel">${I.close}</button>`
      : ""
  }</div>`;
}

function versionsHtml(row) {
  const big = (label, value, cls) =>
    html`<div class="dt-ver"><div class="dt-ver-label">${label}</div><div class="dt-ver-value mono${cls}">${value || "—"}</div></div>`;
  return html`<div class="dt-vers">${big("Installed", row.installed, "")}${big("Online", row.online, hasUpdate(row) ? " amber" : "")}</div>
<div class="dt-status">${statusHtml(row)}${row.time ? html`<span class="dt-date mono" data-tip="Date of the newest version">${fmtDate(row.time)}</span>` : ""}</div>`;
}

function buttonsHtml(row, confirming) {
  const present = isInstalled(row);
  const installed = present && row.status !== "unknown";
  const buttons = [];
  if (!confirming) buttons.push(primaryBtn(row, { small: true }));
  if (installed && !hasUpdate(row)) {
    buttons.push(
      html`<button type="button" class="btn sm" data-act="row-do" data-a="reinstall" data-id="${row.id}" data-tip="${`Plan a reinstall of ${row.online || "the latest version"}`}">Reinstall</button>`,
    );
  }
  if (present && !isReaper(row)) {
    buttons.push(
      html`<button type="button" class="btn sm" data-act="row-do" data-a="repair" data-id="${row.id}" data-tip="Check the files against the recorded hash; reload what differs">Repair</button>`,
    );
  }
  if (installed) {
    buttons.push(
      row.pinned
        ? html`<button type="button" class="btn sm" data-act="dt-pin" data-pin="0" data-id="${row.id}" data-tip="Allow updates again">Unpin</button>`
        : html`<button type="button" class="btn sm" data-act="dt-pin" data-pin="1" data-id="${row.id}" data-tip="Keep this version: Update all skips it">Pin ${row.installed}</button>`,
    );
  }
  if (present && !isReaper(row)) {
    buttons.push(
      html`<button type="button" class="btn sm danger" data-act="row-do" data-a="remove" data-id="${row.id}" data-tip="Plan the removal (a backup is made first)">Remove</button>`,
    );
  }
  return html`<div class="dt-btns">${buttons}</div>`;
}

function lightCls(status) {
  const cls = stInfo(status).cls;
  return cls === "ok" || cls === "upd" ? cls : "hollow";
}

function membersHtml(row) {
  if (!row.group) return "";
  const members = (S.ov?.components ?? []).filter((r) => r.group && groupKey(r) === groupKey(row));
  if (members.length < 2) return "";
  return html`<section class="dt-sec"><div class="dt-sec-title">Product · ${row.groupTitle || row.group}</div>
${members.map(
  (m) =>
    html`<div class="dt-member${m.id === row.id ? " cur" : ""}" data-act="tbl-row" data-id="${m.id}"><span class="led ${lightCls(m.status)}"></span><span class="dt-member-name">${m.name}</span><span class="dim">${kindLabel(m.kind)}</span></div>`,
)}
<div class="dt-hint">Install brings every package of the product; single packages can be removed afterwards.</div></section>`;
}

function requiresHtml(row) {
  const ids = Array.isArray(row.requires) ? row.requires : [];
  if (ids.length === 0) return "";
  return html`<section class="dt-sec"><div class="dt-sec-title">Requires</div>${ids.map((id) => {
    const req = rowById(id) ?? { name: id, status: "not_installed" };
    return isInstalled(req)
      ? html`<div class="dt-req"><span class="led ok"></span>${req.name}<span class="mono dim">${req.installed ?? ""}</span></div>`
      : html`<div class="dt-req"><span class="led hollow"></span>${req.name}<span class="dim">added to the plan</span></div>`;
  })}</section>`;
}

function changelogHtml(row) {
  const title = html`<div class="dt-sec-title">Changelog${row.online ? ` · ${row.online}` : ""}</div>`;
  const { lines, more } = changelogLines(row.changelog);
  if (lines.length === 0) return html`<section class="dt-sec">${title}<div class="dim">No changelog in the index entry.</div></section>`;
  return html`<section class="dt-sec">${title}<div class="dt-log">${lines.map((line) =>
    line.version
      ? html`<div class="cl-ver"><b class="mono">${line.version}</b> ${line.text}</div>`
      : html`<div class="cl-cont">${line.text}</div>`,
  )}${more ? html`<div class="cl-more dim">+ ${more} more lines</div>` : ""}</div></section>`;
}

function targetsHtml(row) {
  const inst = curInstall();
  let paths;
  if (isReaper(row)) {
    const dir = inst ? inst.programDir || inst.resourceDir : null;
    paths = dir ? [html`<div class="dt-path mono">${dir}</div>`] : [];
  } else {
    paths = (row.targets ?? []).map((target) => {
      if (!inst) return html`<div class="dt-path mono">${target}</div>`;
      const full = joinPath(inst, inst.resourceDir, target);
      const base = full.slice(0, full.length - String(target).length);
      return html`<div class="dt-path mono"><span class="dim">${base}</span>${full.slice(base.length)}</div>`;
    });
  }
  return html`<section class="dt-sec"><div class="dt-sec-title">Target paths</div>${paths.length ? paths : html`<div class="dim">—</div>`}${
    isInstalled(row)
      ? html`<button type="button" class="btn sm" data-act="row-folder" data-id="${row.id}" data-tip="Open the folder in the file manager">${I.folder} Show in folder</button>`
      : ""
  }</section>`;
}

function sourceHtml(row) {
  const url = row.homepage ? String(row.homepage) : "";
  return html`<section class="dt-sec"><div class="dt-sec-title">Source</div><dl class="dt-kv">
<dt>Host</dt><dd class="mono">${row.sourceHost || "—"}</dd>${
    url
      ? html`<dt>Homepage</dt><dd><button type="button" class="link-btn" data-act="open-url" data-url="${url}" data-tip="${`Open ${url} in your browser`}">${url.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "")}</button></dd>`
      : ""
  }
<dt>ID</dt><dd class="mono">${row.id}</dd>${row.pinned ? html`<dt>Pinned</dt><dd class="mono">${row.installed ?? "—"}</dd>` : ""}</dl></section>`;
}

function detailHtml(row, { closable = true } = {}) {
  if (!row) return html`<div class="dt-empty dim">Select a row to see versions, changelog, files and source.</div>`;
  const confirming = S.ui.confirm?.id === row.id;
  return html`${headHtml(row, closable)}
${row.description ? html`<div class="dt-desc">${row.description}</div>` : ""}
${versionsHtml(row)}
${confirmHtml(row)}
${row.status === "foreign" ? html`<div class="dt-owner"><span class="dim">Owner</span> ${row.owner || "another ReaPack package"}</div>` : ""}
${buttonsHtml(row, confirming)}
${membersHtml(row)}${requiresHtml(row)}${changelogHtml(row)}${targetsHtml(row)}${sourceHtml(row)}`;
}

export { detailHtml };
