// lvkw_write_pending VERSION SOURCE: copies SOURCE into the update folder as
// a downloaded build and records it as pending in the data folder, as the
// self-update module does after a download. HOME and XDG decide both folders.
#include <cstdio>
#include <filesystem>

#include "core/paths.hpp"
#include "core/selfupdate/state.hpp"
#include "core/util/hash.hpp"

int main(int argc, char** argv) {
  namespace su = lvkw_core::selfupdate;
  if (argc != 3) {
    std::fputs("usage: lvkw_write_pending VERSION SOURCE\n", stderr);
    return 2;
  }
  auto dir = su::update_dir();
  auto data = lvkw_core::paths::manager_data_dir();
  if (!dir || !data) {
    std::fputs("lvkw_write_pending: no update or data folder\n", stderr);
    return 1;
  }
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  const std::string name = "lv-kestrelwarden-" + std::string(argv[1]);
  const auto file = *dir / name;
  std::filesystem::copy_file(argv[2], file, std::filesystem::copy_options::overwrite_existing, ec);
  auto sha = lvkw_core::util::hash::sha256_file(file);
  if (ec || !sha) {
    std::fputs("lvkw_write_pending: cannot place the download\n", stderr);
    return 1;
  }
  su::UpdateState state;
  state.pending = su::Pending{argv[1], name, file.string(), *sha};
  if (!su::UpdateState::save(state, *data)) {
    std::fputs("lvkw_write_pending: cannot save the state\n", stderr);
    return 1;
  }
  std::printf("%s\n", file.c_str());
  return 0;
}
