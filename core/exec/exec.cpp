#include "core/exec/exec.hpp"

#include <utility>

#include "core/util/read_all.hpp"
#include "core/util/text_case.hpp"

namespace lvkw_core::exec {
namespace fs = std::filesystem;

fs::path app_dir(const fs::path& resource_dir) { return resource_dir / kAppDirName; }

fs::path state_path(const fs::path& resource_dir) { return app_dir(resource_dir) / kStateFileName; }

bool is_run_id(std::string_view text) {
  // 'd': a decimal digit, 'h': a lower-case hexadecimal digit.
  static constexpr std::string_view kForm = "dddddddd-dddddd-ddd-hhhh-hh";
  if (text.size() != kForm.size()) return false;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    const char c = text[i];
    const bool digit = util::text_case::is_ascii_digit(c);
    switch (kForm[i]) {
      case 'd':
        if (!digit) return false;
        break;
      case 'h':
        if (!digit && !(c >= 'a' && c <= 'f')) return false;
        break;
      default:
        if (c != kForm[i]) return false;
    }
  }
  return true;
}

std::optional<fs::path> journal_file(const fs::path& resource_dir, std::string_view id) {
  if (!is_run_id(id)) return std::nullopt;
  return app_dir(resource_dir) / kJournalDirName / (std::string(id) + ".json");
}

std::optional<fs::path> journal_log_file(const fs::path& resource_dir, std::string_view id) {
  if (!is_run_id(id)) return std::nullopt;
  return app_dir(resource_dir) / kJournalDirName / (std::string(id) + ".log");
}

Result<RunState> load_state(const model::Install& install) {
  RunState out;
  // The reader never blocks on a FIFO and gives no bytes for a folder. A
  // failed read (no descriptor left, EIO) says nothing about what is
  // recorded, so it is an error, not an empty map.
  auto raw = util::read_checked(state_path(install.resource_dir));
  if (!raw) return std::unexpected(std::move(raw.error()));
  if (!raw->bytes) return out;
  auto parsed = util::json::parse(*raw->bytes);
  if (!parsed || !parsed->is_object()) return out;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) {
    out.insert_or_assign(it.key(), std::move(it.value()));
  }
  return out;
}

}  // namespace lvkw_core::exec
