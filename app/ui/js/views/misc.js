// Theme and templates, profiles, activity.
import { pageHead } from "./common.js";

function renderTheme(main) {
  main.innerHTML = String(pageHead("Theme & Templates", "Color theme, project and track templates"));
}

function renderProfiles(main) {
  main.innerHTML = String(pageHead("Profiles", "Named selections that turn into a plan"));
}

function renderActivity(main) {
  main.innerHTML = String(pageHead("Activity", "Journal of all changes, with Undo"));
}

export { renderTheme, renderProfiles, renderActivity };
