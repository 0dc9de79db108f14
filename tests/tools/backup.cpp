// lvkw_backup: makes a backup of one installation in a process of its own,
// so that tests can kill it or fill the disk under it and look at what it
// left.
//
//   lvkw_backup create <install.json> <backup-folder> <register.json>
//
// The result ("ok <archive name>" or the error's message) goes to
// "<install.json>.backup-result" and, when LVKW_RESULT_FD names a socket,
// to it as well (on a full disk the file cannot be written). Exit code 0:
// done; 1: failed; 2: bad arguments or input.
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/backup.hpp"
#include "core/exec/files.hpp"
#include "core/manager.hpp"
#include "core/util/json.hpp"

namespace {

namespace fs = std::filesystem;

int usage(const char* why) {
  std::fprintf(stderr, "lvkw_backup: %s\nusage: lvkw_backup create <install.json> <backup-folder> <register.json>\n",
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
  if (argc != 5) return usage("wrong number of arguments");
  if (std::string_view(argv[1]) != "create") return usage("unknown command");
  auto bytes = lvkw_core::exec::read(argv[2]);
  if (!bytes) return usage("install.json does not read");
  auto json = lvkw_core::util::json::parse(*bytes);
  if (!json) return usage("install.json is not JSON");
  auto install = lvkw_core::manager::install_from_json(*json);
  if (!install) return usage(install.error().message().c_str());

  auto info = lvkw_core::backup::create(*install, argv[3], argv[4], "manual", nullptr);
  finish(argv[2], info ? "ok " + info->id : info.error().message());
  return info ? 0 : 1;
}
