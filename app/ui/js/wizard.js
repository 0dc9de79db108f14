// The setup assistant: a modal layer over the page.
import { html } from "./util.js";
import { act } from "./ui.js";

let layer = null;

function mountWizard(el) {
  layer = el;
}

function wizardOpen() {
  return Boolean(layer && !layer.hidden);
}

function openWizard() {
  if (!layer) return;
  layer.innerHTML = String(html`<div class="wiz-box"><header class="wiz-head"><span class="wiz-title">Setup assistant</span>
<button type="button" class="btn ghost sm" data-act="wiz-close" data-tip="Close (Esc)">Close</button></header></div>`);
  layer.hidden = false;
  document.body.classList.add("wizard-open");
}

function closeWizard() {
  if (!layer) return;
  layer.hidden = true;
  layer.replaceChildren();
  document.body.classList.remove("wizard-open");
}

act("wiz-close", () => closeWizard());

// Every change topic reaches the assistant first.
function onStoreChange() {}

export { mountWizard, openWizard, closeWizard, wizardOpen, onStoreChange };
