// Builds ZIP archives for tests with minizip's own writer.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lvkw_test {

struct ZipItem {
  std::string name;
  std::string data;
  bool deflate = true;
};

// Writes the items, in order, as a ZIP at `file` and returns it.
std::filesystem::path make_zip(const std::filesystem::path& file, const std::vector<ZipItem>& items);

}  // namespace lvkw_test
