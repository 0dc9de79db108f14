/*
 * Tests approve_plan_hosts with plans whose one download comes from a host the test chooses.
 * Approving has two effects that are checked apart: the host is saved with the repository
 * settings, and is_host_allowed accepts it in the running process. A good save, a failed save and
 * an unknown plan id follow each other in one app world, so the later checks also see the first
 * approval.
 */
#include "app/commands/approve_plan_hosts.hpp"

#include <gtest/gtest.h>

#include "app/plans/plan_store.hpp"
#include "core/manager/store.hpp"
#include "core/net/policy.hpp"
#include "tests/support/app_world.hpp"
#include "tests/support/components.hpp"

namespace lvkw_app {
namespace {

namespace fs = std::filesystem;
namespace plan = lvkw_core::plan;
using lvkw_core::util::json::Json;
using lvkw_test::AppFixture;

class ApprovePlanHostsTest : public AppFixture {
 protected:
  // Stores a plan downloading from `host` and answers its id.
  std::string planned(const std::string& host) {
    plan::Plan p("standard", "Install a");
    p.steps = {plan::Download{"https://" + host + "/a.zip", std::nullopt, "s1", 10}};
    p.finalize();
    fs::create_directories(app.tmp() / "res");
    // remember answers with the plan's view, and its id is what the command takes.
    return remember(app.shared(), std::move(p), lvkw_test::install_at(app.tmp() / "res"), false)["id"];
  }

  fs::path repos_file() const { return lvkw_core::manager::Store::open_default()->dir() / "repos.json"; }
};

TEST_F(ApprovePlanHostsTest, AnswersTheViewTheStoreErrorOrNotFound) {
  const std::string approved = planned("files.example");
  const Outcome answer = app.call("approve_plan_hosts", {{"planId", approved}});
  ASSERT_TRUE(std::holds_alternative<Json>(answer));
  EXPECT_EQ(std::get<Json>(answer)["id"], approved);
  EXPECT_EQ(std::get<Json>(answer)["blocked"], nullptr);
  EXPECT_EQ(lvkw_core::manager::Store::open_default()->repo_settings().approved_hosts,
            std::vector<std::string>{"files.example"});

  const std::string unsaved = planned("unsaved.example");
  // A directory under the file's name makes the save fail, so the command answers with an "io "
  // error.
  fs::remove(repos_file());
  fs::create_directories(repos_file());
  const Outcome refused = app.call("approve_plan_hosts", {{"planId", unsaved}});
  ASSERT_TRUE(std::holds_alternative<ApiError>(refused));
  EXPECT_EQ(std::get<ApiError>(refused).code, ApiCode::Other);
  EXPECT_TRUE(std::get<ApiError>(refused).message.starts_with("io ")) << std::get<ApiError>(refused).message;
  // The approval holds in this process although it could not be saved, and the host approved
  // earlier is still allowed.
  EXPECT_TRUE(lvkw_core::net::is_host_allowed("unsaved.example"));
  EXPECT_TRUE(lvkw_core::net::is_host_allowed("files.example"));

  EXPECT_EQ(app.call("approve_plan_hosts", {{"planId", "p99"}}),
            Outcome(ApiError{ApiCode::NotFound, "plan not found"}));
}

}  // namespace
}  // namespace lvkw_app
