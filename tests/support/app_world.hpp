// AppWorld: one command layer for one test, over a fresh temporary home.
//
//   TEST_F(AppFixture, Something) {
//     app.fetcher().serve("https://github.com/i.xml", body);
//     auto answer = app.call("list_installs");
//     EXPECT_TRUE(app.host().wait_for("sources_updated", 1, 5s));
//   }
//
// It owns a TempDir (HOME and the XDG folders inside it), a FakeFetcher
// behind both of Services' fetcher factories, a RecordingHost, the Shared
// state and the Commands over them. Its construction is the before-each of
// every command test: the approved-host list emptied, the cancel flag
// cleared, the process-list cache emptied and detection's candidate folders
// pointed into the temporary home (so no REAPER of the machine is found).
//
// Its destruction, also after a failed assertion, opens every gate the
// fetcher was given and releases the host's holds and kept dialogs before
// it destroys the Commands, whose destructor waits for running handlers.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "app/dispatcher.hpp"
#include "core/detect/detect.hpp"
#include "tests/support/fake_fetcher.hpp"
#include "tests/support/recording_host.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace lvkw_test {

// How long call() waits for an answer before it fails the test.
inline constexpr std::chrono::seconds kAnswerTimeout{30};

// Wraps the services' catalog loader so that it counts its calls in `loads`
// and, while `throws` (when given) is true, fails as a broken loader would.
// Both counters must outlive the services.
void count_catalog_loads(lvkw_app::Services& services, std::atomic<int>& loads,
                         const std::atomic<bool>* throws = nullptr);

class AppWorld {
 public:
  // `adjust` may change the services before the Commands is built.
  explicit AppWorld(const std::function<void(lvkw_app::Services&)>& adjust = {});
  ~AppWorld();
  AppWorld(const AppWorld&) = delete;
  AppWorld& operator=(const AppWorld&) = delete;

  const TempDir& tmp() const { return tmp_; }
  std::filesystem::path home() const { return tmp_ / "home"; }
  FakeFetcher& fetcher() { return *fetcher_; }
  RecordingHost& host() { return host_; }
  lvkw_app::Shared& shared() { return shared_; }
  lvkw_app::Commands& commands() { return *commands_; }
  // The folders detection looks at while this world lives.
  const std::vector<lvkw_core::detect::Candidate>& candidates() const { return candidates_; }

  // Runs the command and waits for its answer, which also goes to the host's
  // log. No answer within kAnswerTimeout fails the test and gives `other`
  // "no answer".
  lvkw_app::Outcome call(std::string_view name, lvkw_core::util::json::Json args = lvkw_core::util::json::Json::object());

  // Runs `handler` for the command instead of its own.
  void override_handler(std::string_view name, lvkw_app::Handler handler);

  // Opens the fetcher's gates and releases the host's holds.
  void release();

 private:
  TempDir tmp_;
  std::vector<lvkw_core::detect::Candidate> candidates_;
  std::shared_ptr<FakeFetcher> fetcher_ = std::make_shared<FakeFetcher>();
  RecordingHost host_;
  lvkw_app::Shared shared_;
  std::unique_ptr<lvkw_app::Commands> commands_;
};

class AppFixture : public ::testing::Test {
 protected:
  AppWorld app;
};

}  // namespace lvkw_test
