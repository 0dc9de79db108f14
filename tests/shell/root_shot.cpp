/*
 * Copies the root window into memory, saves the copy as PNG and measures the same pixels. A failed
 * save still yields the measurements; if the screen cannot be read, the defaults come back with an
 * error text.
 */
#include "tests/shell/root_shot.hpp"

#include <gtk/gtk.h>

namespace lvkw_probe {

ShotStats root_shot(const std::filesystem::path& png, Rect area, unsigned rgb) {
  ShotStats stats;
  GdkWindow* root = gdk_get_default_root_window();
  const int width = gdk_window_get_width(root);
  const int height = gdk_window_get_height(root);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, width, height);
  if (shot == nullptr) {
    stats.error = "cannot read the screen";
    return stats;
  }
  GError* error = nullptr;
  stats.saved = gdk_pixbuf_save(shot, png.c_str(), "png", &error, nullptr) != FALSE;
  if (error != nullptr) {
    stats.error = error->message;
    g_error_free(error);
  }
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  auto colour_at = [&](int x, int y) {
    const guchar* p = pixels + y * stride + x * channels;
    // Bytes 0E, 10, 12 give 0x0E1012; an alpha byte is ignored.
    return (unsigned{p[0]} << 16) | (unsigned{p[1]} << 8) | unsigned{p[2]};
  };
  const unsigned first = colour_at(0, 0);
  // The break leaves only the inner loop; the test of all_equal here ends the outer one.
  for (int y = 0; y < height && stats.all_equal; ++y)
    for (int x = 0; x < width; ++x)
      if (colour_at(x, y) != first) {
        stats.all_equal = false;
        break;
      }
  long matching = 0, counted = 0;
  // Clips the area to the screen: x = -10 with width 100 covers columns 0 to 89. Nothing left
  // gives a share of 0.
  for (int y = std::max(area.y, 0); y < std::min(area.y + area.height, height); ++y)
    for (int x = std::max(area.x, 0); x < std::min(area.x + area.width, width); ++x) {
      ++counted;
      if (colour_at(x, y) == rgb) ++matching;
    }
  stats.share_of_colour = counted > 0 ? static_cast<double>(matching) / static_cast<double>(counted) : 0;
  g_object_unref(shot);
  return stats;
}

}  // namespace lvkw_probe
