// The private copy a restore works on: "restore-<pid>.zip" in the folder
// "restore-tmp" beside the register file, hashed while it is written, so
// that the checks and the extraction see the same bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace lvkw_core::backup {

// A file removed, any failure ignored, when the value is dropped.
class TempFile {
 public:
  explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempFile();
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool owned_ = true;
};

struct PrivateCopy {
  TempFile file;
  std::uint64_t size = 0;
  std::string sha256 = {};  // 64 lower-case hex digits
};

// The folder of private copies for the register file at `register_path`.
std::filesystem::path restore_tmp_dir(const std::filesystem::path& register_path);

// Copies `archive` (the backup `name`) into `tmp_dir`, created with its
// parents when missing. Copies left there by processes that no longer exist
// are removed first, a leftover of this process's name too (never following
// a link); the copy is created 0600 and never flushed. Io for the folder,
// the archive or the copy; NotFound "backup {name}" when the archive turned
// into something other than a regular file; Cancelled "cancelled" when
// `cancel` (null: never cancelled) is set while a large archive is copied.
Result<PrivateCopy> private_copy(const std::filesystem::path& archive, std::string_view name,
                                 const std::filesystem::path& tmp_dir, const std::atomic<bool>* cancel = nullptr);

}  // namespace lvkw_core::backup
