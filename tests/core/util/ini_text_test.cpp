#include "core/util/ini_text.hpp"

#include <gtest/gtest.h>

#include "core/registry/reapack_ini.hpp"
#include "core/util/utf8.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::util::ini_text {
namespace {

using lvkw_test::TempDir;

TEST(IniTextTest, SplitsLinesAtLfKeepingAStrayCr) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\r\nb\r", {"a\r", "b\r"}},
      {"a\n\nb", {"a", "", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_lines(c.text), c.lines) << c.text;
}

TEST(IniTextTest, ReadsLatin1AndWritesItBackByteForByte) {
  TempDir dir;
  const std::string bytes = "[REAPER]\r\nname=Caf\xE9\r\nctl=\x85\x9F\r\n";
  const auto path = dir.write("reaper.ini", bytes);

  const auto read = read_shared_ini_enc(path);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(read->latin1);
  EXPECT_EQ(ini_get(read->text, "reaper", "name"), "Caf\u00e9");
  EXPECT_EQ(ini_get(read->text, "REAPER", "ctl"), "\u0085\u009f");  // control characters, not Windows-1252
  EXPECT_EQ(encode_ini(read->text, true), bytes);

  std::string edited = ini_set(read->text, "REAPER", "e", "\u00e9");
  edited = ini_set(edited, "REAPER", "euro", "\u20ac");
  EXPECT_EQ(encode_ini(edited, true), bytes + "e=\xE9\r\neuro=\xE2\x82\xAC\r\n");
}

TEST(IniTextTest, ReadsUtf8AsItIsAndKeepsAByteOrderMark) {
  TempDir dir;
  const std::string bytes = "\xEF\xBB\xBF[REAPER]\nk=\xC3\xA9\n";
  const auto read = read_shared_ini_enc(dir.write("reaper.ini", bytes));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, (SharedText{bytes, false}));
  EXPECT_EQ(encode_ini(read->text, false), bytes);
  // The mark makes the first line something other than a header.
  EXPECT_EQ(ini_get(read->text, "REAPER", "k"), std::nullopt);
  EXPECT_EQ(ini_set(read->text, "REAPER", "k", "v"), bytes + "[REAPER]\nk=v\n");

  // Taken as Latin-1 on request, valid UTF-8 and all, and written back unchanged.
  const auto forced = read_shared_ini_enc(dir / "reaper.ini", true);
  ASSERT_TRUE(forced) << forced.error().message();
  EXPECT_EQ(*forced, (SharedText{"\u00ef\u00bb\u00bf[REAPER]\nk=\u00c3\u00a9\n", true}));
  EXPECT_EQ(encode_ini(forced->text, true), bytes);
}

TEST(IniTextTest, MissingFileIsEmptyAndAFolderIsAnIoError) {
  TempDir dir;
  const auto missing = read_shared_ini_enc(dir / "none.ini");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, SharedText{});

  std::filesystem::create_directory(dir / "folder.ini");
  const auto folder = read_shared_ini_enc(dir / "folder.ini");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), Error::Kind::Io);
  EXPECT_EQ(folder.error().text(), (dir / "folder.ini").string());
}

TEST(IniTextTest, GetsValues) {
  struct Case {
    std::string_view text, section, key;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"[a]\nk=v\n", "A", "K", "v"},
      {"[a]\r\nk = v \r\n", "a", "k", " v"},              // space after "=" kept, trailing gone
      {"[a]\nk=\n", "a", "k", ""},                        // found, empty
      {"[a]\nx=1\n[b]\nk=1\n[A]\nk=2\n", "a", "k", "2"},  // second section of the name
      {"[a]\nk=1\nk=2\n", "a", "k", "1"},
      {"[ a ]\nk=1\n", "a", "k", std::nullopt},
      {"[ a ]\nk=1\n", " a ", "k", "1"},
      {"[a]\n;k=1\n", "a", ";k", "1"},  // no comment syntax
      {"k=1\n[a]\n", "a", "k", std::nullopt},
      {"[a]\nk=1\r", "a", "k", "1"},
      {"[a]\nka=1\n", "a", "k", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ini_get(c.text, c.section, c.key), c.value) << c.text;
}

TEST(IniTextTest, SetsAndRemovesValues) {
  struct Case {
    std::string_view text, section, key;
    std::optional<std::string_view> value;
    std::string_view result;
  };
  const Case cases[] = {
      {"[a]\nk=1", "a", "k", "2", "[a]\nk=2\n"},
      {"[a]\r\nx=1\ny=2\r\n", "a", "x", "3", "[a]\r\nx=3\r\ny=2\r\n"},
      {"[s]\nKey = old\n", "s", "key", "new", "[s]\nkey=new\n"},
      {"[a]\nx=1\n\n[b]\ny=2\n", "a", "z", "3", "[a]\nx=1\n\nz=3\n[b]\ny=2\n"},
      {"[a]\nx=1\n", "b", "k", "v", "[a]\nx=1\n[b]\nk=v\n"},
      {"[a]\nx=1", "a", "k", "v", "[a]\nx=1\nk=v\n"},
      {"[a]\nk=1\nk=2\n", "a", "k", std::nullopt, "[a]\nk=2\n"},
      {"[a]\nx=1\n[A]\nk=old\n", "a", "k", "new", "[a]\nx=1\nk=new\n[A]\nk=old\n"},
      {"[ a ]\nk=1\n", "a", "k", "2", "[ a ]\nk=1\n[a]\nk=2\n"},
      {"", "a", "k", std::nullopt, "\n"},
      {"", "a", "k", "v", "[a]\nk=v\n"},
      {"[a]\nx=1", "b", "k", std::nullopt, "[a]\nx=1\n"},
      {"[a]\n  k  =1\r\n", "A", "K", "2", "[a]\r\nK=2\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ini_set(c.text, c.section, c.key, c.value), c.result) << c.text;
}

TEST(IniTextTest, CommandIdsHashTheUpperCasedPath) {
  struct Case {
    std::uint32_t section;
    std::string_view path, id;
  };
  const Case cases[] = {
      {0, "Foo/bar.lua", "RSfedb6752f6e21718df72fb7c4bbaded2a449aeb9"},
      {0, "FOO/BAR.LUA", "RSfedb6752f6e21718df72fb7c4bbaded2a449aeb9"},
      {32060, "Foo/bar.lua", "RS7d3c_fedb6752f6e21718df72fb7c4bbaded2a449aeb9"},
      {32061, "foo/bar.lua", "RS7d3d_fedb6752f6e21718df72fb7c4bbaded2a449aeb9"},
      {0, "Tools/Stra\u00dfe.lua", "RS571f6228f4f1554d3616a97e68ab1153c36b9a72"},  // sharp s becomes SS
      {0, "X/LV_Pulsewright.lua", "RSdfebddc4334c21b3a9ff09ba24dd4ad96f26ec17"},
  };
  for (const Case& c : cases) EXPECT_EQ(kb_command_id(c.section, c.path), c.id) << c.path;
}

TEST(IniTextTest, ReadsActionLineFields) {
  struct Case {
    std::string_view line;
    std::optional<KbFields> fields;
  };
  const Case cases[] = {
      {"SCR 4 0 RS1 \"Custom: a.lua\" \"a.lua\"", KbFields{0, "RS1"}},
      {"SCR 4 0 RS1", KbFields{0, "RS1"}},
      {"  SCR\t4   32060\u00a0RS7d3c_x  ", KbFields{32060, "RS7d3c_x"}},
      {"SCR 4 +7 RS1", KbFields{7, "RS1"}},
      {"SCR 4 4294967295 RS1", KbFields{4294967295u, "RS1"}},
      {"SCR 4 4294967296 RS1", std::nullopt},
      {"SCR 4 -1 RS1", std::nullopt},
      {"SCR 4 + RS1", std::nullopt},
      {"SCR 4 0", std::nullopt},
      {"ACT 4 0 RS1", std::nullopt},
      {"scr 4 0 RS1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(kb_fields(c.line), c.fields) << c.line;
}

TEST(IniTextTest, FindsTheLineOfARemote) {
  const std::string_view text =
      "[general]\n"
      "remote1=Foo|https://g.example/index.xml|1|2\n"
      "[remotes]\n"
      "remote=Foo|a\n"
      "remotex=Foo|b\n"
      "remote0=foo|c\n"
      "remote1= Foo|d\n"
      "  REMOTE02=Foo|https://r.example/index.xml|1|2  \r\n"
      "remote3=Bar\n"
      "remote4=Foo|later\n"
      "[other]\n"
      "remote5=Baz|e\n";
  struct Case {
    std::string_view name;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {"Foo", "REMOTE02=Foo|https://r.example/index.xml|1|2"},
      {"Bar", "remote3=Bar"},
      {"foo", "remote0=foo|c"},
      {" Foo", "remote1= Foo|d"},
      {"Baz", std::nullopt},
      {"Fo", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(reapack_remote_line_in(text, c.name), c.line) << c.name;

  // Blanks inside the brackets still name the remotes section; a later
  // remotes section is not read (the writer edits only the first).
  EXPECT_EQ(reapack_remote_line_in("[ Remotes ]\nremote0=A|u\n", "A"), "remote0=A|u");
  EXPECT_EQ(reapack_remote_line_in("[remotes]\nremote0=A|u\n[x]\n[remotes]\nremote1=B|u\n", "B"), std::nullopt);
}

TEST(IniTextTest, RemoteLineOfAFileIsNoneWhenItCannotBeRead) {
  TempDir dir;
  EXPECT_EQ(reapack_remote_line(dir.path(), "A"), std::nullopt);
  dir.write("reapack.ini", "[remotes]\nremote0=A|\xE9|1|2\n");
  EXPECT_EQ(reapack_remote_line(dir.path(), "A"), std::nullopt);
  dir.write("reapack.ini", "[remotes]\r\nremote0=A|https://a.example/index.xml|1|2\r\n");
  EXPECT_EQ(reapack_remote_line(dir.path(), "A"), "remote0=A|https://a.example/index.xml|1|2");
}

// What undo does with the record of a reapack_remote step: the line equal
// to `written` goes back to `previous`, or away when there was none.
void undo_remote(const std::filesystem::path& resource_dir, std::string_view name,
                 const std::optional<std::string>& previous, std::string_view written) {
  const std::string text = lvkw_test::read_file(resource_dir / "reapack.ini");
  std::vector<std::string_view> lines = split_lines(text);
  for (auto it = lines.begin(); it != lines.end(); ++it) {
    const std::string_view t = utf8::trim(*it);
    const auto eq = t.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view value = t.substr(eq + 1);
    if (value.substr(0, value.find('|')) != name || utf8::trim_end(*it) != utf8::trim_end(written)) continue;
    if (previous) {
      *it = *previous;
    } else {
      lines.erase(it);
    }
    break;
  }
  std::string out;
  for (std::string_view line : lines) (out += line) += line_end_of(text);
  ASSERT_TRUE(registry::write_atomic(resource_dir / "reapack.ini", out));
}

TEST(IniTextTest, RemoteStepsOnABlankedRemotesHeaderCanBeUndone) {
  TempDir dir;
  const std::string original =
      "[general]\r\nversion=4\r\n[ remotes ]\r\nremote0=Foo|https://old.example/index.xml|1|2\r\nsize=1\r\n";
  dir.write("reapack.ini", original);

  // A changed address: the record holds both lines, and undo restores the file.
  auto before = reapack_remote_line(dir.path(), "Foo");
  ASSERT_EQ(before, "remote0=Foo|https://old.example/index.xml|1|2");
  ASSERT_EQ(registry::reapack_ini_ensure_remote(dir.path(), "Foo", "https://new.example/index.xml"), true);
  auto after = reapack_remote_line(dir.path(), "Foo");
  ASSERT_EQ(after, "remote0=Foo|https://new.example/index.xml|1|2");
  undo_remote(dir.path(), "Foo", before, *after);
  EXPECT_EQ(lvkw_test::read_file(dir / "reapack.ini"), original);

  // A new repository: the record names the added line, and undo takes it out.
  before = reapack_remote_line(dir.path(), "Bar");
  ASSERT_EQ(before, std::nullopt);
  ASSERT_EQ(registry::reapack_ini_ensure_remote(dir.path(), "Bar", "https://bar.example/index.xml"), true);
  after = reapack_remote_line(dir.path(), "Bar");
  ASSERT_EQ(after, "remote1=Bar|https://bar.example/index.xml|1|2");
  undo_remote(dir.path(), "Bar", before, *after);
  EXPECT_EQ(reapack_remote_line(dir.path(), "Bar"), std::nullopt);
  EXPECT_EQ(reapack_remote_line(dir.path(), "Foo"), "remote0=Foo|https://old.example/index.xml|1|2");
}

}  // namespace
}  // namespace lvkw_core::util::ini_text
