/*
 * Checks how saved approvals, temporary holds and unsaved hosts combine into the process-wide list
 * of allowed hosts. An update changes the settings file and publishes its hosts, while a hold
 * allows a host without writing it. When an update fails, the hosts passed along with it stay
 * allowed as pending ones. Each later publication has to keep all three groups together.
 */
#include "app/repo_settings_lock.hpp"

#include <gtest/gtest.h>

#include "core/net/policy.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_app {
namespace {

namespace fs = std::filesystem;
using lvkw_core::repos::RepoSettings;
namespace net = lvkw_core::net;

// The host is captured by value, so the change can run after this function has returned.
RepoSettingsLock::Change approve(std::string host) {
  return [host](RepoSettings& settings) {
    settings.approved_hosts.push_back(host);
    return lvkw_core::Result<void>{};
  };
}

class RepoSettingsLockTest : public testing::Test {
 protected:
  // The allowed list is shared by the whole process, so it is emptied on both sides of each test.
  void SetUp() override { net::set_approved_hosts({}); }
  void TearDown() override { net::set_approved_hosts({}); }

  fs::path repos_file() const { return store_.dir() / "repos.json"; }

  // Members are built in this order and destroyed in reverse, so the directory exists before the
  // store opens and outlives it.
  lvkw_test::TempDir tmp_;
  lvkw_core::manager::Store store_ = *lvkw_core::manager::Store::open_default();
  RepoSettingsLock lock_;
};

TEST_F(RepoSettingsLockTest, AHeldHostSurvivesAnApprovalAndLeavesWithItsLastHold) {
  // Start-up's list, read leniently before the first change.
  tmp_.write(repos_file(), R"({"approvedHosts": ["saved.example"]})");
  net::set_approved_hosts({"saved.example"});

  // Two holds on one host are counted separately; the host must stay allowed until both have
  // ended.
  auto first = lock_.hold(store_, "fetching.example");
  auto second = lock_.hold(store_, "fetching.example");
  EXPECT_TRUE(net::is_host_allowed("saved.example"));
  EXPECT_TRUE(net::is_host_allowed("fetching.example"));

  // An approval in the meantime publishes the file's list and keeps the
  // held host, which the file does not hold.
  ASSERT_TRUE(lock_.update(store_, approve("other.example")));
  EXPECT_TRUE(net::is_host_allowed("fetching.example"));
  EXPECT_TRUE(net::is_host_allowed("other.example"));
  EXPECT_EQ(store_.repo_settings().approved_hosts, (std::vector<std::string>{"saved.example", "other.example"}));

  first.release();
  EXPECT_TRUE(net::is_host_allowed("fetching.example"));  // one hold is left
  { auto moved = std::move(second); }
  // The moved-to guard ended the second hold when its block closed, and the moved-from one must
  // not end it again.
  EXPECT_FALSE(net::is_host_allowed("fetching.example"));
  EXPECT_TRUE(net::is_host_allowed("saved.example"));
  EXPECT_TRUE(net::is_host_allowed("other.example"));
  EXPECT_TRUE(lock_.pending().empty());
}

TEST_F(RepoSettingsLockTest, AFailedChangeKeepsItsHostsForTheRunAndTheLastKnownFileList) {
  ASSERT_TRUE(lock_.update(store_, approve("saved.example")));
  fs::remove(repos_file());
  // A directory in the file's place makes the update fail with an Io error.
  fs::create_directories(repos_file());

  const std::vector<std::string> keep = {"unsaved.example"};
  const auto failed = lock_.update(store_, approve("unsaved.example"), keep);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), lvkw_core::Error::Kind::Io);
  // The file can no longer supply this host, so it must come from the list remembered from the
  // last good update.
  EXPECT_TRUE(net::is_host_allowed("saved.example"));
  EXPECT_TRUE(net::is_host_allowed("unsaved.example"));
  EXPECT_EQ(lock_.pending(), keep);

  // A change refused by its own function fails the same way.
  fs::remove(repos_file());
  // Here the path is free again and the change itself returns the error, so nothing may be
  // written.
  const auto refused = lock_.update(
      store_, [](RepoSettings&) { return lvkw_core::Result<void>(std::unexpected(lvkw_core::Error::other("no"))); },
      std::vector<std::string>{"refused.example"});
  ASSERT_FALSE(refused);
  EXPECT_FALSE(fs::exists(repos_file()));
  EXPECT_TRUE(net::is_host_allowed("refused.example"));

  // A hold that ends publishes the unsaved hosts too.
  lock_.hold(store_, "brief.example").release();
  for (const char* host : {"saved.example", "unsaved.example", "refused.example"}) {
    EXPECT_TRUE(net::is_host_allowed(host)) << host;
  }
  EXPECT_FALSE(net::is_host_allowed("brief.example"));
}

}  // namespace
}  // namespace lvkw_app
