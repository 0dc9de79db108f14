// What a crash or disk-full run must leave as it found it: every entry below
// the resource and program folders outside the application folder (type,
// bytes, permission bits, link target), ReaPack's registry entries and the
// run state's records. Temporaries are listed apart, never compared.
//
// reapack.ini is kept as ReaPack reads it: the non-empty remote rows below
// "size", in order, then every other line byte for byte (undoing an added
// repository clears its row but cannot lower the size the add raised).
#pragma once

#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace lvkw_test {

struct DiskEntry {
  char type = '?';    // 'f' file, 'd' folder, 'l' link, 'o' anything else
  unsigned mode = 0;  // permission bits (none for links)
  std::string data;   // a file's bytes or a link's target
  friend bool operator==(const DiskEntry&, const DiskEntry&) = default;
};

struct DiskPicture {
  // "res/<rel>", "prog/<rel>", and the two records "registry" and "state".
  std::map<std::string, DiskEntry> entries;
  std::vector<std::string> temporaries;  // paths below either folder, the application folder included
  friend bool operator==(const DiskPicture& a, const DiskPicture& b) { return a.entries == b.entries; }
};

DiskPicture disk_picture(const std::filesystem::path& resource_dir, const std::filesystem::path& program_dir);

// Removes from `after` the folders missing from `start` that hold nothing:
// a run or restore stopped part-way may have made them on the way to a file.
void take_new_empty_folders(DiskPicture& after, const DiskPicture& start);

// The keys whose entries differ (present in one picture only included).
std::set<std::string> differing_keys(const DiskPicture& a, const DiskPicture& b);

// reapack.ini as ReaPack reads it (see above).
std::string reapack_ini_as_read(const std::string& text);

void PrintTo(const DiskPicture& picture, std::ostream* out);

}  // namespace lvkw_test
