// Stateless helpers of the interface: escaping and markup, numbers, sizes and
// times, labels, display paths, installation summaries and line icons.

// ---- text and markup ----------------------------------------------------

const ESCAPES = Object.freeze({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" });

function esc(value) {
  if (value === null || value === undefined) return "";
  return String(value).replace(/[&<>"']/g, (ch) => ESCAPES[ch]);
}

// Markup that is already safe: made by `html` or declared constant by `raw`.
class Markup {
  #text;
  constructor(text) {
    this.#text = text;
  }
  toString() {
    return this.#text;
  }
}

function raw(text) {
  return new Markup(text === null || text === undefined ? "" : String(text));
}

function interpolated(value) {
  if (value instanceof Markup) return value.toString();
  if (Array.isArray(value)) return value.map(interpolated).join("");
  return esc(value);
}

// Tagged template: every interpolated value is escaped unless it is markup
// itself, so text from the native side cannot become markup by omission.
function html(strings, ...values) {
  let out = strings[0];
  for (let i = 0; i < values.length; i++) out += interpolated(values[i]) + strings[i + 1];
  return new Markup(out);
}

function plural(n, one, many) {
  return `${n} ${n === 1 ? one : (many ?? `${one}s`)}`;
}

const collator = new Intl.Collator("en", { numeric: true, sensitivity: "base" });

function textCmp(a, b) {
  return collator.compare(String(a ?? ""), String(b ?? ""));
}

// ---- sizes and times ----------------------------------------------------

function fmtBytes(bytes) {
  if (bytes === null || bytes === undefined) return "—";
  const n = Number(bytes);
  if (!Number.isFinite(n)) return "—";
  if (n < 1) return "0 KB";
  if (n < 1e6) return `${Math.max(1, Math.round(n / 1e3))} KB`;
  if (n < 1e9) return `${(n / 1e6).toFixed(1)} MB`;
  return `${(n / 1e9).toFixed(2)} GB`;
}

const DATE_SPACE_TIME = /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}/;

function parseTime(t) {
  if (t instanceof Date) return Number.isNaN(t.getTime()) ? null : t;
  if (t === null || t === undefined || t === "") return null;
  const text = String(t);
  const d = new Date(DATE_SPACE_TIME.test(text) ? text.replace(" ", "T") : text);
  return Number.isNaN(d.getTime()) ? null : d;
}

const pad2 = (n) => String(n).padStart(2, "0");

function dayText(d) {
  return `${String(d.getFullYear()).padStart(4, "0")}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

function fmtTime(t) {
  if (t === null || t === undefined || t === "") return "—";
  const d = parseTime(t);
  if (!d) return String(t);
  return `${dayText(d)} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

function fmtDate(t) {
  const d = parseTime(t);
  return d ? dayText(d) : "—";
}

function clock(d = new Date()) {
  const at = d instanceof Date ? d : new Date(d);
  return `${pad2(at.getHours())}:${pad2(at.getMinutes())}:${pad2(at.getSeconds())}`;
}

function ago(t) {
  const d = parseTime(t);
  if (!d) return "never";
  const minutes = Math.round((Date.now() - d.getTime()) / 60000);
  if (minutes < 1) return "just now";
  if (minutes < 60) return `${minutes} min ago`;
  if (minutes < 1440) return `${Math.round(minutes / 60)} h ago`;
  return fmtDate(d);
}

// ---- paths and installations ----------------------------------------------

function pathSep(install) {
  return String(install?.platform ?? "").startsWith("win") ? "\\" : "/";
}

function joinPath(install, base, rel) {
  const sep = pathSep(install);
  const head = String(base ?? "").replace(/[\\/]+$/, "");
  return head + sep + String(rel ?? "").replace(/[\\/]+/g, sep);
}

// A path as markup that wraps at its separators, never inside a folder name
// while a separator is left to break at.
function pathHtml(path) {
  return raw(esc(path).replace(/[\\/]/g, "$&<wbr>"));
}

// The light of a catalog source, the same on every page: a source that
// answered, fresh or from the cache, is green; a cached copy standing in for
// a failed fetch is amber; a source without data is red.
function sourceLight(source) {
  if (source?.ok) return "ok";
  return source?.fromCache ? "upd" : "err";
}

// The native side's refusals in the page's voice: a sentence with a capital
// and a full stop. The error's kind word, which the page shows by other
// means, is dropped; the message itself stays word for word.
const ERROR_LEADS = Object.freeze([
  ["unsupported: ", ""],
  ["io ", "Could not access "],
  ["parse ", "Could not read "],
]);

function errorSentence(message) {
  let text = String(message ?? "").trim();
  if (!text) return "Something went wrong.";
  for (const [lead, said] of ERROR_LEADS) {
    if (text.startsWith(lead) && text.length > lead.length) {
      text = said + text.slice(lead.length);
      break;
    }
  }
  text = text.replace(/:$/, "");
  text = text.charAt(0).toUpperCase() + text.slice(1);
  return /[.!?…]$/.test(text) ? text : `${text}.`;
}

function instLed(install) {
  if (install.missing) return "err";
  if (install.running) return "run";
  if (install.updates > 0) return "upd";
  if (install.reaperVersion) return "ok";
  return "none";
}

function instMeta(install) {
  if (install.missing) return html`<b class="err">Missing</b> · folder not reachable`;
  const reaper = install.reaperVersion
    ? html`REAPER <span class="mono">${install.reaperVersion}</span>`
    : "REAPER not found";
  let state = html` · up to date`;
  if (install.running) state = html` · <b>running</b>`;
  else if (install.updates > 0) state = html` · <b>${plural(install.updates, "update")}</b>`;
  return html`${reaper}${state}`;
}

// ---- labels -------------------------------------------------------------

const KIND = Object.freeze({
  reaper: "Application",
  extension: "Extension",
  effect: "JSFX",
  script: "Script",
  theme: "Theme",
  project_template: "Project template",
  track_template: "Track template",
  data: "Data",
  lang_pack: "Language pack",
  web_interface: "Web interface",
  other: "Other",
});

const STATUS = Object.freeze({
  up_to_date: {
    cls: "ok",
    label: "Up to date",
    tip: "The installed version matches the newest online version.",
    rank: 5,
  },
  update_available: { cls: "upd", label: "Update available", tip: "A newer version is online.", rank: 1 },
  newer_than_online: {
    cls: "newer",
    label: "Newer than online",
    tip: "The installed version is newer than the one in the index (pre-release or manual copy).",
    rank: 4,
  },
  not_installed: { cls: "none", label: "Not installed", tip: "Not present in this installation.", rank: 6 },
  unknown: {
    cls: "unk",
    label: "Installed (version unknown)",
    tip: "Files are present, but no version is recorded. Adopt them as they are or reinstall the latest version.",
    rank: 2,
  },
  foreign: { cls: "foreign", label: "Owned by other package", tip: "The file belongs to another ReaPack package.", rank: 3 },
  unsupported: { cls: "none", label: "Not for this platform", tip: "There is no build for this platform.", rank: 7 },
});
for (const info of Object.values(STATUS)) Object.freeze(info);

const PLATFORM = Object.freeze({
  win64: "Windows x64",
  "win-arm64ec": "Windows ARM64EC",
  darwin64: "macOS Intel",
  "darwin-arm64": "macOS Apple Silicon",
  "linux-x86-64": "Linux x86_64",
  "linux-aarch64": "Linux ARM64",
});

// Own keys only: a kind named "constructor" is not a label.
const lookup = (table, key) => (typeof key === "string" && Object.hasOwn(table, key) ? table[key] : undefined);

function kindLabel(kind) {
  return lookup(KIND, kind) ?? kind;
}

function stInfo(status) {
  return lookup(STATUS, status) ?? { cls: "none", label: String(status ?? ""), tip: "", rank: 9 };
}

function platLabel(platform) {
  if (platform === null || platform === undefined || platform === "") return "—";
  return lookup(PLATFORM, platform) ?? String(platform);
}

const NOT_PRESENT = Object.freeze(["not_installed", "unsupported", "foreign"]);

function isInstalled(row) {
  return Boolean(row) && !NOT_PRESENT.includes(row.status);
}

// ---- icons --------------------------------------------------------------

const ICON_SIZES = Object.freeze({ chev: 12, search: 14, warn: 14, block: 14, info: 14 });

// Drawings on a 16-unit square; a body starting with "<" is element markup,
// anything else one path.
const ICON_BODIES = Object.freeze({
  dash: "M2.5 2.5h4v4h-4zM9.5 2.5h4v4h-4zM2.5 9.5h4v4h-4zM9.5 9.5h4v4h-4z",
  ext: "M2.5 5h3V3.8a1.6 1.6 0 0 1 3.2 0V5h3v3h-1.2a1.6 1.6 0 0 0 0 3.2h1.2v2.3H2.5z",
  lv: "M2.5 3v10h4M8.5 3l2.5 10 2.5-10",
  theme: '<circle cx="8" cy="8" r="5.5"/><path d="M8 2.5v11M8 5.5h4.5M8 8h5.5M8 10.5h4.5"/>',
  star: "M8 2l1.8 3.9 4.2.5-3.1 2.9.8 4.2L8 11.4l-3.7 2.1.8-4.2L2 6.4l4.2-.5z",
  profile: '<circle cx="8" cy="5.5" r="2.5"/><path d="M3 13.5c0-2.8 2.2-4.5 5-4.5s5 1.7 5 4.5z"/>',
  activity: "M1.5 8h3l2-5 3 10 2-5h3",
  archive: "M2 2.5h12v3.5H2zM3 6v7.5h10V6M6.5 8.5h3",
  gear:
    '<circle cx="8" cy="8" r="2.3"/><path d="M8 1.5v2.2M8 12.3v2.2M1.5 8h2.2M12.3 8h2.2M3.4 3.4l1.6 1.6M11 11l1.6 1.6M3.4 12.6L5 11M11 5l1.6-1.6"/>',
  general: '<path d="M2 4.5h3M8 4.5h6M2 11.5h7M12 11.5h2"/><rect x="5" y="3" width="3" height="3"/><rect x="9" y="10" width="3" height="3"/>',
  installs: "M2 2.5h12v4.5H2zM2 9h12v4.5H2zM4.5 4.8h1M4.5 11.3h1",
  sources: "M3 3a10 10 0 0 1 10 10M3 7a6 6 0 0 1 6 6M3.5 12.5h.2",
  network:
    '<rect x="6" y="2" width="4" height="3"/><rect x="2" y="11" width="4" height="3"/><rect x="10" y="11" width="4" height="3"/><path d="M8 5v3M4 11V8h8v3"/>',
  backup: "M2.5 8a5.5 5.5 0 1 0 1.6-3.9M2.5 2.5V5H5M8 5v3l2 1.5",
  about: '<rect x="2" y="2" width="12" height="12"/><path d="M8 7v4.5M8 4.5v.3"/>',
  plus: "M8 2.5v11M2.5 8h11",
  repo: "M3 2.5h9.5v11H3zM5.5 2.5v11M8 5.5h2.5",
  refresh: "M13 8a5 5 0 1 1-1.5-3.6M13 2.5v3h-3",
  undo: "M5.5 3.5l-3 3 3 3M2.5 6.5h7a3.5 3.5 0 0 1 0 7H6",
  close: "M3.5 3.5l9 9M12.5 3.5l-9 9",
  chev: "M4 6l4 4 4-4",
  more: "M3.5 8h.5M7.8 8h.5M12 8h.5",
  search: '<circle cx="7" cy="7" r="4.5"/><path d="M10.5 10.5l3 3"/>',
  folder: "M2 3.5h4.5l1.5 2h6v7.5H2z",
  play: "M4.5 3v10l8-5z",
  pin: "M5.5 2.5h5M6.8 2.5v4L4.5 9.5h7L9.2 6.5v-4M8 9.5v4.5",
  download: "M8 2.5v8M4.5 7l3.5 3.5L11.5 7M2.5 13.5h11",
  setup: "M2.5 13.5l7.5-7.5M10.5 2v2.5M14 5.5h-2.5M12.5 3.5l-1 1",
  repair: "M10.5 2.5a3 3 0 0 0-2.8 4.1L2.5 11.8l1.7 1.7 5.2-5.2a3 3 0 0 0 4.1-2.8l-1.8 1.8-1.9-.3-.3-1.9z",
  warn: "M8 2l6.5 11.5h-13zM8 6.5v3.5M8 11.8v.2",
  block: '<circle cx="8" cy="8" r="6"/><path d="M3.8 12.2l8.4-8.4"/>',
  info: '<circle cx="8" cy="8" r="6"/><path d="M8 7v4.5M8 4.5v.3"/>',
  check: "M3 8.5l3 3 7-7",
  menu: "M2.5 4h11M2.5 8h11M2.5 12h11",
  collapse: '<rect x="2" y="2.5" width="12" height="11"/><path d="M6 2.5v11M10.5 6l-2 2 2 2"/>',
  owner: '<circle cx="6" cy="5.5" r="2.5"/><path d="M1.5 13.5c0-2.5 2-4 4.5-4s4.5 1.5 4.5 4zM11.5 4.5h3v3h-3z"/>',
  external: "M9 2.5h4.5V7M13.5 2.5l-6 6M11.5 9.5v4h-9v-9h4",
  trash: "M2.5 4h11M6 4V2.5h4V4M4 4l.7 9.5h6.6L12 4M6.5 6.5v4.5M9.5 6.5v4.5",
  edit: "M10.5 2.5l3 3-8 8h-3v-3zM9 4l3 3",
  locate: '<circle cx="8" cy="8" r="4"/><path d="M8 1.5v3M8 11.5v3M1.5 8h3M11.5 8h3"/>',
});

function icon(name, body) {
  const size = ICON_SIZES[name] ?? 16;
  const drawing = body.startsWith("<") ? body : `<path d="${body}"/>`;
  return raw(
    `<svg class="ic ic-${name}" width="${size}" height="${size}" viewBox="0 0 16 16" fill="none" ` +
      `stroke="currentColor" stroke-width="1.4" stroke-linecap="square" aria-hidden="true" focusable="false">` +
      `${drawing}</svg>`,
  );
}

const I = Object.freeze(Object.fromEntries(Object.entries(ICON_BODIES).map(([name, body]) => [name, icon(name, body)])));

export {
  esc,
  html,
  raw,
  plural,
  textCmp,
  fmtBytes,
  parseTime,
  fmtTime,
  fmtDate,
  clock,
  ago,
  pathSep,
  joinPath,
  pathHtml,
  sourceLight,
  errorSentence,
  instLed,
  instMeta,
  KIND,
  kindLabel,
  STATUS,
  stInfo,
  PLATFORM,
  platLabel,
  isInstalled,
  I,
};
