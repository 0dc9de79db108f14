/*
 * Holds the commands in one constexpr array and opens it in two ways: the whole table as a span,
 * and the position of a row by its name. A caller looks up the position once and reads the mode,
 * arguments, injected values and handler from the span at that index. An index is therefore only
 * meaningful for the current order of the rows. The array is fixed at compile time, so concurrent
 * reads need no lock.
 */
#include "app/commands/table.hpp"

#include <array>

#include "app/commands/app_info.hpp"
#include "app/commands/apply_plan.hpp"
#include "app/commands/approve_plan_hosts.hpp"
#include "app/commands/backup_commands.hpp"
#include "app/commands/catalog_commands.hpp"
#include "app/commands/folders.hpp"
#include "app/commands/install_commands.hpp"
#include "app/commands/journal_commands.hpp"
#include "app/commands/launch_reaper.hpp"
#include "app/commands/new_install_plan.hpp"
#include "app/commands/open_url.hpp"
#include "app/commands/plan_commands.hpp"
#include "app/commands/repo_commands.hpp"
#include "app/commands/update_commands.hpp"
#include "app/commands/user_records.hpp"
#include "app/commands/cancel_apply.hpp"

namespace lvkw_app {

namespace {

// cancel_apply is one of the Sync rows, so it is answered within its own call and can set the
// cancel flag while the task of an Async row such as apply_plan is still at work.
constexpr auto S = Mode::Sync;
// Handlers that wait for blocking work, such as app_update_check, are listed with this mode, so
// the wait falls on their task and not on the dispatcher call.
constexpr auto A = Mode::Async;
// A handler with this mask still receives a Context, since all handlers share one function type.
// app_update_check, for example, uses the context's runtime and services; the mask has no bits for
// those.
constexpr std::uint8_t kNone = kInjectNone;
constexpr std::uint8_t kState = kInjectState;
constexpr std::uint8_t kHandle = kInjectHandle;
// The flags are separate bits, so 1 | 2 gives 3, and each can be tested alone: 3 & 1 is 1 and 3 &
// 2 is 2.
constexpr std::uint8_t kBoth = kInjectState | kInjectHandle;
// Types that several rows share have a short name here; a type used by a single row, such as
// ArgType::Query, is written out in that row.
constexpr auto Text = ArgType::Text;
constexpr auto Texts = ArgType::TextList;
constexpr auto Bool = ArgType::Bool;
// The backupId arguments are declared with this type too, unlike the other ids, which are Text.
constexpr auto Path = ArgType::Path;

// Each row keeps its handler on a line of its own, so that wiring one
// command's handler changes one line.
constexpr auto kCommands = std::to_array<Command>({
    {"app_info", S, {}, kNone,
     app_info},
    {"list_installs", A, {}, kState,
     list_installs},
    {"add_install", A, {{"dir", Path}, {"label", Text, kOptional}}, kState,
     add_install},
    {"rename_install", A, {{"id", Text}, {"label", Text}}, kState,
     rename_install},
    {"remove_install", S, {{"id", Text}}, kNone,
     remove_install},
    {"overview", A, {{"installId", Text}}, kState,
     overview},
    {"refresh_sources", A, {{"force", Bool}}, kBoth,
     refresh_sources},
    {"plan_action", A,
     {{"installId", Text}, {"action", ArgType::Action}, {"ids", Texts}, {"replaceForeign", Texts, kOptional},
      {"skipRequires", Texts, kOptional}},
     kState,
     plan_action},
    {"plan_update_all", A,
     {{"installId", Text}, {"includeUnknown", Bool}, {"replaceForeign", Texts, kOptional},
      {"skipRequires", Texts, kOptional}},
     kState,
     plan_update_all},
    {"plan_profile", A,
     {{"installId", Text}, {"profileId", Text}, {"replaceForeign", Texts, kOptional},
      {"skipRequires", Texts, kOptional}},
     kState,
     plan_profile},
    {"new_install_plan", A,
     {{"kind", ArgType::Kind}, {"dir", Path, kOptional}, {"components", Texts}, {"theme", Bool},
      {"workspace", Bool, kOptional}},
     kState,
     new_install_plan},
    {"apply_plan", A, {{"planId", Text}, {"dryRun", Bool}}, kBoth,
     apply_plan},
    {"cancel_apply", S, {}, kNone,
     cancel_apply},
    {"list_journals", S, {{"installId", Text}}, kNone,
     list_journals},
    {"undo_journal", A, {{"installId", Text}, {"journalId", Text}}, kState,
     undo_journal},
    {"set_pinned", S, {{"installId", Text}, {"id", Text}, {"pinned", Bool}}, kNone,
     set_pinned},
    {"get_settings", S, {}, kNone,
     get_settings},
    {"set_settings", S, {{"settings", ArgType::Settings}}, kNone,
     set_settings},
    {"list_profiles", S, {}, kNone,
     list_profiles},
    {"list_notes", S, {}, kNone,
     list_notes},
    {"set_note", S, {{"key", Text}, {"note", Text}, {"rating", ArgType::Rating}}, kNone,
     set_note},
    {"save_profile", S, {{"profile", ArgType::Profile}}, kNone,
     save_profile},
    {"delete_profile", S, {{"id", Text}}, kNone,
     delete_profile},
    {"open_path", A, {{"path", Path}}, kHandle,
     open_path},
    {"pick_folder", A, {{"title", Text}}, kHandle,
     pick_folder},
    {"catalog", A, {}, kState,
     catalog_command},
    {"relocate_install", A, {{"id", Text}, {"dir", Path}}, kState,
     relocate_install},
    {"open_url", S, {{"url", Text}}, kHandle,
     open_url},
    {"launch_reaper", A, {{"installId", Text}}, kHandle,
     launch_reaper},
    {"app_update_check", A, {}, kNone,
     app_update_check},
    {"app_update_install", A, {}, kHandle,
     app_update_install},
    {"list_repos", A, {}, kState,
     list_repos},
    {"add_repo", A, {{"url", Text}, {"name", Text, kOptional}, {"approveHost", Bool, kOptional}}, kState,
     add_repo},
    {"set_repo_enabled", A, {{"id", Text}, {"enabled", Bool}}, kState,
     set_repo_enabled},
    {"remove_repo", A, {{"id", Text}}, kState,
     remove_repo},
    {"browse_packages", A, {{"installId", Text}, {"query", ArgType::Query}}, kState,
     browse_packages},
    {"approve_plan_hosts", S, {{"planId", Text}}, kState,
     approve_plan_hosts},
    {"reapack_repo_ids", S, {{"installId", Text}}, kNone,
     reapack_repo_ids},
    {"plan_repo_to_reapack", S, {{"installId", Text}, {"repoId", Text}}, kState,
     plan_repo_to_reapack},
    {"list_backups", A, {{"installId", Text}}, kNone,
     list_backups},
    {"create_backup", A, {{"installId", Text}}, kBoth,
     create_backup},
    {"restore_backup", A, {{"installId", Text}, {"backupId", Path}, {"trustUnverified", Bool, kOptional}}, kBoth,
     restore_backup},
    {"delete_backup", A, {{"installId", Text}, {"backupId", Path}}, kNone,
     delete_backup},
});

}  // namespace

// The span refers to static storage, so it stays valid for the whole run and may be kept.
std::span<const Command> command_table() { return kCommands; }

// Scans from the front and gives an index into command_table(). Zero is a valid answer: "app_info"
// gives 0 and "list_installs" gives 1, so a caller must test the optional itself and not its
// value. If two rows shared a name, the first would be found and the second never reached.
std::optional<std::size_t> find_command(std::string_view name) {
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    if (kCommands[i].name == name) return i;
  }
  return std::nullopt;
}

}  // namespace lvkw_app
