/*
 * Keeps the checksum register on disk and describes archives against it. Changes go through
 * reg_update, which takes a file lock, loads the register, hands it to the caller's edit and
 * passes the result to reg_save. Loading turns a failure into an empty register, so reg_save looks
 * for content that could not be read before it replaces the file. Lookups use the text from
 * reg_key, so entries must be stored under that same text.
 */
#include "core/backup/register.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <system_error>

#include "core/manager/store_file.hpp"
#include "core/model.hpp"
#include "core/paths.hpp"
#include "core/util/atomic_file.hpp"
#include "core/util/hash.hpp"
#include "core/util/read_all.hpp"
#include "core/util/time_text.hpp"
#include "core/util/unique_fd.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::backup {
namespace fs = std::filesystem;

namespace {

// A regular file at the path whose content is not a register (or could not
// be read in full).
bool holds_unreadable(const fs::path& register_path) {
  auto raw = util::read_checked(register_path);
  if (!raw) {
    struct stat st {};
    // lstat does not follow links, so a missing file or a link at the path does not count as an
    // unreadable register.
    return ::lstat(register_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  if (!raw->regular || !raw->bytes) return false;
  return !util::json::read<Register>(*raw->bytes).has_value();
}

// "20260301T090503Z" from "2026-03-01T09:05:03Z".
std::string compact_stamp() {
  std::string stamp;
  for (char c : util::now_text()) {
    if (c != '-' && c != ':') stamp.push_back(c);
  }
  return stamp;
}

}  // namespace

Result<fs::path> root(std::string_view backup_dir) {
  const std::string_view trimmed = util::utf8::trim(backup_dir);
  if (!trimmed.empty()) return fs::path(std::string(trimmed));
  auto data = paths::project_dir(false);
  if (!data) return std::unexpected(std::move(data.error()));
  return *data / "backups";
}

std::string reg_key(const fs::path& path) { return model::path_text(path); }

Register reg_load(const fs::path& register_path) {
  // A failed read ends as an empty register, so to a restore every archive then looks unregistered
  // and needs the user's trust.
  const auto raw = util::read_checked(register_path).value_or(util::FileFound{});
  if (!raw.bytes) return {};
  auto reg = util::json::read<Register>(*raw.bytes);
  return reg ? std::move(*reg) : Register{};
}

// Takes no lock itself; reg_update calls it with the lock held, which matters because the
// temporary has one fixed name per register.
Result<void> reg_save(const fs::path& register_path, const Register& reg) {
  const fs::path parent = register_path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(Error::io(parent, ec));
  }
  std::string bytes;
  try {
    Json out = Json::object();
    for (const auto& [key, known] : reg) out[key] = to_json(known);
    bytes = util::json::pretty(out);
  } catch (const std::exception& ex) {
    return std::unexpected(Error::parse("backups.json", std::string(ex.what())));
  }
  fs::path temp = register_path;
  // Replaces the last extension: "backups.json" becomes "backups.json.tmp" in the same folder.
  temp.replace_extension("json.tmp");
  const util::AtomicWrite how{.temp = temp, .mode = 0600};
  if (auto r = util::write_temp(register_path, bytes, how); !r) return r;
  // The checksums of an unreadable register are kept aside, once the new
  // register is safely on disk.
  if (holds_unreadable(register_path)) {
    auto aside = manager::store_file::set_aside(register_path, ".unreadable-" + compact_stamp());
    if (!aside) {
      ::unlink(temp.c_str());
      // The register could not be moved aside, so the new one is given up rather than written over
      // it.
      return std::unexpected(std::move(aside.error()));
    }
    std::fprintf(stderr, "lvkw: %s could not be read; kept it as %s\n", register_path.c_str(), aside->c_str());
  }
  return util::commit_temp(register_path, how);
}

Result<void> reg_update(const fs::path& register_path, const std::function<bool(Register&)>& change) {
  const fs::path parent = register_path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(Error::io(parent, ec));
  }
  // A file of its own, because flock binds to the open file and not to the name, and saving puts a
  // new file under the register's name.
  const fs::path lock_path(register_path.native() + ".lock");
  util::UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock) return std::unexpected(Error::io_errno(lock_path, errno));
  // Waits without a time limit; a signal just restarts the wait. `change` must not call reg_update
  // on the same register, since the second open would wait for this lock forever.
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(Error::io_errno(lock_path, errno));
  }
  // Released when the descriptor closes.
  Register reg = reg_load(register_path);
  // Answering false is a success that leaves the file untouched.
  if (!change(reg)) return {};
  return reg_save(register_path, reg);
}

Result<std::string> file_sha256(const fs::path& path, const std::atomic<bool>* cancel) {
  return util::hash::sha256_file(path, cancel);
}

BackupInfo info_of(const fs::path& path, const Manifest& manifest, const Register& reg) {
  BackupInfo info;
  info.id = model::path_text(path.filename());
  struct stat st {};
  info.size = ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  info.created = manifest.created;
  info.kind = manifest.kind;
  info.label = manifest.label;
  info.files = manifest.files;
  info.bytes = manifest.bytes;
  info.skipped = manifest.skipped;
  const auto known = reg.find(reg_key(path));
  // Compares sizes without hashing: a register entry of 5000 bytes and a file of 5001 gives false.
  // check_trust in the restore compares the SHA-256 as well.
  info.verified = known != reg.end() && known->second.size == info.size;
  return info;
}

}  // namespace lvkw_core::backup
