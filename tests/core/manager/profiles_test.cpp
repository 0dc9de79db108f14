/*
 * Exercises the profile, note and pin records that a Store keeps as JSON files in its data folder.
 * A test either plants a file by hand and reads it through the store, or makes changes through the
 * store and compares the bytes on disk. The two can be mixed on one store object because a file
 * rewritten between two calls is seen by the next call. Refused changes are checked by their exact
 * message and by the file staying absent or unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/manager/store.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::manager {
namespace {

namespace fs = std::filesystem;
using lvkw_test::read_file;

// Keeps the list order, so comparing the result checks the order of the profiles as well as their
// presence.
std::vector<std::string> ids(const std::vector<Profile>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.id);
  return out;
}

// GoogleTest builds a new fixture for each test, so no test sees another's records. tmp_ must stay
// declared before store_, whose initializer uses it.
class StoreRecordsTest : public testing::Test {
 protected:
  fs::path file(std::string_view name) const { return tmp_ / "data" / name; }
  lvkw_test::TempDir tmp_;
  Store store_{tmp_ / "data"};
};

// ---- profiles ----

TEST_F(StoreRecordsTest, BuiltInProfilesComeFirstAndStoredCopiesOfThemAreHidden) {
  // No profiles.json exists yet, so this list comes from the built-in profiles alone.
  const auto builtins = store_.profiles();
  ASSERT_EQ(ids(builtins), (std::vector<std::string>{"essentials", "minimal"}));
  EXPECT_EQ(builtins[0].name, "Producer Essentials");
  EXPECT_EQ(builtins[0].components.back(), "lv:*");
  EXPECT_TRUE(builtins[0].theme);
  EXPECT_EQ(builtins[1].components, (std::vector<std::string>{"reaper", "ext:reapack"}));

  // The id decides what is hidden: the stored "essentials" says it is not built in, yet it must
  // not replace the real one. The unknown key "extra" does no harm to "x".
  tmp_.write("data/profiles.json", R"([
    {"id": "essentials", "name": "Mine", "builtin": false, "components": [], "theme": false},
    {"id": "x", "name": "X", "builtin": true, "components": ["a"], "theme": false, "extra": 1}
  ])");
  const auto list = store_.profiles();
  EXPECT_EQ(ids(list), (std::vector<std::string>{"essentials", "minimal", "x"}));
  EXPECT_EQ(list[0].name, "Producer Essentials");
  EXPECT_TRUE(list[2].builtin);  // kept as stored

  // One bad profile hides all stored ones.
  tmp_.write("data/profiles.json", R"([
    {"id": "x", "name": "X", "builtin": false, "components": [], "theme": false},
    {"id": "y", "name": "Y", "builtin": false, "components": []}
  ])");
  // "y" lacks "theme", so the whole file is refused and the valid "x" goes with it. The built-in
  // profiles remain, as they do not come from the file.
  EXPECT_EQ(ids(store_.profiles()), (std::vector<std::string>{"essentials", "minimal"}));
}

TEST_F(StoreRecordsTest, SaveProfileReplacesInPlaceAndWritesTheLayout) {
  ASSERT_TRUE(store_.save_profile({.id = "a", .name = "A", .builtin = false, .components = {"reaper"}, .theme = true}));
  ASSERT_TRUE(store_.save_profile({.id = "b", .name = "B", .builtin = false, .components = {}, .theme = false}));
  // Saving "a" again keeps its place before "b" and replaces the entry whole: the earlier
  // component and theme do not survive.
  ASSERT_TRUE(store_.save_profile({.id = "a", .name = "A2", .builtin = false, .components = {}, .theme = false}));
  EXPECT_EQ(read_file(file("profiles.json")), R"([
  {
    "id": "a",
    "name": "A2",
    "builtin": false,
    "components": [],
    "theme": false
  },
  {
    "id": "b",
    "name": "B",
    "builtin": false,
    "components": [],
    "theme": false
  }
])");
}

TEST_F(StoreRecordsTest, BuiltInProfilesCannotBeChanged) {
  struct Case {
    Profile profile;
    std::string message;
  };
  // Two separate grounds for refusal: "x" is no built-in id but carries the flag, while the other
  // two have the flag off and use a built-in id.
  const std::vector<Case> cases = {
      {{.id = "x", .name = "X", .builtin = true, .components = {}, .theme = false}, "unsupported: profile is built in: x"},
      {{.id = "minimal", .name = "M", .builtin = false, .components = {}, .theme = false}, "unsupported: profile is built in: minimal"},
      {{.id = "essentials", .name = "E", .builtin = false, .components = {}, .theme = false}, "unsupported: profile is built in: essentials"},
  };
  for (const auto& c : cases) {
    const auto r = store_.save_profile(c.profile);
    ASSERT_FALSE(r) << c.profile.id;
    EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_EQ(store_.delete_profile("essentials").error().message(), "unsupported: profile is built in: essentials");
  EXPECT_FALSE(fs::exists(file("profiles.json")));
}

TEST_F(StoreRecordsTest, DeleteProfile) {
  tmp_.write("data/profiles.json", R"([
    {"id": "old", "name": "Old", "builtin": true, "components": [], "theme": false},
    {"id": "a", "name": "A", "builtin": false, "components": [], "theme": false},
    {"id": "b", "name": "B", "builtin": false, "components": [], "theme": false}
  ])");
  const std::string before = read_file(file("profiles.json"));
  EXPECT_EQ(store_.delete_profile("nope").error().message(), "not found: profile nope");
  // "old" is protected by its stored flag alone, although its id is not one of the built-in ones.
  EXPECT_EQ(store_.delete_profile("old").error().message(), "unsupported: profile is built in: old");
  EXPECT_EQ(read_file(file("profiles.json")), before);
  ASSERT_TRUE(store_.delete_profile("a"));
  EXPECT_EQ(ids(store_.profiles()), (std::vector<std::string>{"essentials", "minimal", "old", "b"}));
}

TEST_F(StoreRecordsTest, NewProfilesWithoutIdGetDistinctIds) {
  ASSERT_TRUE(store_.save_profile({.id = "", .name = "One", .builtin = false, .components = {}, .theme = false}));
  ASSERT_TRUE(store_.save_profile({.id = "", .name = "Two", .builtin = false, .components = {}, .theme = false}));
  const auto list = store_.profiles();
  // Two built-in profiles plus the two saved here.
  ASSERT_EQ(list.size(), 4u);
  for (const auto& p : {list[2], list[3]}) {
    // 17 characters are the 5 of "user-" plus 12 lowercase hex digits. The search below starts at
    // index 5 because the prefix itself holds letters that are not hex.
    ASSERT_EQ(p.id.size(), 17u) << p.id;
    EXPECT_TRUE(p.id.starts_with("user-"));
    EXPECT_EQ(p.id.find_first_not_of("0123456789abcdef", 5), std::string::npos) << p.id;
  }
  EXPECT_NE(list[2].id, list[3].id);
  EXPECT_EQ(list[2].name, "One");
  EXPECT_EQ(list[3].name, "Two");
}

// ---- notes ----

TEST_F(StoreRecordsTest, NoteRefusalsComeInOrderAndWriteNothing) {
  const std::string long_text(3000, 'x');
  struct Case {
    std::string key, note;
    std::uint8_t rating;
    std::string message;
  };
  // The checks run key, rating, length. The second row breaks all three rules and gets the key
  // message; the fourth breaks the last two and gets the rating message. A key of blanks counts as
  // empty, and 401 and 2001 are each one past the limit.
  const std::vector<Case> cases = {
      {"   ", "", 1, "unsupported: the note belongs to an unknown entry"},
      {"", long_text, 6, "unsupported: the note belongs to an unknown entry"},
      {std::string(401, 'k'), "", 1, "unsupported: the note belongs to an unknown entry"},
      {"pkg:a", long_text, 6, "unsupported: the rating is 1 to 5 stars"},
      {"pkg:a", std::string(2001, 'x'), 1, "unsupported: the note is too long (at most 2000 characters)"},
  };
  for (const auto& c : cases) {
    const auto r = store_.set_note(c.key, c.note, c.rating);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_FALSE(fs::exists(file("notes.json")));
}

TEST_F(StoreRecordsTest, NoteLengthsAreCountedInCharacters) {
  std::string cjk;
  for (int i = 0; i < 2000; ++i) cjk += "\xE6\xBC\xA2";  // one character, three bytes
  std::string key;
  for (int i = 0; i < 400; ++i) key += "\xC3\xA9";
  // The key is 800 bytes but 400 characters, the note 6000 bytes but 2000 characters. Trimming has
  // to come before counting: with the blanks, U+3000 and newline included they would be 402 and
  // 2002 characters and be refused.
  ASSERT_TRUE(store_.set_note(" " + key + " ", "\u3000" + cjk + "\n", 0));
  EXPECT_EQ(store_.notes().at(key).note, cjk);
  const auto r = store_.set_note(key, cjk + "x", 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unsupported: the note is too long (at most 2000 characters)");
}

TEST_F(StoreRecordsTest, SetNoteStoresTrimmedRemovesEmptyAndWritesSortedKeys) {
  ASSERT_TRUE(store_.set_note(" repo:z ", "  fine  ", 0));
  // A rating alone is enough to keep an entry. "pkg:a" is also written ahead of "repo:z", which
  // was stored first.
  const auto map = store_.set_note("pkg:a", "", 5);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->size(), 2u);
  EXPECT_EQ(read_file(file("notes.json")), R"({
  "pkg:a": {
    "note": "",
    "rating": 5
  },
  "repo:z": {
    "note": "fine",
    "rating": 0
  }
})");
  // A blank note with rating 0 carries nothing, so the entry is removed.
  const auto after = store_.set_note("repo:z", "   ", 0);
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, (std::map<std::string, Note>{{"pkg:a", {"", 5}}}));
  // Removing a key that is not there still writes the file.
  fs::remove(file("notes.json"));
  ASSERT_TRUE(store_.set_note("pkg:none", "", 0));
  EXPECT_EQ(read_file(file("notes.json")), "{}");
}

TEST_F(StoreRecordsTest, NotesFileRules) {
  struct Case {
    std::string file;
    std::map<std::string, Note> expected;
  };
  // A repeated entry key is allowed and the later entry replaces the earlier one whole, so note
  // "a" is lost. A repeated field inside an entry, a rating of 256 (one past 8 bits), a fraction,
  // a null or a string empties the whole map.
  const std::vector<Case> cases = {
      {R"({"k": {"note": "a"}, "k": {"rating": 2, "x": 1}})", {{"k", {"", 2}}}},  // the later key counts
      {R"({"k": {"rating": 2, "rating": 3}})", {}},
      {R"({"k": {"rating": 256}})", {}},
      {R"({"k": {"rating": 1.5}})", {}},
      {R"({"k": {"note": null}})", {}},
      {R"({"a": {}, "b": {"rating": "1"}})", {}},
  };
  for (const auto& c : cases) {
    tmp_.write("data/notes.json", c.file);
    EXPECT_EQ(store_.notes(), c.expected) << c.file;
  }
}

TEST_F(StoreRecordsTest, AtMost5000Notes) {
  std::string content = "{";
  // The doubled braces are literal ones to fmt. The keys run from k0000 to k4999.
  for (int i = 0; i < 5000; ++i) content += fmt::format("{}\"k{:04}\": {{\"rating\": 1}}", i ? "," : "", i);
  content += "}";
  tmp_.write("data/notes.json", content);
  const auto r = store_.set_note("new", "x", 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unsupported: too many notes; delete some first");
  EXPECT_EQ(read_file(file("notes.json")), content);
  // At the limit an existing key can still be changed, as the count stays at 5000. Removing one
  // gives 4999, which leaves room for "new".
  ASSERT_TRUE(store_.set_note("k0001", "changed", 2));
  const auto removed = store_.set_note("k0002", "", 0);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->size(), 4999u);
  ASSERT_TRUE(store_.set_note("new", "x", 1));
  EXPECT_EQ(store_.notes().size(), 5000u);
}

// A change rewrites the whole file, so two writers that both read the old content would lose one
// of the notes. All 80 keys, a0 to a39 and b0 to b39, must be there at the end.
TEST_F(StoreRecordsTest, ConcurrentNoteChangesAllLand) {
  constexpr int kPerThread = 40;
  auto writer = [&](char prefix) {
    const Store own(tmp_ / "data");  // each command opens its own store
    // A failed ASSERT_TRUE leaves just this lambda, which therefore has to return void; both
    // threads are still joined.
    for (int i = 0; i < kPerThread; ++i) ASSERT_TRUE(own.set_note(fmt::format("{}{}", prefix, i), "n", 1));
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  EXPECT_EQ(store_.notes().size(), 2u * kPerThread);
}

// ---- pins ----

TEST_F(StoreRecordsTest, Pins) {
  EXPECT_EQ(store_.pins("i1"), std::vector<std::string>{});
  ASSERT_TRUE(store_.set_pinned("i1", "ext:b", true));
  // Pinning twice leaves one entry. Pins keep the order they were set in, while the install ids in
  // the file are sorted.
  ASSERT_TRUE(store_.set_pinned("i1", "ext:b", true));
  ASSERT_TRUE(store_.set_pinned("i1", "ext:a", true));
  ASSERT_TRUE(store_.set_pinned("i0", "reaper", true));
  EXPECT_EQ(store_.pins("i1"), (std::vector<std::string>{"ext:b", "ext:a"}));
  EXPECT_EQ(read_file(file("pins.json")), R"({
  "i0": [
    "reaper"
  ],
  "i1": [
    "ext:b",
    "ext:a"
  ]
})");

  // The later "i" list counts, and its repeated "a" is returned as stored. Unpinning "a" then
  // takes out both copies.
  tmp_.write("data/pins.json", R"({"i": ["x"], "i": ["a", "b", "a"], "j": ["c"]})");
  EXPECT_EQ(store_.pins("i"), (std::vector<std::string>{"a", "b", "a"}));
  ASSERT_TRUE(store_.set_pinned("i", "a", false));
  EXPECT_EQ(store_.pins("i"), (std::vector<std::string>{"b"}));
  // Removing the last pin drops the "i" key rather than leaving an empty list, and unpinning for
  // an unknown install adds no key.
  ASSERT_TRUE(store_.set_pinned("i", "b", false));
  ASSERT_TRUE(store_.set_pinned("nobody", "b", false));
  EXPECT_EQ(read_file(file("pins.json")), "{\n  \"j\": [\n    \"c\"\n  ]\n}");

  // One wrong element under "i" hides the pins of "j" too.
  tmp_.write("data/pins.json", R"({"i": ["a", 1], "j": ["c"]})");
  EXPECT_EQ(store_.pins("j"), std::vector<std::string>{});
}

}  // namespace
}  // namespace lvkw_core::manager
