#include "core/exec/journal_log.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/exec/exec.hpp"
#include "core/exec/journals.hpp"
#include "tests/support/components.hpp"
#include "tests/support/temp_dir.hpp"

namespace lvkw_core::exec {
namespace {

namespace fs = std::filesystem;
using namespace plan;
using util::json::Json;

const std::string kJournalId = "20260301-090500-000-00ab-01";

AppliedStep entry(std::string id) {
  return {StateRecord{.component_id = id, .version = "1", .files = {}}, StateRestore{.component_id = id, .previous = {}}};
}

// What a run writes when it starts: nothing to undo yet.
Journal started() {
  Journal j;
  j.id = kJournalId;
  j.time = "2026-03-01T09:05:00Z";
  j.install_id = "standard";
  j.title = "Install";
  j.undone = true;
  return j;
}

std::string ids_of(const Journal& j) {
  std::string out;
  for (const auto& a : j.applied) out += std::get<StateRecord>(a.step.data).component_id;
  return out;
}

// The lines a log holds, written through JournalLog, then read back by the
// listing: each row is the appends, what the listing shows and whether undo
// is offered.
TEST(JournalLogTest, AKilledRunListsWhatItsLogHolds) {
  struct Row {
    const char* name;
    std::function<void(JournalLog&)> appends;
    std::string listed;  // component ids of the applied entries, in order
    bool undone;
  };
  const std::vector<Row> rows = {
      {"no line", [](JournalLog&) {}, "", true},
      {"two entries", [](JournalLog& l) { ASSERT_TRUE(l.set(0, entry("a"))); ASSERT_TRUE(l.set(1, entry("b"))); }, "ab",
       false},
      {"an entry written again", [](JournalLog& l) { ASSERT_TRUE(l.set(0, entry("a"))); ASSERT_TRUE(l.set(0, entry("c"))); },
       "c", false},
      {"an entry taken out",
       [](JournalLog& l) {
         ASSERT_TRUE(l.set(0, entry("a")));
         ASSERT_TRUE(l.set(1, entry("b")));
         ASSERT_TRUE(l.keep(1));
       },
       "a", false},
      {"the only entry taken out", [](JournalLog& l) { ASSERT_TRUE(l.set(0, entry("a"))); ASSERT_TRUE(l.keep(0)); }, "",
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    lvkw_test::TempDir tmp;
    const auto install = lvkw_test::install_at(tmp / "res");
    ASSERT_TRUE(write_journal(install.resource_dir, started()));
    auto log = JournalLog::create(*journal_log_file(install.resource_dir, kJournalId));
    ASSERT_TRUE(log) << log.error().message();
    row.appends(*log);

    const auto listed = list_journals(install);
    ASSERT_EQ(listed.size(), 1u);  // the log itself never lists as a journal
    EXPECT_EQ(ids_of(listed[0]), row.listed);
    EXPECT_EQ(listed[0].undone, row.undone);
    EXPECT_TRUE(listed[0].trusted);

    // Written whole, the journal says the same and the log goes.
    ASSERT_TRUE(write_journal(install.resource_dir, listed[0]));
    EXPECT_FALSE(fs::exists(*journal_log_file(install.resource_dir, kJournalId)));
    EXPECT_EQ(list_journals(install), listed);
  }
}

// The text of a log as a crash or a damage may leave it.
TEST(JournalLogTest, FoldReadsWhatACrashLeaves) {
  const std::string a = util::json::compact(Json{{"at", 0}, {"step", to_json(entry("a").step)}, {"undo", to_json(entry("a").undo)}});
  const std::string b = util::json::compact(Json{{"at", 1}, {"step", to_json(entry("b").step)}, {"undo", to_json(entry("b").undo)}});
  struct Row {
    const char* name;
    std::string log;
    std::optional<std::string> listed;  // none: the log does not read
  };
  const std::vector<Row> rows = {
      {"empty", "", ""},
      {"whole lines", a + "\n" + b + "\n", "ab"},
      {"a last line cut while written", a + "\n" + b.substr(0, b.size() / 2), "a"},
      {"a last line without its line end", a + "\n" + b, "a"},
      {"a damaged line before a good one", a.substr(0, 10) + "\n" + b + "\n", std::nullopt},
      {"an entry past the end", b + "\n", std::nullopt},
      {"a count that is no count", "{\"keep\":-1}\n", std::nullopt},
      {"a line without `at`", a.substr(a.find(",") + 1).insert(0, "{") + "\n", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Journal j = started();
    auto folded = fold_log(j, row.log);
    ASSERT_EQ(folded.has_value(), row.listed.has_value()) << (folded ? "" : folded.error().message());
    if (row.listed) {
      EXPECT_EQ(ids_of(j), *row.listed);
    } else {
      EXPECT_EQ(folded.error().kind(), Error::Kind::Parse);
      EXPECT_EQ(j, started());  // unchanged
    }
  }
}

// A journal written complete is never reopened by a log left beside it.
TEST(JournalLogTest, ACompleteJournalStaysAsWritten) {
  Journal j = started();
  j.undone = false;
  j.complete = true;
  j.applied = {entry("a")};
  const Journal before = j;
  const std::string line = util::json::compact(Json{{"at", 0}, {"step", to_json(entry("a").step)}, {"undo", to_json(entry("a").undo)}});
  ASSERT_TRUE(fold_log(j, line + "\n"));
  EXPECT_EQ(j, before);
}

}  // namespace
}  // namespace lvkw_core::exec
