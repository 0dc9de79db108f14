// The component tables: extensions and Lumi Vester's scripts.
import { pageHead } from "./common.js";

const TITLES = Object.freeze({ extensions: "Extensions", lumivester: "Lumi Vester's Scripts" });

function render(main, page) {
  main.innerHTML = String(pageHead(TITLES[page] ?? "Extensions", ""));
}

// A key for the table; true when handled.
function onKey() {
  return false;
}

export { render, onKey };
