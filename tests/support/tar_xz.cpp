#include "tests/support/tar_xz.hpp"

#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

namespace lvkw_test {
namespace {

constexpr std::size_t kBlock = 512;

void put(std::string& header, std::size_t at, std::size_t width, std::string_view text) {
  std::memcpy(header.data() + at, text.data(), std::min(width, text.size()));
}

// An octal number of width - 1 digits and a NUL.
void put_octal(std::string& header, std::size_t at, std::size_t width, std::uint64_t value) {
  put(header, at, width, fmt::format("{:0{}o}", value, width - 1));
}

void pad(std::string& out) { out.append((kBlock - out.size() % kBlock) % kBlock, '\0'); }

std::string header_of(const TarEntry& e) {
  std::string h(kBlock, '\0');
  std::string_view name = e.name;
  if (name.size() > 100) {
    // Split at a "/" so that the name part fits; the prefix holds the rest.
    const std::size_t cut = name.find('/', name.size() - 101);
    if (cut == std::string_view::npos || cut > 155) throw std::runtime_error("tar name too long");
    put(h, 345, 155, name.substr(0, cut));
    name = name.substr(cut + 1);
  }
  put(h, 0, 100, name);
  put_octal(h, 100, 8, e.mode);
  put_octal(h, 108, 8, 0);
  put_octal(h, 116, 8, 0);
  put_octal(h, 124, 12, e.type == '0' || e.type == 'S' || e.sparse_size ? e.data.size() : 0);
  put_octal(h, 136, 12, static_cast<std::uint64_t>(e.mtime));
  h[156] = e.sparse_size ? 'S' : e.type;
  put(h, 157, 100, e.link);
  if (e.sparse_size) {
    // Old GNU header: one sparse region at offset 0, then the real size.
    put(h, 257, 8, std::string_view("ustar  \0", 8));
    put_octal(h, 386, 12, 0);
    put_octal(h, 398, 12, e.data.size());
    put_octal(h, 483, 12, *e.sparse_size);
  } else {
    put(h, 257, 6, std::string_view("ustar\0", 6));
    put(h, 263, 2, "00");
  }
  put(h, 265, 32, "root");
  put(h, 297, 32, "root");
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  put(h, 148, 8, fmt::format("{:06o}", sum));
  h[154] = '\0';
  h[155] = ' ';
  return h;
}

}  // namespace

TarEntry tar_file(std::string name, std::string data, unsigned mode) {
  return {.name = std::move(name), .type = '0', .data = std::move(data), .mode = mode};
}

TarEntry tar_dir(std::string name, unsigned mode) { return {.name = std::move(name), .type = '5', .mode = mode}; }

TarEntry tar_symlink(std::string name, std::string target) {
  return {.name = std::move(name), .type = '2', .link = std::move(target), .mode = 0777};
}

std::string tar_bytes(const std::vector<TarEntry>& entries) {
  std::string out;
  for (const TarEntry& e : entries) {
    out += header_of(e);
    if (e.type == '0' || e.sparse_size) {
      out += e.data;
      pad(out);
    }
  }
  out.append(2 * kBlock, '\0');
  return out;
}

std::string xz_bytes(std::string_view data) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  std::size_t pos = 0;
  const lzma_ret r = lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                                             data.size(), reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size());
  if (r != LZMA_OK) throw std::runtime_error("xz encoding failed");
  out.resize(pos);
  return out;
}

std::filesystem::path make_tar_xz(const std::filesystem::path& file, const std::vector<TarEntry>& entries) {
  std::filesystem::create_directories(file.parent_path());
  const std::string bytes = xz_bytes(tar_bytes(entries));
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("could not write " + file.string());
  return file;
}

}  // namespace lvkw_test
