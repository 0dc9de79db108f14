#include "app/commands/app_info.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/net_policy.hpp"
#include "core/paths.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_app {
namespace {

using lvkw_core::selfupdate::InstallKind;

TEST(AppInfoTest, ExactObjectForTheInjectedKind) {
  lvkw_test::TempDir tmp;
  // Three of the hosts are build settings, so the expected list is built
  // from the list itself.
  std::string hosts;
  for (std::string_view host : lvkw_core::net::ALLOWED_HOSTS) {
    hosts += (hosts.empty() ? "" : ",") + json::Json(std::string(host)).dump();
  }
  ASSERT_EQ(lvkw_core::net::ALLOWED_HOSTS.size(), 15u);
  const std::string home = (tmp / "home").string();

  struct Row {
    InstallKind kind;
    std::string kind_keys;  // installKind, installKindLabel
    bool portable;
  };
  const std::vector<Row> rows = {
      {InstallKind::LinuxBinary, R"j("installKind":"linuxBinary","installKindLabel":"Portable (single file)")j", true},
      {InstallKind::LinuxDeb, R"j("installKind":"linuxDeb","installKindLabel":"Installed (.deb package)")j", false},
  };
  for (const auto& row : rows) {
    int probes = 0;
    Services services;
    services.current_kind = [&] {
      ++probes;
      return lvkw_core::selfupdate::RunningKind{.kind = row.kind, .target = "/x"};
    };
    const auto info = app_info(services);
    ASSERT_TRUE(info);
    const std::string folders = R"("cacheDir":")" + home + R"(/.cache/lv-kestrelwarden","dataDir":")" + home +
                                R"(/.local/share/lv-kestrelwarden")";
    EXPECT_EQ(info->dump(), R"({"allowedHosts":[)" + hosts + "]," + folders + "," + row.kind_keys +
                                R"(,"platform":"linux-x86-64","portable":)" + (row.portable ? "true" : "false") +
                                R"(,"version":"1.4.4"})");
    EXPECT_EQ(probes, 1);
  }
}

}  // namespace
}  // namespace lvkw_app
