// The settings pages.
import { pageHead } from "./common.js";

const SETTINGS_PAGES = Object.freeze([
  { id: "general", label: "General", icon: "general", sub: "Update channel, start behaviour, tooltips and motion" },
  { id: "installations", label: "Installations", icon: "installs", sub: "All REAPER installations known to the manager" },
  { id: "sources", label: "Sources", icon: "sources", sub: "Official sources, their state and the host allow-list" },
  { id: "network", label: "Network", icon: "network", sub: "Offline mode and proxy" },
  { id: "backups", label: "Backups & Undo", icon: "backup", sub: "How long backups are kept, and where journals live" },
  { id: "about", label: "About", icon: "about", sub: "Version, licenses and data folders" },
]);

function settingsPage(sub) {
  return SETTINGS_PAGES.find((page) => page.id === sub) ?? SETTINGS_PAGES[0];
}

function render(main, sub) {
  const page = settingsPage(sub);
  main.innerHTML = String(pageHead(page.label, page.sub, "", { kicker: "Settings" }));
}

// The self-update check; quiet at start.
async function checkAppUpdate() {}

export { SETTINGS_PAGES, settingsPage, render, checkAppUpdate };
