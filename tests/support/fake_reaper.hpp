// Fake REAPER installations on disk for tests.
//
// make_fake_reaper builds a program folder with an executable "reaper" (a
// tiny shell script), optionally "reaper.ini" and "whatsnew.txt", and a
// resource folder with the subfolders REAPER creates (Scripts, Effects,
// UserPlugins):
// - portable: reaper.ini beside the program; the program folder is the
//   resource folder;
// - standard: no reaper.ini in the program folder; the resource folder is
//   REAPER's default one for this machine (inside the TempDir's home while a
//   TempDir lives), or the folder given in `resource_dir`.
//
//   lvkw_test::TempDir tmp;
//   auto reaper = lvkw_test::make_fake_reaper(tmp / "REAPER", {.portable = true, .whatsnew = "v7.28\n"});
//   reaper.add_resource("Scripts/a.lua", "-- @version 1.0\n");
//
// Every helper throws std::runtime_error when the disk refuses, so a broken
// fixture stops the test at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lvkw_test {

struct FakeReaperSpec {
  // reaper.ini beside the program; the program folder is the resource folder.
  bool portable = false;
  // Text of reaper.ini in the program folder; a portable folder without one
  // gets "[REAPER]\n". Setting it on a standard spec makes the folder portable.
  std::optional<std::string> reaper_ini = std::nullopt;
  // Text of whatsnew.txt in the program folder; none writes no file.
  std::optional<std::string> whatsnew = std::nullopt;
  // Standard installations only: the resource folder (default: REAPER's
  // default resource folder for this machine's environment).
  std::optional<std::filesystem::path> resource_dir = std::nullopt;
};

struct FakeReaper {
  std::filesystem::path program_dir;
  std::filesystem::path resource_dir;
  std::filesystem::path executable;  // program_dir / "reaper"
  bool portable = false;

  // Writes a file below the resource folder (parents created); returns its path.
  std::filesystem::path add_resource(const std::filesystem::path& rel, std::string_view content) const;
};

// Builds the folders (existing ones are reused) and returns where things are.
FakeReaper make_fake_reaper(const std::filesystem::path& program_dir, const FakeReaperSpec& spec = {});

// Writes a file with its parent folders; returns the path.
std::filesystem::path write_file(const std::filesystem::path& path, std::string_view content);

}  // namespace lvkw_test
