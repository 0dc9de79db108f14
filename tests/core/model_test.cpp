#include "core/model.hpp"

#include <gtest/gtest.h>

namespace lvkw_core::model {
namespace {

using util::json::compact;

Release release(const char* v, bool pre, const char* marker) {
  Release r;
  r.version = version::Version::parse(v);
  r.pre = pre;
  r.changelog = marker;
  return r;
}

TEST(ModelTest, LatestRelease) {
  Component c;
  EXPECT_EQ(c.latest(true), nullptr);

  c.releases = {release("2.0beta", true, "a"), release("1.5rc", true, "b")};
  EXPECT_EQ(c.latest(false), nullptr);
  ASSERT_NE(c.latest(true), nullptr);
  EXPECT_EQ(*c.latest(true)->changelog, "a");

  c.releases = {release("1.0", false, "first"), release("0.9", false, "x"), release("1.0.0", false, "second"),
                release("1.1beta", true, "pre")};
  EXPECT_EQ(*c.latest(false)->changelog, "second");
  EXPECT_EQ(*c.latest(true)->changelog, "pre");
  EXPECT_EQ(c.latest(false), &c.releases[2]);  // a reference into the component
}

TEST(ModelTest, EnumerationTexts) {
  EXPECT_EQ(to_text(Platform::LinuxX86_64), "linux-x86-64");
  EXPECT_EQ(to_text(Platform::WinArm64ec), "win-arm64ec");
  EXPECT_EQ(to_text(ComponentKind::ProjectTemplate), "project_template");
  EXPECT_EQ(to_text(ComponentKind::Other), "other");
  EXPECT_EQ(to_text(Status::NewerThanOnline), "newer_than_online");
  EXPECT_EQ(to_text(Status::Unsupported), "unsupported");
  EXPECT_EQ(to_text(InstallKind::Portable), "portable");
}

TEST(ModelTest, EmptyRowWritesEveryKeyInOrder) {
  ComponentRow row;
  row.id = "x";
  row.name = "X";
  EXPECT_EQ(compact(to_json(row)),
            R"({"id":"x","name":"X","kind":"other","category":null,"group":null,"groupTitle":null,)"
            R"("description":null,"installed":null,"online":null,"status":"not_installed","pinned":false,)"
            R"("essential":false,"lumivester":false,"owner":null,"changelog":null,"time":null,"targets":[],)"
            R"("sourceHost":null,"homepage":null,"requires":[],"missingFiles":false,"thirdParty":false})");
}

TEST(ModelTest, OverviewAndViews) {
  Overview o;
  o.install.id = "standard";
  o.install.label = "REAPER";
  o.install.resource_dir = "/home/u/.config/REAPER";
  o.reaper.id = "reaper";
  o.reaper.kind = ComponentKind::Reaper;
  o.health = 100;
  const std::string text = compact(to_json(o));
  EXPECT_NE(text.find(R"("install":{"id":"standard","label":"REAPER","kind":"standard","platform":"linux-x86-64",)"
                      R"("programDir":null,"resourceDir":"/home/u/.config/REAPER","missing":false,"running":false,)"
                      R"("reaperVersion":null,"updates":0})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("components":[],"counts":{"upToDate":0,"updates":0,"notInstalled":0,"unknown":0,"total":0},)"
                      R"("health":100,"sources":[]})"),
            std::string::npos);

  SourceInfo s{"reapack", "ReaPack", "https://x/", std::nullopt, false, "network: down", true};
  EXPECT_EQ(compact(to_json(s)),
            R"({"id":"reapack","name":"ReaPack","url":"https://x/","fetchedAt":null,"ok":false,)"
            R"("error":"network: down","fromCache":true})");
}

}  // namespace
}  // namespace lvkw_core::model
