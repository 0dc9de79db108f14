// A picture of the whole X screen, as `import -window root` takes it, and
// the two numbers the screenshot check needs.
#pragma once

#include <filesystem>
#include <string>

namespace lvkw_probe {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct ShotStats {
  bool saved = false;
  std::string error;
  double share_of_colour = 0;  // inside `area`
  bool all_equal = true;       // over the whole screen
};

// Saves the screen as PNG at `png` and measures which share of `area`'s
// pixels have exactly the colour 0xRRGGBB.
ShotStats root_shot(const std::filesystem::path& png, Rect area, unsigned rgb);

}  // namespace lvkw_probe
