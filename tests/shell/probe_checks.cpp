/*
 * Builds an ordered list of named checks that exercise a live page and the window around it, then
 * starts the first. Many entries are page scripts whose {ok, detail} answer gives the result; the
 * others chain scripts, shell calls and polling by hand and have to call `done` so that the list
 * goes on. The callbacks share one heap-allocated Run, which holds the settings and the overall
 * verdict. Order matters: the size check expects the window untouched, and the check that resizes
 * it comes last.
 */
#include "tests/shell/probe_checks.hpp"

#include <chrono>
#include <memory>
#include <thread>

#include <glib.h>

#include "tests/shell/probe_steps.hpp"
#include "tests/shell/root_shot.hpp"

namespace lvkw_probe {

namespace {

using lvkw_core::util::json::Json;

// The step runner with the probe's own settings beside it.
struct Run : StepRun {
  // The checks read the host, the opener log and the flags from here; run_checks copies the
  // members that the base needs into the base.
  ProbeSetup setup;
  // Set by the first answer to app_info, so that first_reply_ms is printed at most once.
  bool first_reply_seen = false;
};

// The script ends only after a call has gone to the shell and come back, so it serves as a round
// trip between two steps. Through `action` its outcome is ignored, even a failure.
constexpr const char* kBarrier = "await window.__LVKW_BRIDGE__.invoke('app_info'); return true;";

// Waits for a securitypolicyviolation after `act`, at most 2 s.
constexpr const char* kViolationWait = R"(
const violation = (act) => new Promise((resolve) => {
  const timer = setTimeout(() => resolve(null), 2000);
  document.addEventListener("securitypolicyviolation", (e) => { clearTimeout(timer); resolve(e.violatedDirective); }, { once: true });
  act();
});
)";

// The steps keep a reference to `run`, so it must outlive the last callback. Its setup has to be
// filled in before this call, because expect_storage and claim_check are read while the list is
// built.
void add_checks(Run& run) {
  auto& s = run.steps;
  s.emplace_back("origin", run.script_check("origin", R"(
return { ok: location.origin === "lvkw://app" && location.href === "lvkw://app/index.html", detail: location.href };)"));

  // Each attempt to tamper has its own try, as writing to a frozen object throws in strict mode
  // and does nothing otherwise. The verdict comes from the state afterwards: a replaced or deleted
  // bridge fails the === test, and the planted `() => 1` would show up by its length of 0.
  s.emplace_back("bridge_frozen", run.script_check("bridge_frozen", R"(
const bridge = window.__LVKW_BRIDGE__;
const d = Object.getOwnPropertyDescriptor(window, "__LVKW_BRIDGE__");
try { window.__LVKW_BRIDGE__ = { invoke() {} }; } catch {}
try { Object.defineProperty(window, "__LVKW_BRIDGE__", { value: {} }); } catch {}
try { delete window.__LVKW_BRIDGE__; } catch {}
try { bridge.invoke = () => 1; } catch {}
const ok = typeof bridge === "object" && Object.isFrozen(bridge) && !d.writable && !d.configurable &&
  window.__LVKW_BRIDGE__ === bridge && typeof bridge.invoke === "function" && bridge.invoke.length >= 1;
return { ok, detail: { frozen: Object.isFrozen(bridge), writable: d.writable, configurable: d.configurable } };)"));

  // The name is also a key: on_answer in run_checks waits for it to time the first reply. The
  // expected version is fixed here, so it has to change together with the one the shell reports.
  s.emplace_back("app_info", run.script_check("app_info", R"(
const info = await window.__LVKW_BRIDGE__.invoke("app_info");
return { ok: info.version === "1.4.4", detail: info.version };)"));

  // Only the capital A differs from a real command, so this shows that names are matched by case.
  // The strict comparison also requires the rejection to be a plain string and not an Error
  // object.
  s.emplace_back("unknown_command", run.script_check("unknown_command", R"(
try { await window.__LVKW_BRIDGE__.invoke("App_info"); return { ok: false, detail: "answered" }; }
catch (e) { return { ok: e === "unknown command: App_info", detail: String(e) }; })"));

  // The shell reads each message whole: a name is never cut at U+0000 or at a
  // lone surrogate, and a message it cannot read is refused. The raw posts
  // are what a page could send past the bridge.
  s.emplace_back("messages_read_whole", run.script_check("messages_read_whole", R"(
const post = (text) => window.webkit.messageHandlers.lvkw.postMessage(text).then(JSON.parse);
const refusal = async (call) => { try { await call(); return "answered"; } catch (e) { return e; } };
const got = {
  nul: await refusal(() => window.__LVKW_BRIDGE__.invoke("app_info\u0000x")),
  surrogate: await refusal(() => window.__LVKW_BRIDGE__.invoke("cancel_apply\uD800xyz")),
  rawSurrogate: await post('["cancel_apply",{}]\uD800'),
  rawNul: await post('["app_info",{}]\u0000'),
  bad: await post('["app_info",{bad'),
};
const unreadable = (e) => typeof e === "string" && e.startsWith("unreadable bridge message: ");
const refused = (envelope) => envelope.ok === false && unreadable(envelope.text);
return { ok: got.nul === "unknown command: app_info\u0000x" && unreadable(got.surrogate) &&
  refused(got.rawSurrogate) && refused(got.rawNul) && refused(got.bad), detail: got };)"));

  // The list is compared straight after `listen` resolves, so both early events must have been
  // kept and delivered by then, once each and in the order they were sent.
  s.emplace_back("early_events", run.script_check("early_events", std::string(R"(
const got = [];
await window.__LVKW_BRIDGE__.listen(")") + std::string(kEarlyEvent) + R"(", (p) => got.push(p));
return { ok: JSON.stringify(got) === '[{"n":1},{"n":2}]', detail: got };)"));

  // An event from a pool thread after load, with text that breaks naive quoting.
  s.emplace_back("payload_intact", [&run](Next done) {
    // The promise is stored on window so that the later script can wait for it. The await here is
    // on a promise that is already resolved; waiting for the payload itself would never end, since
    // it is emitted only after this script has answered.
    run.action(R"(
window.__probePayload = new Promise((resolve) =>
  window.__LVKW_BRIDGE__.listen("probe_text", resolve));
await window.__probePayload.constructor.resolve();
return true;)",
               [&run, done] {
                 // The join blocks the main thread until emit returns, so emit must not wait for
                 // the main loop to do anything.
                 std::thread([host = run.setup.host] {
                   host->emit("probe_text", Json{{"text", "h\u00e9llo \u2713 </script> \u2028 end"}});
                 }).join();
                 run.script_check("payload_intact", R"(
const p = await Promise.race([window.__probePayload, new Promise((r) => setTimeout(() => r(null), 2000))]);
return { ok: p !== null && p.text === "h\u00e9llo \u2713 </script> \u2028 end", detail: p };)")(done);
               });
  });

  // ["event","reply"] passes with last = 1, and so does ["event","event","reply"]. ["reply"] alone
  // fails because last is 0, ["reply","event"] because the reply is not at the end, and a rejected
  // call because it adds an "error" entry instead.
  s.emplace_back("event_before_reply", run.script_check("event_before_reply", R"(
const order = [];
await window.__LVKW_BRIDGE__.listen("sources_updated", () => order.push("event"));
try { await window.__LVKW_BRIDGE__.invoke("refresh_sources", { force: true }); order.push("reply"); }
catch (e) { order.push("error " + JSON.stringify(e)); }
// The page may run a refresh of its own meanwhile, whose event comes too.
const last = order.length - 1;
return { ok: last >= 1 && order[last] === "reply" && order.slice(0, last).every((e) => e === "event"), detail: order };)"));

  // An inline script runs during append, so `ran` would already be set when the wait ends. The
  // violation is required as well: it shows that the policy stopped the script and not some other
  // cause.
  s.emplace_back("inline_script_refused", run.script_check("inline_script_refused", std::string(kViolationWait) + R"(
let ran = false;
window.__probeInline = () => { ran = true; };
const directive = await violation(() => {
  const script = document.createElement("script");
  script.textContent = 'window.__probeInline()';
  document.body.append(script);
});
return { ok: !ran && directive !== null, detail: directive };)"));

  // `attempt` is assigned while `violation` is being called, because a promise runs its function
  // at once, so it is set by the time it is awaited. A rejected fetch alone could also mean a
  // machine without a network; the connect-src directive shows that the policy refused it.
  s.emplace_back("network_refused", run.script_check("network_refused", std::string(kViolationWait) + R"(
let attempt;
const directive = await violation(() => { attempt = fetch("https://example.org/").then(() => false, () => true); });
const refused = await attempt;
return { ok: refused && directive !== null && directive.startsWith("connect-src"), detail: { refused, directive } };)"));

  // Has to run before minimum_size, which changes the window and does not restore it.
  s.emplace_back("window_size", run.script_check("window_size", R"(
return { ok: innerWidth === 1280 && innerHeight === 820, detail: [innerWidth, innerHeight] };)"));

  // Each way off the page, one script each (a script from the shell counts
  // as a user gesture), with a round trip to the shell between them so the
  // navigation decisions come in order.
  s.emplace_back("navigation_locked", [&run](Next done) {
    // The marker set by the first script lives on window and would be lost if a later one loaded a
    // new document. The last script only places its link; the click on it comes from the shell. Of
    // all these, just the _blank link and the Ctrl-click are expected to reach the opener.
    const std::vector<std::string> actions = {
        "window.__probeMarker = 42; location.href = 'https://example.org/'; return 1;",
        "location.href = 'http://example.org/'; return 1;",
        "location.href = 'file:///etc/hostname'; return 1;",
        "window.open('https://example.org/popup'); return 1;",
        // The interface handles link clicks itself; these links keep their
        // clicks from it, so that what is checked is the window's own rule.
        "const a = document.createElement('a'); a.href = 'mailto:someone@example.org'; a.textContent = 'm';"
        " window.addEventListener('click', (e) => { if (e.target === a) e.stopImmediatePropagation(); }, true);"
        " document.body.append(a); a.click(); return 1;",
        "const a = document.createElement('a'); a.href = 'https://example.org/blank'; a.target = '_blank';"
        " window.addEventListener('click', (e) => { if (e.target === a) e.stopImmediatePropagation(); }, true);"
        " a.textContent = 'b'; document.body.append(a); a.click(); return 1;",
        // Placed where the Ctrl-click below lands, above every layer of the page.
        "const a = document.createElement('a'); a.href = 'http://example.org/ctrl'; a.textContent = 'ctrl';"
        " a.style.cssText = 'position:fixed;left:0;top:0;width:200px;height:40px;display:block;z-index:2147483647';"
        " window.addEventListener('click', (e) => { if (e.target === a) e.stopImmediatePropagation(); }, true);"
        " document.body.append(a); return 1;",
    };
    // The function holds a shared pointer to itself, which keeps it alive while a script is
    // pending and this step has already returned.
    auto chain = std::make_shared<std::function<void(std::size_t)>>();
    *chain = [&run, actions, chain, done](std::size_t i) {
      if (i == actions.size()) {
        // Counts only the "url " entries. An opener call of another kind does not end the wait,
        // but it does break the exact comparison below.
        auto urls = [&run] {
          std::size_t n = 0;
          for (const auto& call : run.setup.opener_calls()) n += call.starts_with("url ");
          return n;
        };
        // Running out of time is no failure in itself; the comparison decides that. The barrier
        // afterwards gives a surplus call one more round trip in which to appear.
        poll_until([urls] { return urls() >= 2; }, std::chrono::seconds(3), [&run, done] {
          run.action(kBarrier, [&run, done] {
            const auto calls = run.setup.opener_calls();
            const std::vector<std::string> expected = {"url https://example.org/blank", "url http://example.org/ctrl"};
            // script_check only builds a step, so it is called here with its own continuation. The
            // step thus prints three results, navigation_locked, opener_calls and view_address,
            // before it calls `done`.
            run.script_check("navigation_locked", "return { ok: window.__probeMarker === 42 && location.href === "
                                                  "'lvkw://app/index.html', detail: location.href };")([&run, calls,
                                                                                                       expected, done] {
              // The vectors must match in order and length, so a repeated address or an opened
              // mailto: link fails too.
              const bool opener_ok = calls == expected;
              run.report("opener_calls", opener_ok, Json(calls));
              run.report("view_address", run.setup.page->address() == "lvkw://app/index.html",
                         run.setup.page->address());
              done();
            });
          });
        });
        return;
      }
      run.action(actions[i], [&run, chain, i, last = i + 1 == actions.size()] {
        // The point (20, 20) lies inside the 200 by 40 link that the last script pinned to the top
        // left corner, so the click must wait for that script's answer.
        if (last) run.setup.page->click(20, 20, true);
        run.action(kBarrier, [chain, i] { (*chain)(i + 1); });
      });
    };
    (*chain)(0);
  });

  // The expectation is written into the script as a literal. A run without it passes whatever it
  // finds and leaves "kept" behind; a later run with expect_storage then demands that value.
  s.emplace_back("storage", run.script_check("storage", std::string("const expect = ") +
                                                            (run.setup.expect_storage ? "true" : "false") + R"(;
const before = localStorage.getItem("probe-storage");
localStorage.setItem("probe-storage", "kept");
return { ok: expect ? before === "kept" : true, detail: before };)"));

  if (run.setup.claim_check)
    s.emplace_back("claim_free", run.script_check("claim_free", R"(
const r = await window.__LVKW_BRIDGE__.invoke("list_installs");
return { ok: r.claimed === true && r.plans === 0, detail: r };)"));

  // The screen as a user sees it; painting follows the load, so the shot is
  // taken again until it shows the page, for at most 5 s.
  s.emplace_back("snapshot", [&run](Next done) {
    // With no installation the set-up assistant opens over a dimmed page:
    // Escape closes it, so the shot shows the page itself.
    run.setup.page->run_script("document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));"
                               " return [screenX, screenY, outerWidth, outerHeight];",
                               [&run, done](std::expected<std::string, std::string> result) {
      // Stays empty if the script fails or answers anything but four values. root_shot then counts
      // no pixels and gives a share of 0, so the check fails once the 5 s are over.
      Rect area;
      if (result) {
        auto rect = lvkw_core::util::json::parse(*result);
        if (rect && rect->is_array() && rect->size() == 4)
          area = {(*rect)[0].get<int>(), (*rect)[1].get<int>(), (*rect)[2].get<int>(), (*rect)[3].get<int>()};
      }
      const std::string path = run.setup.snapshot.empty() ? "probe-shot.png" : run.setup.snapshot;
      // Shared because the polling outlives this callback: each try overwrites the numbers and the
      // final callback reads the last ones.
      auto stats = std::make_shared<ShotStats>();
      // At least 30 % of the window must have exactly the page's background colour. A screen
      // filled with that one colour would reach a share of 1.0 but still fails through all_equal.
      auto good = [stats] { return stats->saved && stats->share_of_colour >= 0.30 && !stats->all_equal; };
      // Each try also writes the picture again, so the file shows the last try, be it good or
      // timed out.
      poll_until([=] { *stats = root_shot(path, area, 0x0E1012); return good(); }, std::chrono::seconds(5),
                 [&run, stats, good, path, done] {
        run.report("snapshot", good(),
                   Json{{"file", path}, {"share_0E1012", stats->share_of_colour}, {"all_equal", stats->all_equal},
                        {"error", stats->error}});
        done();
      });
    });
  });

  s.emplace_back("minimum_size", [&run](Next done) {
    // Asks for less than the window may shrink to; it has to settle at 900 by 600.
    run.setup.page->resize(500, 400);
    // The new size reaches the page some time after the request, so the script looks again at each
    // frame for up to 2 s and then reports the size it last saw.
    run.script_check("minimum_size", R"(
const deadline = performance.now() + 2000;
while (!(innerWidth === 900 && innerHeight === 600) && performance.now() < deadline)
  await new Promise((r) => requestAnimationFrame(r));
return { ok: innerWidth === 900 && innerHeight === 600, detail: [innerWidth, innerHeight] };)")(done);
  });
}

}  // namespace

// Returns once the first step has been started; the rest runs from main loop callbacks, which is
// why `run` cannot live on the stack.
void run_checks(ProbeSetup setup) {
  auto* run = new Run;  // lives until the process ends
  run->setup = std::move(setup);
  run->page = run->setup.page;
  run->only = run->setup.only;
  run->print = run->setup.print;
  run->finish = run->setup.finish;
  // Called for failed answers too, so the time is that of the first answer to app_info, whatever
  // it says.
  run->on_answer = [run](const std::string& name) {
    if (run->first_reply_seen || name != "app_info") return;
    run->first_reply_seen = true;
    run->setup.print(Json{{"first_reply_ms", run->setup.since_start_ms()}});
  };
  add_checks(*run);
  run->advance();
}

}  // namespace lvkw_probe
