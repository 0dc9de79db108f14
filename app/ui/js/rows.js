// The parts of a component row that several pages share: status pill,
// version cell, main action, row menu, pinning, opening the folder, showing
// a row in its page and the inline Replace and Adopt confirmations.
import { api } from "./api.js";
import { S, changed, curInstall, refreshAll, rowById } from "./store.js";
import { html, I, stInfo, isInstalled, joinPath } from "./util.js";
import { act, toast, errToast, openMenu } from "./ui.js";
import { showPlan } from "./plan.js";

const THEME_KINDS = Object.freeze(["theme", "project_template", "track_template"]);

const isReaper = (row) => row?.kind === "reaper";
const hasUpdate = (row) => row.status === "update_available";

const SHORT_LABELS = Object.freeze({ unknown: "Version unknown", foreign: "Other owner", newer_than_online: "Newer" });

// ---- pure parts -------------------------------------------------------------

// The maker's extensions are listed on the maker's page, so they are shown there.
function pageOf(row) {
  if (!row || row.kind === "reaper") return "extensions";
  if (THEME_KINDS.includes(row.kind)) return "theme";
  return row.lumivester ? "lumivester" : "extensions";
}

function statusTip(row) {
  const info = stInfo(row.status);
  let tip = info.tip;
  if (row.status === "foreign" && row.owner) tip = `This file belongs to ${row.owner}. Replace takes it over (asks first).`;
  else if (hasUpdate(row) && row.pinned) tip = `Pinned at ${row.installed}: not included in Update all.`;
  if (row.missingFiles && isInstalled(row)) tip += " Files are missing on disk — repair reloads them.";
  return tip;
}

function statusHtml(row, { short = false } = {}) {
  const info = stInfo(row.status);
  const label = (short && SHORT_LABELS[row.status]) || info.label;
  const missing = row.missingFiles && isInstalled(row);
  return html`<span class="st-cell"><span class="pill ${info.cls}" data-tip="${statusTip(row)}"><span class="dot"></span>${label}</span>${
    row.pinned ? html`<span class="mark pin" data-tip="Pinned: stays on this version">${I.pin}</span>` : ""
  }${row.status === "foreign" ? html`<span class="mark owner" data-tip="${`Owned by ${row.owner || "another package"}`}">${I.owner}</span>` : ""}${
    missing
      ? html`<span class="pill err" data-tip="One or more files of this package are missing on disk. Repair downloads them again.">files missing</span>`
      : ""
  }</span>`;
}

function verHtml(version) {
  if (version === null || version === undefined || version === "") return html`<span class="ver-cell dim">—</span>`;
  if (version === "?") return html`<span class="ver-cell amber" data-tip="Present, version unknown">?</span>`;
  return html`<span class="ver-cell mono">${version}</span>`;
}

// The maker's index gives a lone package a group of its own: only a group
// of more than one package is a product, installed together.
function productGroups(rows) {
  const seen = new Set();
  const products = new Set();
  for (const row of rows) {
    if (!row.group) continue;
    if (seen.has(row.group)) products.add(row.group);
    seen.add(row.group);
  }
  return products;
}

function inProduct(row, rows) {
  return Boolean(row.group) && rows.some((other) => other !== row && other.group === row.group);
}

// What the main button of a row does: {label, act, a?, tip, cls}, or null.
// `rows`: the installation's rows, which tell whether the row's group is a product.
function primaryAction(row, rows = S.ov?.components ?? []) {
  switch (row.status) {
    case "not_installed": {
      const product = inProduct(row, rows) ? row.groupTitle || row.name : null;
      const tip = product
        ? `Plan the installation of ${product} (the whole product)`
        : `Plan the installation of ${row.name}`;
      return { label: "Install", act: "row-do", a: "install", tip, cls: "primary" };
    }
    case "update_available":
      if (row.pinned) {
        return { label: "Unpin", act: "row-pin", pin: "0", tip: `Pinned at ${row.installed}. Unpin to allow updates.`, cls: "" };
      }
      return { label: "Update", act: "row-do", a: "update", tip: `Plan the update ${row.installed} → ${row.online}`, cls: "amber" };
    case "unknown":
      return {
        label: "Adopt…",
        act: "row-adopt",
        tip: "Installed, version unknown: adopt the files as they are, or reinstall the latest version",
        cls: "",
      };
    case "foreign":
      return {
        label: "Replace…",
        act: "row-replace",
        tip: `Owned by ${row.owner || "another package"}. Replace asks for confirmation first.`,
        cls: "",
      };
    default:
      return null;
  }
}

function primaryBtn(row, { small = false, origin = null } = {}) {
  const action = primaryAction(row);
  if (!action) return "";
  return html`<button type="button" class="btn${small ? " sm" : ""}${action.cls ? ` ${action.cls}` : ""}" data-act="${action.act}" data-id="${row.id}"${
    action.a ? html` data-a="${action.a}"` : ""
  }${action.pin ? html` data-pin="${action.pin}"` : ""}${origin ? html` data-origin="${origin}"` : ""} data-tip="${action.tip}">${action.label}</button>`;
}

function moreBtn(row) {
  return html`<button type="button" class="icon-btn more-btn" data-act="row-menu" data-id="${row.id}" data-tip="${`More actions for ${row.name}`}" aria-label="${`More actions for ${row.name}`}">${I.more}</button>`;
}

// The row menu as data: {label, run, disabled, tip, danger} or "-". `run`
// names what the item does: [kind, argument].
function menuEntries(row) {
  const present = isInstalled(row);
  const reaper = isReaper(row);
  const noOnline = row.status === "unsupported" || !row.online;
  let install = ["plan", "reinstall"];
  if (row.status === "foreign") install = ["confirm", "replace"];
  else if (!present) install = ["plan", "install"];
  return [
    { label: "Show details", run: ["reveal", null] },
    "-",
    { label: present ? "Reinstall latest" : "Install", run: install, disabled: noOnline },
    {
      label: "Verify & repair",
      run: ["plan", "repair"],
      disabled: !present || reaper,
      tip: "Check the files against the recorded hash; reload what differs",
    },
    { label: row.pinned ? "Unpin version" : "Pin this version", run: ["pin", !row.pinned], disabled: !present },
    { label: "Show in folder", run: ["folder", null], disabled: !present },
    "-",
    {
      label: "Remove…",
      run: ["plan", "remove"],
      disabled: !present || reaper,
      danger: true,
      tip: reaper ? "REAPER itself is not removed by the manager" : "Plan the removal (backup first)",
    },
  ];
}

// The folder a row opens: REAPER's program folder, else the folder of the
// first target under the resource folder.
function folderOf(row, install) {
  if (!install) return null;
  if (isReaper(row)) return install.programDir || install.resourceDir;
  const first = row.targets?.[0];
  if (!first) return install.resourceDir;
  const cut = String(first).replace(/\\/g, "/").lastIndexOf("/");
  return cut <= 0 ? install.resourceDir : joinPath(install, install.resourceDir, String(first).slice(0, cut));
}

function confirmOpen(row) {
  const c = S.ui.confirm;
  return c && row && c.id === row.id ? c.kind : null;
}

function confirmHtml(row) {
  const kind = confirmOpen(row);
  if (kind === "replace") {
    const file = row.targets?.[0] || row.name;
    // The plan unregisters the owning package as a whole: say so.
    return html`<div class="confirm warn" role="group" aria-label="Replace file">
<div class="confirm-title">${I.warn}Replace a file owned by another package?</div>
<div class="confirm-text">${file} currently belongs to ${row.owner ? html`<b>${row.owner}</b>` : "another ReaPack package"}. Replacing installs ${row.name} ${row.online ?? ""} over it and takes the file over. ReaPack then forgets ${row.owner ? html`<b>${row.owner}</b>` : "that package"} as a whole: it is no longer listed as installed or updated there; its other files stay where they are. A backup is made first.</div>
<div class="confirm-btns"><button type="button" class="btn sm" data-act="confirm-cancel">Keep the other package</button><button type="button" class="btn sm primary" data-act="confirm-replace" data-id="${row.id}" data-tip="Create the plan; nothing is changed before you apply it">Replace — plan it</button></div>
</div>`;
  }
  if (kind === "adopt") {
    return html`<div class="confirm" role="group" aria-label="Adopt or reinstall">
<div class="confirm-title">${I.info}Installed, but the version is unknown</div>
<div class="confirm-text"><b>Adopt</b> registers the files: where the index offers a checksum they are verified, files that differ or can't be verified are downloaded fresh — that can overwrite local changes (a backup is made first). <b>Reinstall latest</b> installs ${row.online || "the newest version"} over them.</div>
<div class="confirm-btns"><button type="button" class="btn sm" data-act="confirm-cancel">Not now</button><button type="button" class="btn sm primary" data-act="confirm-adopt" data-id="${row.id}" data-tip="Plan: verify what can be checked, reload the rest">Adopt</button><button type="button" class="btn sm" data-act="confirm-reinstall" data-id="${row.id}" data-tip="Plan: install the newest version over the files">Reinstall ${row.online || "latest"}</button></div>
</div>`;
  }
  return "";
}

// ---- actions ----------------------------------------------------------------

function planFor(action, ids, opts = {}) {
  const installId = S.cur;
  return showPlan((sel) => api.planAction(installId, action, ids, sel), { requested: ids, ...opts });
}

async function setPin(id, pinned) {
  try {
    await api.setPinned(S.cur, id, pinned);
    await refreshAll();
    toast(pinned ? "Pinned — Update all skips it." : "Unpinned.");
  } catch (e) {
    errToast(e);
  }
}

// Opens a folder in the file manager and says so; a failure is a toast.
async function openPathShown(path) {
  try {
    await api.openPath(path);
    toast(`Opened ${path}`);
  } catch (e) {
    errToast(e);
  }
}

async function openFolderOf(row) {
  const path = folderOf(row, curInstall());
  if (path) await openPathShown(path);
}

function reveal(id, confirm = null) {
  const row = rowById(id);
  // Rows of other repositories are listed on the repository browser.
  if (row?.thirdParty) {
    S.ui.repos = { ...S.ui.repos, q: row.name };
    delete S.ui.repos.page;
    S.ui.confirm = null;
    location.hash = "#/repos";
    return;
  }
  const page = pageOf(row);
  S.ui.detail = id;
  S.ui.detailOpen = true;
  S.ui.confirm = confirm ? { id, kind: confirm, page } : null;
  if (location.hash !== `#/${page}`) location.hash = `#/${page}`;
  else changed("ui");
}

function runMenuEntry(row, [kind, arg]) {
  if (kind === "reveal") reveal(row.id);
  else if (kind === "confirm") reveal(row.id, arg);
  else if (kind === "plan") planFor(arg, [row.id]);
  else if (kind === "pin") setPin(row.id, arg);
  else if (kind === "folder") openFolderOf(row);
}

// The icon of a row menu entry, by what it does; a plan by its action.
const MENU_ICONS = Object.freeze({ reveal: "info", pin: "pin", folder: "folder", confirm: "warn" });
const PLAN_ICONS = Object.freeze({ install: "download", reinstall: "download", repair: "repair", remove: "trash" });

function menuIcon(entry) {
  if (entry.danger) return "trash";
  const [kind, arg] = entry.run;
  return kind === "plan" ? (PLAN_ICONS[arg] ?? "download") : MENU_ICONS[kind];
}

function registerRowActions() {
  act("row-do", (el) => planFor(el.dataset.a, [el.dataset.id], { origin: el.dataset.origin ?? null }));
  act("row-pin", (el) => setPin(el.dataset.id, el.dataset.pin === "1"));
  act("row-replace", (el) => reveal(el.dataset.id, "replace"));
  act("row-adopt", (el) => reveal(el.dataset.id, "adopt"));
  act("row-folder", (el) => {
    const row = rowById(el.dataset.id);
    if (row) openFolderOf(row);
  });
  act("row-menu", (el) => {
    const row = rowById(el.dataset.id);
    if (!row) return;
    openMenu(
      el,
      menuEntries(row).map((entry) =>
        entry === "-"
          ? entry
          : { ...entry, icon: I[menuIcon(entry)], run: () => runMenuEntry(row, entry.run) },
      ),
    );
  });
  act("confirm-cancel", () => {
    S.ui.confirm = null;
    changed("ui");
  });
  const closeAndPlan = (action, opts) => (el) => {
    S.ui.confirm = null;
    changed("ui");
    planFor(action, [el.dataset.id], opts?.(el.dataset.id));
  };
  act("confirm-replace", closeAndPlan("reinstall", (id) => ({ sel: { replaceForeign: [id] } })));
  act("confirm-adopt", closeAndPlan("repair"));
  act("confirm-reinstall", closeAndPlan("reinstall"));
}

export {
  pageOf,
  statusHtml,
  verHtml,
  primaryAction,
  primaryBtn,
  moreBtn,
  menuEntries,
  menuIcon,
  folderOf,
  confirmHtml,
  planFor,
  setPin,
  openFolderOf,
  openPathShown,
  reveal,
  registerRowActions,
  productGroups,
  inProduct,
};
