#include "core/selfupdate/manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lvkw_core::selfupdate {
namespace {

TEST(ManifestTest, Reads) {
  const auto m = read_manifest(R"({"version":"1.5.0","extra":[1,{}],"files":[
      {"name":"lv-kestrelwarden-linux","label":"Linux","bytes":18446744073709551615,"sha256":"AB","url":"u","x":null},
      {"url":"v","sha256":"","bytes":0,"name":"b"}]})"
                               " \t\r\n");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->version, "1.5.0");
  ASSERT_EQ(m->files.size(), 2u);
  EXPECT_EQ(m->files[0], (ManifestFile{"lv-kestrelwarden-linux", "Linux", 18446744073709551615ull, "AB", "u"}));
  EXPECT_EQ(m->files[1], (ManifestFile{"b", "", 0, "", "v"}));
}

TEST(ManifestTest, Refusals) {
  const std::string file = R"({"name":"a","bytes":1,"sha256":"s","url":"u"})";
  struct Row {
    std::string text;
    std::string message;  // the start of the message after "parse builds.json: "
  };
  const std::vector<Row> rows = {
      {R"({"files":[]})", "missing field `version`"},
      {R"({"version":"1"})", "missing field `files`"},
      {R"({"version":"1","files":[],"version":"2"})", "duplicate field `version`"},
      {R"({"version":"1","files":[{"name":"a","name":"b","bytes":1,"sha256":"s","url":"u"}]})",
       "duplicate field `name`"},
      {R"({"version":"1","files":[{"bytes":1,"sha256":"s","url":"u"}]})", "missing field `name`"},
      {R"({"version":"1","files":[{"name":"a","label":null,"bytes":1,"sha256":"s","url":"u"}]})",
       "invalid type: null"},
      {R"({"version":"1","files":[{"name":"a","bytes":-1,"sha256":"s","url":"u"}]})", "invalid value: integer `-1`"},
      {R"({"version":"1","files":[{"name":"a","bytes":1.5,"sha256":"s","url":"u"}]})", "invalid type"},
      {R"({"version":"1","files":[{"name":"a","bytes":1e3,"sha256":"s","url":"u"}]})", "invalid type"},
      {R"({"version":"1","files":[{"name":"a","bytes":"1","sha256":"s","url":"u"}]})", "invalid type"},
      {R"({"version":null,"files":[]})", "invalid type: null"},
      {R"({"version":1,"files":[]})", "invalid type"},
      {R"({"version":"1","files":{}})", "invalid type"},
      {R"({"version":"1","files":[5]})", "invalid type: integer `5`, expected struct ManifestFile"},
      {R"([])", "invalid type: sequence, expected struct Manifest"},
      {R"({"version":"1","files":[]} x)", ""},
      {R"({"version":"1","files":[]})" "\f", ""},
      {"", ""},
  };
  for (const Row& r : rows) {
    const auto m = read_manifest(r.text);
    ASSERT_FALSE(m) << r.text;
    EXPECT_EQ(m.error().kind(), Error::Kind::Parse) << r.text;
    EXPECT_EQ(m.error().parse_what(), "builds.json");
    EXPECT_TRUE(m.error().message().starts_with("parse builds.json: " + r.message)) << m.error().message();
  }
}

TEST(SafeNameTest, Names) {
  struct Row {
    std::string name;
    bool safe;
  };
  const std::vector<Row> rows = {
      {"lv-kestrelwarden-linux_1.5.0.AppImage", true},
      {std::string(120, 'a'), true},
      {std::string(121, 'a'), false},
      {"", false},
      {".hidden", false},
      {"a.", true},
      {"..", false},
      {"a b", false},
      {"a/b", false},
      {"a\\b", false},
      {"\xC3\xA9t\xC3\xA9", false},
      {"a:b", false},
      {std::string("a\0b", 3), false},
  };
  for (const Row& r : rows) EXPECT_EQ(safe_name(r.name), r.safe) << r.name;
}

TEST(UpdateInfoTest, CompactJson) {
  UpdateInfo info{.current = "1.4.4",
                  .latest = "V1.5.0",
                  .available = true,
                  .kind = InstallKind::LinuxAppImage,
                  .kind_label = "Portable (AppImage)",
                  .portable = true,
                  .strategy = Strategy::ReplaceFile,
                  .file = ManifestFile{"x.AppImage", "", 12345678901ull, "ab", "https://h/kestrelwarden/x"},
                  .pending = false};
  EXPECT_EQ(util::json::compact(to_json(info)),
            R"j({"current":"1.4.4","latest":"V1.5.0","available":true,"kind":"linuxAppImage",)j"
            R"j("kindLabel":"Portable (AppImage)","portable":true,"strategy":"replaceFile",)j"
            R"j("file":{"name":"x.AppImage","label":"","bytes":12345678901,"sha256":"ab",)j"
            R"j("url":"https://h/kestrelwarden/x"},"pending":false})j");
  info.file.reset();
  info.available = false;
  info.kind = InstallKind::LinuxDeb;
  info.kind_label = "Installed (.deb package)";
  info.portable = false;
  info.strategy = Strategy::OpenFile;
  info.pending = true;
  EXPECT_EQ(util::json::compact(to_json(info)),
            R"j({"current":"1.4.4","latest":"V1.5.0","available":false,"kind":"linuxDeb",)j"
            R"j("kindLabel":"Installed (.deb package)","portable":false,"strategy":"openFile","file":null,)j"
            R"j("pending":true})j");
}

}  // namespace
}  // namespace lvkw_core::selfupdate
