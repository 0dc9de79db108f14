// A fresh folder per test, removed afterwards. HOME and the XDG folders point
// into it while it lives, so nothing a test runs touches the real home.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lvkw_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return root_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return root_ / rel; }

  // Writes a file (creating parent folders) and returns its path.
  std::filesystem::path write(const std::filesystem::path& rel, std::string_view content) const;

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_env_;
};

// The names in a folder, sorted; empty when it cannot be listed.
std::vector<std::string> names_in(const std::filesystem::path& dir);

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& p);

// The permission and special bits of `p` (links not followed); none when
// its metadata cannot be read.
std::optional<unsigned> mode_bits(const std::filesystem::path& p);

// mode_bits() of a path that must be there: a test failure (and 0) when its
// metadata cannot be read.
unsigned mode_of(const std::filesystem::path& p);

// The path of a real third-party index from the shared fixtures.
std::filesystem::path real_fixture(const std::string& name);

}  // namespace lvkw_test
