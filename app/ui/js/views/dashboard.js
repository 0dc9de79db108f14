// The dashboard of the current installation.
import { pageHead } from "./common.js";

function render(main) {
  main.innerHTML = String(pageHead("Dashboard", "Overview of this installation"));
}

// Drawn after the page: the traces of the hub.
function after() {}

// A run started: its origin lights up.
function onRun() {}

export { render, after, onRun };
