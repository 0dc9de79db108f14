/*
 * Walks the running page through its views as a chain of asynchronous steps and asks for a picture
 * of each view once its script has settled the page. run_walk moves the setup into a Walk on the
 * heap, add_steps fills its step list and advance() sets it going; a step hands on by calling its
 * `done`. The order counts: the boot check comes before the routes, the wizard step closes the
 * drawer the step before it opened, and the last step reads what was served and refused over the
 * whole walk. The problem list is never emptied, so one page error also fails the checks of the
 * views after it.
 */
#include "tests/shell/style_walk.hpp"

#include <algorithm>
#include <memory>

#include "tests/shell/probe_steps.hpp"

namespace lvkw_probe {

// Must run before the page's own scripts, or early errors are missed. The error listener captures
// (`true`) because a failed load of an image or script does not bubble up to the window; such an
// event is no ErrorEvent, which tells the two messages apart. defineProperty leaves the property
// read-only, so the page cannot swap the array for another, while pushing to it still works.
const char* const kProblemCollector = R"((() => {
  const problems = [];
  Object.defineProperty(window, "__walkProblems", { value: problems });
  addEventListener("error", (e) => {
    if (e instanceof ErrorEvent) problems.push(`error: ${e.message} (${e.filename}:${e.lineno})`);
    else problems.push(`not loaded: ${e.target?.src || e.target?.href || e.target?.tagName}`);
  }, true);
  addEventListener("unhandledrejection", (e) => problems.push(`unhandled rejection: ${e.reason} ${e.reason?.stack ?? ""}`));
  addEventListener("securitypolicyviolation", (e) => problems.push(`policy: ${e.violatedDirective} ${e.blockedURI}`), true);
})();)";

namespace {

using lvkw_core::util::json::Json;

// The steps and their callbacks hold references to this object, so it has to outlive the last of
// them.
struct Walk : StepRun {
  WalkSetup setup;
};

// The eight pages, the list view of the repositories and the six settings pages.
const std::vector<std::string> kRoutes = {
    "dashboard", "extensions", "lumivester", "repos", "repos/list", "theme", "profiles", "backups", "activity",
    "settings/general", "settings/installations", "settings/sources", "settings/network", "settings/backups",
    "settings/about",
};

// Has to match the `data-id` of a row on the extensions page, where the drawer step looks for it.
constexpr const char* kSwsId = "ext:reaper-oss_SWS.ext";

// Page helpers shared by the walk's scripts: `until` polls each frame for at
// most 10 s; `settled` waits for the page's commands (a round trip behind
// them), the fonts and every running transition, then two frames, so the
// picture shows the drawn page.
constexpr const char* kHelpers = R"(
const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
const until = async (test) => {
  const deadline = performance.now() + 10000;
  while (!test()) { if (performance.now() > deadline) return false; await frame(); }
  return true;
};
const settled = async () => {
  await frame(); await frame();
  await window.__LVKW_BRIDGE__.invoke("app_info");
  await document.fonts.ready;
  await Promise.all(document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
    .map((a) => a.finished.catch(() => null)));
  await frame(); await frame();
};
const goTo = async (route) => {
  if (location.hash !== `#/${route}`) {
    const changed = new Promise((r) => addEventListener("hashchange", () => r(), { once: true }));
    location.hash = `#/${route}`;
    await changed;
  }
  await settled();
};
const escape = () => document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
const problems = () => [...window.__walkProblems];
)";

// Turns the slash of a route into a dash, so that "repos/list" gives "walk-repos-list.png" in the
// one folder instead of naming a subfolder.
std::string shot_name(std::string view) {
  std::replace(view.begin(), view.end(), '/', '-');
  return "walk-" + view + ".png";
}

// A step: the script readies the view and answers {ok, detail}; then the
// picture of it.
Step view_step(Walk& walk, const std::string& view, const std::string& body) {
  // `view` and `body` are captured by value because the step runs after add_steps has returned.
  // `done` is called from the snapshot's callback, so the next step cannot change the page while
  // the picture is being taken; a picture that was not saved is reported and the walk still goes
  // on.
  return [&walk, view, body](Next done) {
    walk.script_check(view, std::string(kHelpers) + body)([&walk, view, done] {
      const auto file = walk.setup.shots / shot_name(view);
      walk.setup.page->snapshot(file, [&walk, view, file, done](bool saved) {
        walk.report("shot " + view, saved, file.string());
        done();
      });
    });
  };
}

void add_steps(Walk& walk) {
  auto& s = walk.steps;
  s.emplace_back("booted", walk.script_check("booted", std::string(kHelpers) + R"(
const booted = await until(() => !document.body.classList.contains("booting"));
await settled();
return { ok: booted && problems().length === 0, detail: { booted, problems: problems() } };)"));

  // Json(route).dump() writes the route as a quoted script literal, so "repos/list" becomes `const
  // route = "repos/list";` in front of the fixed script.
  for (const auto& route : kRoutes) {
    s.emplace_back(route, view_step(walk, route, "const route = " + Json(route).dump() + R"(;
await goTo(route);
const main = document.querySelector("#main");
const drawn = main.childElementCount > 0 && document.title.endsWith("— LV-Kestrelwarden");
return { ok: drawn && problems().length === 0, detail: { drawn, title: document.title, problems: problems() } };)"));
  }

  // When the row or its button is missing, `?.` skips the click and `until` gives up after its 10
  // s, so the step answers `open: false` instead of throwing.
  s.emplace_back("drawer", view_step(walk, "drawer", std::string("const id = ") + Json(kSwsId).dump() + R"(;
await goTo("extensions");
document.querySelector(`#main [data-act="row-do"][data-id="${id}"]`)?.click();
const open = await until(() => document.querySelector("#drawer .dr-step") !== null);
await settled();
return { ok: open && problems().length === 0, detail: { open, problems: problems() } };)"));

  // Has to follow the drawer step: Escape closes the drawer left open there, and the script waits
  // for that before it opens the assistant. With no drawer open the first wait ends at once.
  s.emplace_back("wizard", view_step(walk, "wizard", R"(
escape();
const drawerClosed = await until(() => !document.body.classList.contains("drawer-open"));
document.querySelector('#side [data-act="wiz-open"]')?.click();
const open = await until(() => !document.querySelector("#wizard").hidden);
await settled();
return { ok: drawerClosed && open && problems().length === 0, detail: { drawerClosed, open, problems: problems() } };)"));

  s.emplace_back("served", [&walk](Next done) {
    // Closing the assistant last: nothing the walk opened is left waiting.
    walk.action(std::string(kHelpers) + "escape(); await settled(); return true;", [&walk, done] {
      walk.script_check("problems", "return { ok: window.__walkProblems.length === 0, detail: window.__walkProblems };")(
          [&walk, done] {
            // Read only now, so that it covers the requests of every view. unique() drops
            // neighbours only, hence the sort before it: b, a, b becomes a, b.
            auto served = walk.setup.served();
            std::sort(served.begin(), served.end());
            served.erase(std::unique(served.begin(), served.end()), served.end());
            const bool no_preview = std::none_of(served.begin(), served.end(), [](const std::string& path) {
              return path == "/js/mock.js" || path == "/js/mockdata.js";
            });
            walk.report("no_preview_backend", no_preview, Json(served));
            const auto refused = walk.setup.refused();
            walk.report("nothing_refused", refused.empty(), Json(refused));
            done();
          });
    });
  });
}

}  // namespace

void run_walk(WalkSetup setup) {
  auto* walk = new Walk;  // lives until the process ends
  // The parameter is moved from here, so the fields below are filled from walk->setup and not from
  // `setup`.
  walk->setup = std::move(setup);
  walk->page = walk->setup.page;
  walk->print = walk->setup.print;
  walk->finish = walk->setup.finish;
  add_steps(*walk);
  walk->advance();
}

}  // namespace lvkw_probe
