#include "core/registry/reapack_ini.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/registry/default_remotes.hpp"
#include "core/util/utf8.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::registry {
namespace {

namespace fs = std::filesystem;
using lvkw_test::read_file;

constexpr std::string_view kUrl = "https://example.com/index.xml";

std::string crlf(std::string_view lf_text) {
  std::string out;
  for (char c : lf_text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(ReapackIniTest, NewFileHasTheDefaults) {
  const std::string head =
      "[general]\nversion=4\n[install]\nautoinstall=0\nprereleases=0\npromptobsolete=1\n"
      "[network]\nproxy=\nverifypeer=1\nstalethreshold=604800\n[browser]\nsynonyms=1\nstate=\n"
      "[about]\nstate=\n[manager]\nstate=\n[remotes]\n";
  // The default rows, the one at `mine` carrying the requested address.
  auto defaults = [](std::size_t mine) {
    std::string rows;
    for (std::size_t i = 0; i < kDefaultRemotes.size(); ++i) {
      const auto& d = kDefaultRemotes[i];
      rows += "remote" + std::to_string(i) + "=" + std::string(d.name) + "|" + std::string(i == mine ? kUrl : d.url) +
              "|1|2\n";
    }
    return rows;
  };
  struct Case {
    std::string name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"ReaTeam JSFX", head + defaults(2) + "size=8\n"},
      {"My Scripts", head + defaults(99) + "remote8=My Scripts|https://example.com/index.xml|1|2\nsize=9\n"},
  };
  for (const Case& c : cases) {
    lvkw_test::TempDir tmp;
    auto r = reapack_ini_ensure_remote(tmp / "res", c.name, kUrl);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_TRUE(*r);
    EXPECT_EQ(read_file(tmp / "res/reapack.ini"), crlf(c.expected)) << c.name;
    EXPECT_FALSE(fs::exists(tmp / "res/reapack.lvkw-tmp"));
  }
}

TEST(ReapackIniTest, EditsOnlyTheRemotesSection) {
  struct Case {
    std::string what;
    std::string before;
    std::string name;
    std::string after;  // empty: left alone, result false
  };
  const std::vector<Case> cases = {
      {"listed as asked", "[remotes]\nremote0=X|https://example.com/index.xml\nsize=1\n", "X", ""},
      {"listed, enabled field other than 0", "[remotes]\nremote0=X|https://example.com/index.xml|00\nsize=1\n", "X",
       ""},
      {"disabled", "[a]\nk=v\n[remotes]\nremote0=X|https://example.com/index.xml|0|7|8\nsize=1\n", "X",
       "[a]\nk=v\n[remotes]\nremote0=X|https://example.com/index.xml|1|7|8\nsize=1\n"},
      {"other address", "[remotes]\nsize=4\nremote3=X|https://old.example/i.xml|1\n", "X",
       "[remotes]\nsize=4\nremote3=X|https://example.com/index.xml|1|2\n"},
      {"appended before the size line",
       "[remotes]\nremote0=A|u|1|2\nremote1=B|u|1|2\nremote2=C|u|1|2\nremote3=D|u|1|2\n"
       "remote4=E|u|1|2\nremote5=F|u|1|2\nremote6=G|u|1|2\nremote7=H|u|1|2\nsize=8\n[after]\nx=1\n",
       "X",
       "[remotes]\nremote0=A|u|1|2\nremote1=B|u|1|2\nremote2=C|u|1|2\nremote3=D|u|1|2\n"
       "remote4=E|u|1|2\nremote5=F|u|1|2\nremote6=G|u|1|2\nremote7=H|u|1|2\n"
       "remote8=X|https://example.com/index.xml|1|2\nsize=9\n[after]\nx=1\n"},
      {"size line above the rows", "[remotes]\nsize=1\nremote0=A|u\n; note\n", "X",
       "[remotes]\nsize=2\nremote0=A|u\nremote1=X|https://example.com/index.xml|1|2\n; note\n"},
      {"no size line: size counts as 0", "[remotes]\nremote0=A|u|1|2\nremote1=B|u|1|2\n[next]\n", "X",
       "[remotes]\nremote0=X|https://example.com/index.xml|1|2\nremote1=B|u|1|2\nsize=1\n[next]\n"},
      {"stale row at index=size", "[remotes]\nremote0=A|u\nremote1=B|u\nremote2=C|u\nsize=3\nremote3=Old|u|0\n",
       "X",
       "[remotes]\nremote0=A|u\nremote1=B|u\nremote2=C|u\nsize=4\n"
       "remote3=X|https://example.com/index.xml|1|2\n"},
      {"same name beyond the size is no remote", "[remotes]\nsize=0\nremote5=X|https://example.com/index.xml\n", "X",
       "[remotes]\nsize=1\nremote5=X|https://example.com/index.xml\nremote0=X|https://example.com/index.xml|1|2\n"},
      {"no rows, no size", "[Remotes]\n[other]\n", "X",
       "[Remotes]\nremote0=X|https://example.com/index.xml|1|2\nsize=1\n[other]\n"},
      {"no section", "[general]\nversion=4\n", "X",
       "[general]\nversion=4\n[remotes]\nremote0=X|https://example.com/index.xml|1|2\nsize=1\n"},
      {"LF without a final line break", "[remotes]\nremote0=A|u\nsize=1", "X",
       "[remotes]\nremote0=A|u\nremote1=X|https://example.com/index.xml|1|2\nsize=2"},
      {"odd keys are no rows", "[remotes]\n  SIZE = +2 \nRemote0=A|u\nremote01=B|u\nremote1=|u\nremote2=C\n", "X",
       "[remotes]\nsize=3\nRemote0=A|u\nremote2=X|https://example.com/index.xml|1|2\n"
       "remote01=B|u\nremote1=|u\nremote2=C\n"},
      {"bad size value counts as 0", "[remotes]\nsize=1x\n", "X",
       "[remotes]\nremote0=X|https://example.com/index.xml|1|2\nsize=1\n"},
  };
  for (const Case& c : cases) {
    lvkw_test::TempDir tmp;
    const fs::path ini = tmp.write("reapack.ini", c.before);
    auto r = reapack_ini_ensure_remote(tmp.path(), c.name, kUrl);
    ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error().message();
    EXPECT_EQ(*r, !c.after.empty()) << c.what;
    EXPECT_EQ(read_file(ini), c.after.empty() ? c.before : c.after) << c.what;
  }
}

TEST(ReapackIniTest, KeepsOrSpreadsCrLf) {
  struct Case {
    std::string before;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"", "[remotes]\r\nremote0=X|https://example.com/index.xml|1|2\r\nsize=1\r\n"},
      {"[remotes]\nremote0=A|u\r\nsize=1\n",
       "[remotes]\r\nremote0=A|u\r\nremote1=X|https://example.com/index.xml|1|2\r\nsize=2\r\n"},
      {"[remotes]\r\nsize=0", "[remotes]\r\nremote0=X|https://example.com/index.xml|1|2\r\nsize=1"},
  };
  for (const Case& c : cases) {
    lvkw_test::TempDir tmp;
    const fs::path ini = tmp.write("reapack.ini", c.before);
    ASSERT_TRUE(reapack_ini_ensure_remote(tmp.path(), "X", kUrl).value_or(false));
    EXPECT_EQ(read_file(ini), c.after);
  }
}

TEST(ReapackIniTest, UnchangedFileIsNotRewritten) {
  lvkw_test::TempDir tmp;
  const fs::path ini = tmp.write("reapack.ini", "[remotes]\r\nremote0=X|https://example.com/index.xml|1|2\r\nsize=1\r\n");
  struct stat before {};
  ASSERT_EQ(::stat(ini.c_str(), &before), 0);
  const fs::file_time_type old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(ini, old);
  auto r = reapack_ini_ensure_remote(tmp.path(), "X", kUrl);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(*r);
  EXPECT_EQ(fs::last_write_time(ini), old);
  struct stat after {};
  ASSERT_EQ(::stat(ini.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST(ReapackIniTest, RefusesNonUtf8AndLeavesItAlone) {
  lvkw_test::TempDir tmp;
  const std::string text = "[remotes]\nremote0=Caf\xe9|https://example.com/index.xml\nsize=1\n";
  const fs::path ini = tmp.write("reapack.ini", text);
  auto r = reapack_ini_ensure_remote(tmp.path(), "X", kUrl);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "registry: reapack.ini is not valid UTF-8");
  EXPECT_EQ(read_file(ini), text);
}

TEST(ReapackIniTest, LeftoverTemporaryDoesNotBlockTheWrite) {
  lvkw_test::TempDir tmp;
  // A failed write: a folder stands where the file goes, so the rename fails.
  fs::create_directories(tmp / "reapack.ini");
  auto failed = reapack_ini_ensure_remote(tmp.path(), "X", kUrl);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), Error::Kind::Io);
  EXPECT_FALSE(fs::exists(tmp / "reapack.lvkw-tmp"));
  fs::remove(tmp / "reapack.ini");

  // Leftovers of a crash: a stale file, or a link that must not be followed.
  const fs::path elsewhere = tmp.write("elsewhere.txt", "keep me");
  for (bool as_link : {false, true}) {
    fs::remove(tmp / "reapack.ini");
    if (as_link) {
      fs::create_symlink(elsewhere, tmp / "reapack.lvkw-tmp");
    } else {
      tmp.write("reapack.lvkw-tmp", "half a file");
    }
    auto r = reapack_ini_ensure_remote(tmp.path(), "X", kUrl);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_TRUE(read_file(tmp / "reapack.ini").starts_with("[general]\r\n"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "reapack.lvkw-tmp")));
    EXPECT_EQ(read_file(elsewhere), "keep me");
  }
}

// The file may hold proxy credentials: a rewrite keeps its permission bits.
TEST(ReapackIniTest, RewriteKeepsThePermissionBits) {
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0604}}) {
    lvkw_test::TempDir tmp;
    const fs::path ini =
        tmp.write("reapack.ini", "[network]\nproxy=http://user:secret@proxy.example:3128\n[remotes]\nsize=0\n");
    ASSERT_EQ(::chmod(ini.c_str(), mode), 0);
    auto r = reapack_ini_ensure_remote(tmp.path(), "X", kUrl);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_TRUE(*r);
    EXPECT_TRUE(read_file(ini).ends_with("remote0=X|https://example.com/index.xml|1|2\nsize=1\n"));
    struct stat st {};
    ASSERT_EQ(::stat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
  }
}

// A linked reapack.ini is refused, whatever the link points at; the link
// and its target stay exactly as they were.
TEST(ReapackIniTest, RefusesALinkedFile) {
  const std::string listed = "[remotes]\nremote0=Y|https://example.com/y.xml|1|2\nsize=1\n";
  struct Case {
    std::string what;
    std::string target;  // under the temporary folder
    std::optional<std::string> content;  // none: nothing there; "/": a folder
  };
  const std::vector<Case> cases = {
      {"a file elsewhere", "shared/reapack.ini", listed},
      {"nothing", "missing.ini", std::nullopt},
      {"a folder", "folder", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lvkw_test::TempDir tmp;
    const fs::path target = tmp / c.target;
    if (c.content == "/") {
      fs::create_directories(target);
    } else if (c.content) {
      tmp.write(c.target, *c.content);
    }
    fs::create_directories(tmp / "res");
    fs::create_symlink(target, tmp / "res/reapack.ini");

    auto r = reapack_ini_ensure_remote(tmp / "res", "X", kUrl);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), Error::Kind::Io);
    EXPECT_EQ(r.error().os_error(), std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(r.error().text(), (tmp / "res/reapack.ini").native());

    EXPECT_TRUE(fs::is_symlink(tmp / "res/reapack.ini"));
    EXPECT_EQ(fs::read_symlink(tmp / "res/reapack.ini"), target);
    if (c.content == "/") {
      EXPECT_TRUE(fs::is_empty(target));
    } else if (c.content) {
      EXPECT_EQ(read_file(target), *c.content);
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "res/reapack.lvkw-tmp")));
  }
}

TEST(ReapackIniTest, ValidatesNames) {
  struct Case {
    std::string name;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"ReaTeam Scripts", true}, {"COM10", true},   {"CON", true},       {"Café ü", true},
      {"a.b", true},             {"x=y[z]", true},  {"", false},         {"COM1", false},
      {"lpt9", false},           {"Clock$", false}, {".hidden", false},  {"trailing.", false},
      {" lead", false},          {"trail ", false}, {"a/b", false},      {"a|b", false},
      {"a\"b", false},           {"a*b", false},    {"a:b", false},      {"a<b", false},
      {"a>b", false},            {"a?b", false},    {"a\\b", false},     {"a\nb", false},
      {"a\x7f", false},          {"a\xc2\x85", false}, {"bad\xff", false},
  };
  for (const Case& c : cases) {
    const auto r = validate_remote_name(c.name);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!r && util::utf8::is_valid(c.name)) {
      EXPECT_EQ(r.error().message(), "registry: invalid repository name '" + c.name + "'");
    }
  }
}

TEST(ReapackIniTest, ValidatesUrls) {
  struct Case {
    std::string url;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"https://example.com/a_b-c.d~e/index.xml?x=1&y=[2]#top", true},
      {"https://user@host:8080/!$'()*+,;=", true},
      {"https://example.com/a%2fb", true},
      {"", false},
      {"https://example.com/a b", false},
      {"https://example.com/a|b", false},
      {"https://example.com/caf\xc3\xa9", false},
      {"https://example.com/a%2F", false},
      {"https://example.com/a%2", false},
      {"https://example.com/a%zz", false},
      {"https://example.com/\"x\"", false},
      {"https://example.com/<x>", false},
      {"https://example.com/a\\b", false},
      {"https://example.com/^`{}", false},
      {"https://example.com/\r\nsize=0", false},
  };
  for (const Case& c : cases) {
    const auto r = validate_remote_url(c.url);
    EXPECT_EQ(r.has_value(), c.ok) << c.url;
    if (!r) {
      EXPECT_EQ(r.error().message(), "registry: invalid url");
    }
  }
}

TEST(ReapackIniTest, BadInputTouchesNothing) {
  lvkw_test::TempDir tmp;
  // The name is checked first.
  auto r = reapack_ini_ensure_remote(tmp.path(), "a/b", "bad url");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "registry: invalid repository name 'a/b'");
  r = reapack_ini_ensure_remote(tmp.path(), "X", "https://example.com/\nsize=0");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "registry: invalid url");
  EXPECT_FALSE(fs::exists(tmp / "reapack.ini"));
}

TEST(ReapackIniTest, RemotesTheEditLooksAt) {
  struct Case {
    std::string text;
    std::vector<IniRemote> expected;
  };
  const std::vector<Case> cases = {
      {"[remotes]\r\nRemote1=B|http://b.example/i.xml\r\nremote0=A|https://a.example/i.xml|0\r\n"
       "remote2=Stale|https://s.example/i.xml\r\nremote01=Zero|https://z.example/i.xml\r\nsize=2\r\n",
       {{"B", "http://b.example/i.xml"}, {"A", "https://a.example/i.xml"}}},
      {"[remotes]\nremote0=|https://a.example/i.xml\nremote1=NoBar\nremote2= C |u|1|2\nsize=+3\n"
       "[REMOTES]\nremote0=Later|https://l.example/i.xml\nsize=1\n",
       {{" C ", "u"}}},
      {"[remotes]\nremote0=A|https://a.example/i.xml\n", {}},
      {"remote0=A|https://a.example/i.xml\nsize=1\n", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ini_remotes(c.text), c.expected) << c.text;
}

TEST(ReapackIniTest, SplitsLines) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", {""}},
      {"a", {"a"}},
      {"a\n", {"a", ""}},
      {"a\r\r\nb\rc\r", {"a", "b\rc"}},
      {"\n\n", {"", "", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_lines(c.text), c.lines) << c.text;
}

}  // namespace
}  // namespace lvkw_core::registry
