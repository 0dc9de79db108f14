// Backups of the current installation.
import { pageHead } from "./common.js";

function render(main) {
  main.innerHTML = String(pageHead("Backups", "Back up and restore this REAPER installation"));
}

// Subscribes to the backup progress; called once at start.
async function initBackups() {}

export { render, initBackups };
