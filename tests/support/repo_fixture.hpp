// RepoFixture: a command world for the repository commands. The source
// cache holds the catalog world's five fixed sources (and not its user
// repository), so a catalog builds without the network; installations are
// registered with a reapack.ini of their own; repos.json can be read as
// bytes, so a test can show a refusal left it alone.
//
// With `cache_only` set, every catalog load reads the cache alone, so that
// the only call that reaches the fetcher is add_repo's own fetch of an index.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/handler/outcome.hpp"
#include "core/manager/store.hpp"
#include "tests/support/app_world.hpp"

#include <gtest/gtest.h>

namespace lvkw_test {

class RepoFixture : public ::testing::Test {
 protected:
  RepoFixture();

  std::atomic<bool> cache_only{false};
  AppWorld app;

  static lvkw_core::manager::Store store();
  static std::filesystem::path repos_file();
  // The content of repos.json; none when there is no such file.
  static std::optional<std::string> repos_bytes();

  // Registers a portable installation `id` whose resource folder holds a
  // reapack.ini with these "remoteN=" values ("Name|url|1"), or none at all.
  std::filesystem::path register_install(const std::string& id,
                                         std::optional<std::vector<std::string>> remotes = std::nullopt);

  // A ReaPack index naming itself `name` (no name attribute when empty),
  // with one script.
  static std::string index_named(std::string_view name);

  // The answer's JSON; fails the test for anything else.
  static lvkw_core::util::json::Json value(const lvkw_app::Outcome& outcome);
  // The row of that repository id in a RepoView list; fails when absent.
  static lvkw_core::util::json::Json row(const lvkw_core::util::json::Json& rows, std::string_view id);
  // The "name" of every user repository in repos.json, in order.
  static std::vector<std::string> user_names();
};

}  // namespace lvkw_test
