// The two fragments every page draws: its head and its search field.
import { html, I } from "../util.js";

// Title, subtitle and kicker are text unless the caller passes markup made
// by `html` or `raw`; `tools` is markup (a search box, filters, buttons).
function pageHead(title, sub, tools, { kicker } = {}) {
  return html`<header class="page-head">
  <div class="ph-text">${kicker ? html`<div class="ph-kicker">${kicker}</div>` : ""}
    <h1 class="ph-title">${title}</h1>${sub ? html`<div class="ph-sub">${sub}</div>` : ""}
  </div>${tools ? html`<div class="ph-tools">${tools}</div>` : ""}
</header>`;
}

// The "/" hint shows while the field is empty (app.css), also as the user
// types or clears it without the page being drawn again.
function searchBox(id, value, placeholder) {
  return html`<label class="search" data-tip="Filter this list (shortcut /)">${I.search}<input id="${id}" type="search" value="${value ?? ""}" placeholder="${placeholder || " "}" data-input="tbl-search" autocomplete="off" autocorrect="off" autocapitalize="off" spellcheck="false"><kbd class="search-key">/</kbd></label>`;
}

export { pageHead, searchBox };
