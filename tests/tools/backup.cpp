// lvkw_backup: makes a backup of one installation in a process of its own,
// so that tests can kill it or fill the disk under it and look at what it
// left.
//
//   lvkw_backup create <install.json> <backup-folder> <register.json>
//   lvkw_backup restore <install.json> <backup-folder> <register.json> <name>
//
// Restore trusts only registered archives. The result ("ok <archive name>",
// "ok <report JSON>" or the error's message) goes to
// "<install.json>.backup-result" and, when LVKW_RESULT_FD names a socket,
// to it as well (on a full disk the file cannot be written). Exit code 0:
// done; 1: failed; 2: bad arguments or input.
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/backup/create.hpp"
#include "core/backup/records.hpp"
#include "core/backup/restore.hpp"
#include "core/exec/files.hpp"
#include "core/manager/store.hpp"
#include "core/util/json.hpp"
#include "core/util/read_all.hpp"

namespace {

namespace fs = std::filesystem;

int usage(const char* why) {
  std::fprintf(stderr, "lvkw_backup: %s\nusage: lvkw_backup create|restore <install.json> <backup-folder> <register.json> [<name>]\n",
               why);
  return 2;
}

void finish(const fs::path& install_file, const std::string& text) {
  fs::path file = install_file;
  file += ".backup-result";
  (void)lvkw_core::exec::write_atomic(file, text);
  if (const char* fd = std::getenv("LVKW_RESULT_FD")) (void)::send(std::atoi(fd), text.data(), text.size(), 0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc >= 2 ? argv[1] : "";
  if (command != "create" && command != "restore") return usage("unknown command");
  if (argc != (command == "create" ? 5 : 6)) return usage("wrong number of arguments");
  auto bytes = lvkw_core::util::read(argv[2]);
  if (!bytes) return usage("install.json does not read");
  auto json = lvkw_core::util::json::parse(*bytes);
  if (!json) return usage("install.json is not JSON");
  auto install = lvkw_core::manager::install_from_json(*json);
  if (!install) return usage(install.error().message().c_str());

  if (command == "restore") {
    auto report = lvkw_core::backup::restore(*install, argv[3], argv[4], argv[5], false, nullptr);
    finish(argv[2], report ? "ok " + lvkw_core::util::json::compact(lvkw_core::backup::to_json(*report))
                           : report.error().message());
    return report ? 0 : 1;
  }
  auto info = lvkw_core::backup::create(*install, argv[3], argv[4], "manual", nullptr);
  finish(argv[2], info ? "ok " + info->id : info.error().message());
  return info ? 0 : 1;
}
