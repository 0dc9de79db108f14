/*
 * Checks how a source document is answered from the cache or by download, and the parts this rests
 * on: the reader for UTC times, the metadata format and the file writer. load_source gets a fake
 * fetcher that records its calls and a clock that stands still, so ages are exact and an answer
 * can be checked together with the number of downloads. In the cache, a metadata file beside the
 * document holds the time of its download.
 */
#include "core/catalog/source_cache.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/util/time_text.hpp"
#include "tests/support/fake_fetcher.hpp"
#include "tests/support/no_descriptors.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::catalog {
namespace {

namespace fs = std::filesystem;
namespace chr = std::chrono;
using lvkw_test::read_file;

constexpr std::string_view kUrl = "https://github.com/o/r/raw/master/index.xml";

// The text must be one that reads, as the result is dereferenced unchecked.
chr::sys_seconds moment(std::string_view text) { return *parse_utc_text(text); }
Clock at(chr::sys_seconds t) {
  return [t] { return t; };
}

TEST(UtcTextTest, ReadAndWrite) {
  struct Case {
    std::string text;
    std::optional<std::string> iso;  // none: does not read
  };
  // Outer blanks and trailing Zs are dropped, and the pieces between the separators are read as
  // numbers: "+2024-+1-002T3:4:5" gives 2024, 1, 2, 3, 4, 5, while "05.5" and "++5" are no
  // numbers. Fewer than six pieces fail. Dates follow the real calendar: 2000 has a February 29,
  // 1900 and 2023 have none. 256 seconds must fail too and not wrap round to 0 as an eight-bit
  // number would.
  const std::vector<Case> cases = {
      {"2024-01-02T03:04:05Z", "2024-01-02T03:04:05Z"},
      {"2024-01-02 03:04:05", "2024-01-02T03:04:05Z"},
      {" \t2024-01-02T03:04:05ZZZ\n", "2024-01-02T03:04:05Z"},
      {"2024--01-02TT03::04:05", "2024-01-02T03:04:05Z"},  // empty pieces dropped
      {"+2024-+1-002T3:4:5", "2024-01-02T03:04:05Z"},
      {"2024-01-02T03:04:05:99:junk", "2024-01-02T03:04:05Z"},  // pieces after the sixth ignored
      {"2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
      {"2024-01-02T03:04:05.5Z", std::nullopt},
      {"2024-01-02T03:04", std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"1900-02-29T00:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-00-01T00:00:00Z", std::nullopt},
      {"2024-04-31T00:00:00Z", std::nullopt},
      {"2024-01-01T24:00:00Z", std::nullopt},
      {"2024-01-01T00:60:00Z", std::nullopt},
      {"2024-01-01T00:00:60Z", std::nullopt},
      {"2024-01-01T00:00:256Z", std::nullopt},
      {"10000-01-01T00:00:00Z", std::nullopt},
      {"2024-01-02t03:04:05", std::nullopt},
      {"2024-01-02T03:04:++5", std::nullopt},
      {"2024-01-02T03:04:05Zx", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto t = parse_utc_text(c.text);
    ASSERT_EQ(t.has_value(), c.iso.has_value()) << c.text;
    if (t) {
      EXPECT_EQ(util::iso_z(*t), *c.iso) << c.text;
    }
  }
  EXPECT_EQ(util::iso_z(chr::sys_seconds{}), "1970-01-01T00:00:00Z");
  // The written form has four digits for the year, so the first moment of year 10000 gives an
  // empty text.
  EXPECT_EQ(util::iso_z(chr::sys_days(chr::year(10000) / 1 / 1)), "");
}

TEST(CacheMetaTest, Reader) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Unknown keys are skipped and an array is taken as the two fields in order, but a missing,
  // doubled or wrongly typed field fails, as does text after the value. The time is only a string
  // here: "t" passes, and whether it is a real time matters only when the age is worked out.
  const std::vector<Case> cases = {
      {R"({"fetched_at":"2024-01-02T03:04:05Z","url":"u"})", true},
      {R"({"url":"u","x":[1],"fetched_at":"t"})", true},
      {R"(["t","u"])", true},
      {" {\"fetched_at\":\"t\",\"url\":\"u\"}\n ", true},
      {R"({"fetched_at":"t"})", false},
      {R"({"fetched_at":"t","url":"u","url":"u"})", false},
      {R"({"fetched_at":1,"url":"u"})", false},
      {R"({"fetched_at":null,"url":"u"})", false},
      {R"(["t"])", false},
      {R"(["t","u","v"])", false},
      {R"({"fetched_at":"t","url":"u"} x)", false},
      {R"({"fetched_at":"t","url":"u")", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(util::json::read<CacheMeta>(c.text).has_value(), c.ok) << c.text;
  EXPECT_EQ(util::json::compact(to_json(CacheMeta{"2024-01-02T03:04:05Z", "https://x/i.xml"})),
            R"({"fetched_at":"2024-01-02T03:04:05Z","url":"https://x/i.xml"})");
}

class LoadSourceTest : public ::testing::Test {
 protected:
  const SourceDef def{"reateam", "ReaTeam Extensions", std::string(kUrl), "xml"};
  lvkw_test::TempDir tmp;
  fs::path cache = tmp / "cache";
  lvkw_test::FakeFetcher fetcher;
  const chr::sys_seconds now = moment("2024-06-01T12:00:00Z");

  fs::path doc() const { return cache / "sources" / "reateam.xml"; }
  fs::path meta() const { return cache / "sources" / "reateam.meta.json"; }

  // Without a time only the document is written, and a metadata file from before stays. The stored
  // url is not kUrl, yet such a copy can be fresh, so the url has no part in freshness.
  void put_cache(std::string_view body, std::optional<std::string> fetched_at) {
    tmp.write("cache/sources/reateam.xml", body);
    if (fetched_at) {
      tmp.write("cache/sources/reateam.meta.json", R"({"fetched_at":")" + *fetched_at + R"(","url":"old"})");
    }
  }
  SourceResult load(bool force = false, bool offline = false) {
    return load_source(fetcher, def, cache, force, offline, at(now));
  }
};

// The answer's fields, for one comparison per case.
struct Answer {
  std::optional<std::string> bytes;
  bool ok;
  std::optional<std::string> error;
  bool from_cache;
  std::optional<std::string> fetched_at;
  friend bool operator==(const Answer&, const Answer&) = default;
};
Answer answer(const SourceResult& r) {
  return {r.bytes, r.info.ok, r.info.error, r.info.from_cache, r.info.fetched_at};
}
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Answer;
// failures then show the fields instead of raw bytes.
void PrintTo(const Answer& a, std::ostream* os) {
  *os << "{" << a.bytes.value_or("<none>") << ", ok=" << a.ok << ", " << a.error.value_or("<null>")
      << ", cache=" << a.from_cache << ", " << a.fetched_at.value_or("<null>") << "}";
}

TEST_F(LoadSourceTest, FreshnessBoundary) {
  struct Case {
    std::string fetched_at;
    bool fresh;
  };
  // Ages are measured from 12:00:00. An age of exactly 21600 seconds is still fresh, so 06:00:00
  // passes and one second earlier does not. A time in the future is fresh, and one that does not
  // read is stale.
  const std::vector<Case> cases = {
      {"2024-06-01T06:00:00Z", true},    // 21600 s
      {"2024-06-01T05:59:59Z", false},   // 21601 s
      {"2024-06-01T13:00:00Z", true},    // an hour in the future
      {"2024-06-01 11:00:00", true},     // a blank for T, no Z
      {"2024-06-01T11:00:00.5Z", false}, // does not read: stale
  };
  fetcher.serve(std::string(kUrl), "new");
  for (const auto& c : cases) {
    // Written anew for each case, because a stale one leaves "new" in the cache.
    put_cache("old", c.fetched_at);
    // The fetcher is shared by the cases, so only the difference tells whether this one
    // downloaded.
    const auto before = fetcher.count(kUrl);
    const auto r = load();
    EXPECT_EQ(fetcher.count(kUrl) - before, c.fresh ? 0u : 1u) << c.fetched_at;
    EXPECT_EQ(*r.bytes, c.fresh ? "old" : "new") << c.fetched_at;
    EXPECT_EQ(r.info.from_cache, c.fresh) << c.fetched_at;
  }
}

TEST_F(LoadSourceTest, Answers) {
  const Error down = Error::network("github.com: connection refused");
  const std::string down_text = "network: github.com: connection refused";
  const std::optional<std::string> none;
  struct Case {
    std::string what;
    std::optional<std::string> cached;      // document in the cache
    std::optional<std::string> fetched_at;  // metadata
    bool serve;                             // the download works
    bool force, offline;
    Answer want;
    std::size_t fetches;
  };
  // Offline, a copy is good whatever its age. Online it is used only with a fresh time and without
  // force. A failed download still hands out the old copy, but with ok false and the error, so
  // bytes alone do not mean success: the forced failure gives "old", from_cache true and the old
  // 11:00:00, after one fetch. An empty document is a copy, not a missing one. Times that read are
  // answered in the Z form, others as stored.
  const std::vector<Case> cases = {
      {"offline, copy", "old", "2020-01-01 00:00:00", true, false, true,
       {"old", true, none, true, "2020-01-01T00:00:00Z"}, 0},
      {"offline, copy without metadata", "old", none, true, false, true, {"old", true, none, true, none}, 0},
      {"offline, unreadable time shown as stored", "old", "2024-06-01T11:00:00.5Z", true, false, true,
       {"old", true, none, true, "2024-06-01T11:00:00.5Z"}, 0},
      {"offline, empty copy", "", none, true, false, true, {"", true, none, true, none}, 0},
      {"offline, no copy", none, none, true, false, true, {none, false, "no cached copy", false, none}, 0},
      {"online, fresh", "old", "2024-06-01T11:00:00Z", true, false, false,
       {"old", true, none, true, "2024-06-01T11:00:00Z"}, 0},
      {"online, forced", "old", "2024-06-01T11:00:00Z", true, true, false,
       {"new", true, none, false, "2024-06-01T12:00:00Z"}, 1},
      {"online, forced, download fails", "old", "2024-06-01T11:00:00Z", false, true, false,
       {"old", false, down_text, true, "2024-06-01T11:00:00Z"}, 1},
      {"online, no metadata", "old", none, true, false, false, {"new", true, none, false, "2024-06-01T12:00:00Z"}, 1},
      {"online, no metadata, download fails", "old", none, false, false, false,
       {"old", false, down_text, true, none}, 1},
      {"online, no copy", none, none, true, false, false, {"new", true, none, false, "2024-06-01T12:00:00Z"}, 1},
      {"online, no copy, download fails", none, none, false, false, false, {none, false, down_text, false, none}, 1},
      {"online, empty copy is fresh", "", "2024-06-01T11:00:00Z", true, false, false,
       {"", true, none, true, "2024-06-01T11:00:00Z"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A download in an earlier case leaves files behind, which would give a copy to the cases that
    // must have none.
    fs::remove_all(cache);
    lvkw_test::FakeFetcher f;
    if (c.serve) {
      f.serve(std::string(kUrl), "new");
    } else {
      f.fail(std::string(kUrl), down);
    }
    if (c.cached) put_cache(*c.cached, c.fetched_at);
    const auto r = load_source(f, def, cache, c.force, c.offline, at(now));
    EXPECT_EQ(answer(r), c.want);
    EXPECT_EQ(f.calls().size(), c.fetches);
    EXPECT_EQ(r.info.id, "reateam");
    EXPECT_EQ(r.info.name, "ReaTeam Extensions");
    EXPECT_EQ(r.info.url, kUrl);
  }
}

TEST_F(LoadSourceTest, DownloadWritesDocumentAndMetadata) {
  fetcher.serve(std::string(kUrl), "<index/>");
  const auto r = load();
  ASSERT_EQ(fetcher.calls().size(), 1u);
  // 512 MiB, that is 512 * 1024 * 1024 bytes.
  EXPECT_EQ(fetcher.calls()[0].max_bytes, 536870912u);
  EXPECT_FALSE(fetcher.calls()[0].watched);
  EXPECT_EQ(read_file(doc()), "<index/>");
  EXPECT_EQ(read_file(meta()), R"({"fetched_at":"2024-06-01T12:00:00Z","url":")" + std::string(kUrl) + R"("})");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(cache / "sources")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"reateam.meta.json", "reateam.xml"}));  // no temporaries left

  // A broken metadata file counts as none: the copy is downloaded again.
  tmp.write("cache/sources/reateam.meta.json", R"({"fetched_at":"2024-06-01T12:00:00Z"})");
  // The time in that metadata equals now and would be fresh, so it is the missing url that forces
  // the download.
  fetcher.serve(std::string(kUrl), "<index v='2'/>");
  EXPECT_EQ(*load().bytes, "<index v='2'/>");
  EXPECT_EQ(fetcher.calls().size(), 2u);
}

TEST_F(LoadSourceTest, FailedDocumentWriteLeavesTheMetadataAlone) {
  // A folder where the document goes: the write fails, the bytes are answered
  // all the same, and the old metadata is not made to look fresh.
  fs::create_directories(doc() / "x");
  tmp.write("cache/sources/reateam.meta.json", R"({"fetched_at":"2000-01-01T00:00:00Z","url":"old"})");
  fetcher.serve(std::string(kUrl), "new");
  const auto r = load();
  // The answer carries the new time although nothing was stored. On disk the time of 2000 remains,
  // so the next load downloads again.
  EXPECT_EQ(answer(r), (Answer{"new", true, std::nullopt, false, "2024-06-01T12:00:00Z"}));
  EXPECT_EQ(read_file(meta()), R"({"fetched_at":"2000-01-01T00:00:00Z","url":"old"})");
  EXPECT_FALSE(fs::exists(doc().string() + ".tmp-" + std::to_string(::getpid())));

  // A file where the folder "sources" goes: nothing can be written.
  fs::remove_all(cache);
  tmp.write("cache/sources", "x");
  EXPECT_EQ(*load().bytes, "new");
}

TEST_F(LoadSourceTest, InvalidIdsAreRefusedBeforeAnything) {
  fetcher.serve("https://x.example/i.xml", "body");
  // The id becomes a file name, so separators and ".." are refused, along with blanks, a leading
  // dot, the empty text and bytes outside ASCII. A dot further in is allowed, as "a.b_c" shows
  // below.
  for (const std::string id : {"", ".hidden", "..", "../escape", "a/b", "a b", "a\\b", "\xc3\xa4"}) {
    const SourceDef bad{id, "Bad", "https://x.example/i.xml", "xml"};
    for (bool offline : {false, true}) {
      const auto r = load_source(fetcher, bad, cache, false, offline, at(now));
      EXPECT_EQ(answer(r), (Answer{std::nullopt, false, "invalid source id", false, std::nullopt})) << id;
      EXPECT_EQ(r.info.id, id);
    }
  }
  EXPECT_TRUE(fetcher.calls().empty());
  EXPECT_FALSE(fs::exists(cache));
  for (const std::string id : {"reaper-hashes", "extra-0", "repo-35b57aee995e", "a.b_c"}) {
    EXPECT_TRUE(is_valid_source_id(id)) << id;
  }
}

// A cached copy that cannot be read is no missing copy: the answer is the
// read error, nothing is fetched and the cache stays as it was.
TEST_F(LoadSourceTest, ACacheFileThatCannotBeReadIsAnError) {
  // The download would work, so an empty list of calls proves that it was not tried, not even with
  // force.
  fetcher.serve(std::string(kUrl), "new");
  put_cache("old", "2024-06-01T11:00:00Z");
  for (bool offline : {false, true}) {
    for (bool force : {false, true}) {
      EXPECT_TRUE(lvkw_test::holds_without_descriptors([&] {
        const SourceResult r = load(force, offline);
        return !r.bytes && !r.info.ok && r.info.error &&
               r.info.error->find("Too many open files") != std::string::npos && fetcher.calls().empty();
      })) << "offline " << offline << ", force " << force;
    }
  }
  EXPECT_EQ(lvkw_test::read_file(doc()), "old");
  // With descriptors at hand again the same copy answers as fresh, so the failed reads changed
  // neither the document nor its time.
  EXPECT_EQ(answer(load()), (Answer{"old", true, std::nullopt, true, "2024-06-01T11:00:00Z"}));
}

TEST(WriteCacheFileTest, ReplacesThroughTheTemporaryName) {
  lvkw_test::TempDir tmp;
  const fs::path target = tmp.write("c/doc.xml", "old");
  // Must match the name write_cache_file forms, the target's name with ".tmp-" and the process id,
  // or the checks below would look at a file that is never made.
  const fs::path temp = tmp / ("c/doc.xml.tmp-" + std::to_string(::getpid()));

  // A leftover temporary that links elsewhere is removed, never written through.
  const fs::path outside = tmp.write("outside.txt", "keep");
  fs::create_symlink(outside, temp);
  ASSERT_TRUE(write_cache_file(target, "new"));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(read_file(outside), "keep");
  // symlink_status does not follow links, so a link left behind would be seen even if its target
  // were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));

  // The rename fails (a non-empty folder at the target): the temporary file
  // goes, the target keeps its content.
  const fs::path folder = tmp / "c" / "folder.xml";
  fs::create_directories(folder / "inner");
  const auto r = write_cache_file(folder, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Io);
  EXPECT_TRUE(fs::is_directory(folder / "inner"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder.string() + ".tmp-" + std::to_string(::getpid()))));
}

}  // namespace
}  // namespace lvkw_core::catalog
