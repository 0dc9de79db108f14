/*
 * Builds the command layer of one test and turns its asynchronous answers into blocking calls.
 * Approved hosts, the process cache and the detection candidates are process-wide, so the
 * constructor sets them before the Commands exists.
 */
#include "tests/support/app_world.hpp"

#include <atomic>
#include <future>
#include <stdexcept>

#include "core/detect/running.hpp"
#include "core/net/policy.hpp"

namespace lvkw_test {

void count_catalog_loads(lvkw_app::Services& services, std::atomic<int>& loads,
                         const std::atomic<bool>* throws) {
  // The capture copies the old loader before the assignment replaces it; otherwise the wrapper
  // would call itself. The count rises before the throw, so failed loads are counted too.
  services.load_catalog = [&loads, throws, load = services.load_catalog](auto&&... args) {
    ++loads;
    if (throws != nullptr && *throws) throw std::runtime_error("loader broke");
    return load(args...);
  };
}

namespace detect = lvkw_core::detect;

AppWorld::AppWorld(const std::function<void(lvkw_app::Services&)>& adjust) {
  lvkw_core::net::set_approved_hosts({});
  detect::process_cache().clear();
  // The shape of the standard list: a folder in the home, a system-wide
  // folder (here inside the temporary folder too) and the launcher folder.
  candidates_ = {
      {home() / "opt" / "REAPER", false},
      {tmp_ / "system" / "opt" / "REAPER", false},
      {home() / ".local" / "bin", true},
  };
  detect::override_standard_candidates(candidates_);

  lvkw_app::Services services;
  auto fetcher = fetcher_;
  services.catalog_fetcher = [fetcher](std::string_view) { return fetcher; };
  services.download_fetcher = [fetcher](std::string_view) { return fetcher; };
  // Runs after the fetchers are set, so a test can replace or wrap them.
  if (adjust) adjust(services);
  commands_ = std::make_unique<lvkw_app::Commands>(shared_, host_, std::move(services));
}

AppWorld::~AppWorld() {
  release();
  commands_.reset();
  // Comes after the Commands is gone, so no handler still running can look into the machine's real
  // folders.
  detect::override_standard_candidates(std::nullopt);
}

void AppWorld::release() {
  fetcher_->open_gates();
  host_.release_all();
}

lvkw_app::Outcome AppWorld::call(std::string_view name, lvkw_core::util::json::Json args) {
  auto answer = commands_->invoke(name, std::move(args));
  // A command that times out is not entered in the host's log.
  if (answer.wait_for(kAnswerTimeout) != std::future_status::ready) {
    ADD_FAILURE() << "no answer to " << name << " within " << kAnswerTimeout.count() << " s";
    return lvkw_app::api_err("no answer");
  }
  lvkw_app::Outcome outcome = answer.get();
  host_.record_answer(name, outcome);
  return outcome;
}

void AppWorld::override_handler(std::string_view name, lvkw_app::Handler handler) {
  // A failed ASSERT leaves only this function; the calling test carries on.
  ASSERT_TRUE(commands_->replace_handler(name, std::move(handler))) << "no command " << name;
}

}  // namespace lvkw_test
