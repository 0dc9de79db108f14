// Feedback every page uses: delegated actions, tooltips, toasts, the context
// menu and the motion setting. Controls name their handler in data-act,
// data-change or data-input; three document listeners dispatch by name.
import { S, addLog } from "./store.js";
import { errorSentence } from "./util.js";

const TIP_DELAY_MS = 380;
const TOAST_FADE_MS = 220;

const clickHandlers = new Map();
const changeHandlers = new Map();
const inputHandlers = new Map();

// One handler per name: a second registration of a name means two modules
// claim it, so it throws instead of silently replacing the first.
function register(handlers, kind, name, fn) {
  if (handlers.has(name)) throw new Error(`${kind} "${name}" is already registered`);
  handlers.set(name, fn);
}

function act(name, fn) {
  register(clickHandlers, "action", name, fn);
}

function onChangeOf(name, fn) {
  register(changeHandlers, "change handler", name, fn);
}

function onInputOf(name, fn) {
  register(inputHandlers, "input handler", name, fn);
}

function isDisabled(el) {
  return el.disabled === true || el.getAttribute("aria-disabled") === "true";
}

function onClick(event) {
  // Any click hides the tooltip, whether or not it runs an action.
  hideTip();
  const el = event.target instanceof Element ? event.target.closest("[data-act]") : null;
  if (!el || isDisabled(el)) return;
  // A link with an action never navigates, registered or not.
  if (el.tagName === "A") event.preventDefault();
  const name = el.dataset.act;
  const fn = clickHandlers.get(name);
  if (!fn) {
    console.warn("no action", name);
    return;
  }
  fn(el, event);
}

function dispatchTo(handlers, attribute) {
  return (event) => {
    const el = event.target instanceof Element ? event.target.closest(`[${attribute}]`) : null;
    if (!el) return;
    handlers.get(el.getAttribute(attribute))?.(el, event);
  };
}

// ---- placement ----------------------------------------------------------

// Under the element and centred; above it when it would reach the bottom.
function placeTip(anchor, tipW, tipH, winW, winH) {
  let top = anchor.bottom + 7;
  if (top + tipH > winH - 6) top = anchor.top - 7 - tipH;
  const centred = anchor.left + anchor.width / 2 - tipW / 2;
  const left = Math.max(6, Math.min(centred, winW - tipW - 6));
  return { left: Math.round(left), top: Math.round(Math.max(6, top)) };
}

// Right edges aligned, below the anchor; above it near the bottom.
function placeMenu(anchor, menuW, menuH, winW, winH) {
  let top = anchor.bottom + 4;
  if (top + menuH > winH - 8) top = anchor.top - 4 - menuH;
  return { left: Math.round(Math.max(8, anchor.right - menuW)), top: Math.round(Math.max(8, top)) };
}

// The address "#/page/sub": a known page, else the dashboard; "setup" is
// not a page but the wizard over whatever is shown.
function readRoute(hash, pages) {
  let path = String(hash ?? "");
  if (path.startsWith("#")) path = path.slice(1);
  if (path.startsWith("/")) path = path.slice(1);
  const [page, sub] = path.split("/");
  if (page === "setup") return { setup: true };
  if (!pages.includes(page)) return { page: "dashboard", sub: null };
  return { page, sub: sub ? sub : null };
}

// The page object that draws a route, from a table of page id to page; a
// page the table does not hold draws the dashboard.
function pageFor(routes, route) {
  return Object.hasOwn(routes, route?.page) ? routes[route.page] : routes.dashboard;
}

// ---- tooltips -----------------------------------------------------------

let tipEl = null;
let tipTimer = null;
let tipFor = null;

function tooltipsOn() {
  return S.settings?.tooltips !== false;
}

function hideTip() {
  clearTimeout(tipTimer);
  tipTimer = null;
  tipFor = null;
  if (tipEl) tipEl.hidden = true;
}

function showTip(el) {
  if (!tipEl || !el.isConnected || !tooltipsOn()) return;
  const text = el.getAttribute("data-tip");
  if (!text) return;
  tipEl.textContent = text;
  tipEl.hidden = false;
  const box = tipEl.getBoundingClientRect();
  const at = placeTip(el.getBoundingClientRect(), box.width, box.height, window.innerWidth, window.innerHeight);
  tipEl.style.left = `${at.left}px`;
  tipEl.style.top = `${at.top}px`;
}

function scheduleTip(el) {
  hideTip();
  if (!tooltipsOn()) return;
  tipFor = el;
  tipTimer = setTimeout(() => {
    tipTimer = null;
    if (tipFor === el) showTip(el);
  }, TIP_DELAY_MS);
}

function tipTarget(event) {
  return event.target instanceof Element ? event.target.closest("[data-tip]") : null;
}

function onPointerOver(event) {
  const el = tipTarget(event);
  if (el === tipFor) return;
  if (el) scheduleTip(el);
  else hideTip();
}

function onFocusIn(event) {
  const el = tipTarget(event);
  if (el && el.matches(":focus-visible")) scheduleTip(el);
}

// ---- toasts -------------------------------------------------------------

let toastsEl = null;

function toast(msg, kind = "ok", ms = 3600) {
  if (!toastsEl) return;
  const item = document.createElement("div");
  item.className = `toast ${kind}`;
  item.setAttribute("role", "status");
  const dot = document.createElement("span");
  dot.className = "toast-dot";
  const text = document.createElement("span");
  text.className = "toast-msg";
  text.textContent = String(msg);
  item.append(dot, text);
  toastsEl.append(item);
  setTimeout(() => {
    item.classList.add("out");
    setTimeout(() => item.remove(), TOAST_FADE_MS);
  }, ms);
}

// The toast says it as a sentence of the page; the log keeps the native
// side's own words.
function errToast(e) {
  const message = e && typeof e === "object" && "message" in e ? String(e.message) : String(e);
  addLog("err", message);
  toast(errorSentence(message), "err", 6000);
}

// ---- context menu -------------------------------------------------------

let menuEl = null;
let menuAnchor = null;

function menuOpen() {
  return Boolean(menuEl && !menuEl.hidden);
}

function closeMenu() {
  if (!menuOpen()) return;
  // Keyboard users go back to where they opened it from.
  const hadFocus = menuEl.contains(document.activeElement);
  menuEl.hidden = true;
  menuEl.replaceChildren();
  const anchor = menuAnchor;
  menuAnchor = null;
  if (hadFocus && anchor?.isConnected) anchor.focus({ preventScroll: true });
}

function menuButton(item) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = `menu-item${item.danger ? " danger" : ""}`;
  button.setAttribute("role", "menuitem");
  button.disabled = Boolean(item.disabled);
  // Icons are the interface's own constant drawings.
  if (item.icon) button.insertAdjacentHTML("beforeend", String(item.icon));
  const label = document.createElement("span");
  label.className = "menu-label";
  label.textContent = String(item.label ?? "");
  button.append(label);
  if (item.hint) {
    const hint = document.createElement("span");
    hint.className = "menu-hint";
    hint.textContent = String(item.hint);
    button.append(hint);
  }
  if (item.tip) button.setAttribute("data-tip", String(item.tip));
  button.addEventListener("click", (event) => {
    event.stopPropagation();
    if (button.disabled) return;
    closeMenu();
    item.run?.();
  });
  return button;
}

function openMenu(anchor, items) {
  if (!menuEl) return;
  hideTip();
  menuEl.replaceChildren(
    ...items.map((item) => {
      if (item === "-") {
        const line = document.createElement("div");
        line.className = "menu-sep";
        line.setAttribute("role", "separator");
        return line;
      }
      return menuButton(item);
    }),
  );
  menuAnchor = anchor;
  menuEl.hidden = false;
  const box = menuEl.getBoundingClientRect();
  const at = placeMenu(anchor.getBoundingClientRect(), box.width, box.height, window.innerWidth, window.innerHeight);
  menuEl.style.left = `${at.left}px`;
  menuEl.style.top = `${at.top}px`;
  enabledItems()[0]?.focus();
}

function enabledItems() {
  return [...menuEl.querySelectorAll(".menu-item:not(:disabled)")];
}

function onMenuKey(event) {
  if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
  const items = enabledItems();
  if (items.length === 0) return;
  event.preventDefault();
  const at = items.indexOf(document.activeElement);
  const step = event.key === "ArrowDown" ? 1 : -1;
  const next = at < 0 ? (step > 0 ? 0 : items.length - 1) : (at + step + items.length) % items.length;
  items[next].focus();
}

// ---- motion -------------------------------------------------------------

const REDUCE_QUERY = "(prefers-reduced-motion: reduce)";

function motionOK() {
  const wanted = S.settings?.reducedMotion;
  if (wanted === "full") return true;
  if (wanted === "reduced") return false;
  return !globalThis.matchMedia?.(REDUCE_QUERY).matches;
}

function applyMotion() {
  document.body.classList.toggle("no-motion", !motionOK());
}

// ---- start --------------------------------------------------------------

function initUi() {
  tipEl = document.createElement("div");
  tipEl.className = "tip";
  tipEl.setAttribute("role", "tooltip");
  tipEl.hidden = true;
  menuEl = document.createElement("div");
  menuEl.className = "menu";
  menuEl.setAttribute("role", "menu");
  menuEl.hidden = true;
  menuEl.addEventListener("keydown", onMenuKey);
  document.body.append(menuEl, tipEl);
  toastsEl = document.getElementById("toasts");

  document.addEventListener("click", onClick);
  document.addEventListener("change", dispatchTo(changeHandlers, "data-change"));
  document.addEventListener("input", dispatchTo(inputHandlers, "data-input"));
  document.addEventListener("pointerover", onPointerOver);
  // Leaving the window: the pointer goes out to nothing.
  document.addEventListener("pointerout", (event) => {
    if (!event.relatedTarget) hideTip();
  });
  document.addEventListener("focusin", onFocusIn);
  document.addEventListener("focusout", hideTip);
  document.addEventListener("scroll", hideTip, true);
  document.addEventListener(
    "pointerdown",
    (event) => {
      hideTip();
      if (menuOpen() && !(event.target instanceof Node && menuEl.contains(event.target))) closeMenu();
    },
    true,
  );
  globalThis.matchMedia?.(REDUCE_QUERY).addEventListener?.("change", applyMotion);
}

export {
  act,
  onChangeOf,
  onInputOf,
  toast,
  errToast,
  openMenu,
  closeMenu,
  menuOpen,
  hideTip,
  motionOK,
  applyMotion,
  initUi,
  placeTip,
  placeMenu,
  readRoute,
  pageFor,
};
