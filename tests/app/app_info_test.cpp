#include "app/commands/app_info.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/net/policy.hpp"
#include "tests/support/app_world.hpp"
#include "tests/support/command_checks.hpp"

namespace lvkw_app {
namespace {

using SelfInstallKind = lvkw_core::selfupdate::InstallKind;  // model has an InstallKind too

TEST(AppInfoTest, ExactObjectForTheInjectedKind) {
  // Three of the hosts are build settings, so the expected list is built
  // from the list itself.
  std::string hosts;
  for (std::string_view host : lvkw_core::net::ALLOWED_HOSTS) {
    hosts += (hosts.empty() ? "" : ",") + json::Json(std::string(host)).dump();
  }
  ASSERT_EQ(lvkw_core::net::ALLOWED_HOSTS.size(), 15u);

  struct Row {
    SelfInstallKind kind;
    std::string kind_keys;  // installKind, installKindLabel
    bool portable;
  };
  const std::vector<Row> rows = {
      {SelfInstallKind::LinuxBinary, R"j("installKind":"linuxBinary","installKindLabel":"Portable (single file)")j", true},
      {SelfInstallKind::LinuxDeb, R"j("installKind":"linuxDeb","installKindLabel":"Installed (.deb package)")j", false},
  };
  for (const auto& row : rows) {
    int probes = 0;
    lvkw_test::AppWorld app([&](Services& services) {
      services.current_kind = [&] {
        ++probes;
        return lvkw_core::selfupdate::RunningKind{.kind = row.kind, .target = "/x"};
      };
    });
    const std::string home = app.home().string();
    const std::string folders = R"("cacheDir":")" + home + R"(/.cache/lv-kestrelwarden","dataDir":")" + home +
                                R"(/.local/share/lv-kestrelwarden")";
    EXPECT_EQ(lvkw_test::outcome_text(app.call("app_info")),
              R"(value {"allowedHosts":[)" + hosts + "]," + folders + "," + row.kind_keys +
                  R"(,"platform":"linux-x86-64","portable":)" + (row.portable ? "true" : "false") +
                  R"(,"version":"1.4.4"})");
    EXPECT_EQ(probes, 1);  // one answer, one look at how the program was installed
  }
}

}  // namespace
}  // namespace lvkw_app
