// The table that lvkw_embed_assets generates at build time from app/ui/.
// Only app/assets.cpp reads it; everything else goes through find_asset().
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace lvkw_app {

struct EmbeddedFile {
  std::string_view path;       // "/index.html"
  std::string_view mime_type;
  std::string_view deflated;   // zlib stream
  std::size_t size;            // inflated size
};

// Sorted by path in byte order.
std::span<const EmbeddedFile> embedded_files();

}  // namespace lvkw_app
