// Repositories: browsing packages and the list of repositories.
import { pageHead } from "./common.js";

function render(main, sub) {
  main.innerHTML = String(pageHead("Repositories", sub === "list" ? "Your repositories" : "Browse packages"));
}

export { render };
