#include "app/commands/settings_checks.hpp"

#include <filesystem>
#include <system_error>

#include "core/net/policy.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_app {

namespace fs = std::filesystem;

std::optional<std::string_view> backup_dir_refusal(std::string_view backup_dir) {
  const std::string_view trimmed = lvkw_core::util::utf8::trim(backup_dir);
  if (trimmed.empty()) return std::nullopt;
  const fs::path folder(trimmed);
  if (!folder.is_absolute()) return "the backup folder must be an absolute path";
  // Links are followed: a link to a folder is a usable folder. A status that
  // cannot be read is left to the backup itself, which reports the real cause.
  std::error_code ec;
  const fs::file_status st = fs::status(folder, ec);
  if (!ec && fs::exists(st) && !fs::is_directory(st)) return "the backup folder is a file";
  return std::nullopt;
}

ApiResult<void> check_settings(const lvkw_core::manager::Settings& settings) {
  if (auto proxy = lvkw_core::net::check_proxy(settings.proxy); !proxy) {
    return std::unexpected(ApiError::from(proxy.error()));
  }
  if (auto refusal = backup_dir_refusal(settings.backup_dir)) {
    return std::unexpected(ApiError{ApiCode::Unsupported, std::string(*refusal)});
  }
  return {};
}

}  // namespace lvkw_app
