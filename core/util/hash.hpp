// SHA-256 and SHA-1 digests on OpenSSL, as lower-case hexadecimal text.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace lvkw_core::util::hash {

std::string sha256_hex(std::string_view bytes);
std::string sha1_hex(std::string_view bytes);

// Incremental SHA-256 for data that arrives in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  void update(std::string_view bytes);
  // The digest of everything given so far; the hasher is spent afterwards.
  std::string finish_hex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Streams a regular file through SHA-256 in large blocks. Anything else (a
// FIFO, a device, a folder) is refused with Error::Io, without waiting.
// With `cancel`, the flag is read every few MB: Cancelled "cancelled".
Result<std::string> sha256_file(const std::filesystem::path& path, const std::atomic<bool>* cancel = nullptr);

// Lower-case hex of raw bytes.
std::string to_hex(const unsigned char* data, std::size_t len);

}  // namespace lvkw_core::util::hash
