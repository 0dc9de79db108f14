/*
 * Computes SHA-256 and SHA-1 digests as lowercase hex text with OpenSSL. Short inputs go through
 * digest_hex in one call, while the Sha256 class takes data piece by piece: any number of update
 * calls, then one finish_hex. sha256_file is built on that class and reads in blocks, so memory
 * use does not grow with the file.
 */
#include "core/util/hash.hpp"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/util/cancel_poll.hpp"
#include "core/util/unique_fd.hpp"

namespace lvkw_core::util::hash {
namespace {

std::string digest_hex(const EVP_MD* md, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  // OpenSSL sets this to the digest's real size: 32 bytes for SHA-256, giving 64 hex digits, and
  // 20 for SHA-1, giving 40.
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr);
  return to_hex(out, len);
}

}  // namespace

std::string to_hex(const unsigned char* data, std::size_t len) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(len * 2, '0');
  for (std::size_t i = 0; i < len; ++i) {
    // The high half comes first: 0xAF gives 10 and 15, so "af", and 0x05 keeps its zero as "05".
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0F];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) { return digest_hex(EVP_sha256(), bytes); }
std::string sha1_hex(std::string_view bytes) { return digest_hex(EVP_sha1(), bytes); }

struct Sha256::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) { EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr); }
// Defaulted below the definition of Impl, because deleting an Impl needs the complete type.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()); }

std::string Sha256::finish_hex() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // This ends the context's computation; update must not be called on it afterwards.
  EVP_DigestFinal_ex(impl_->ctx, out, &len);
  return to_hex(out, len);
}

Result<std::string> sha256_file(const std::filesystem::path& path, const std::atomic<bool>* cancel) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer, forever if none comes.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(Error::io_errno(path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(Error::io_errno(path, errno));
  // Only a regular file has a digest: a FIFO or a device may never end.
  if (!S_ISREG(st.st_mode)) return std::unexpected(Error::io_errno(path, S_ISDIR(st.st_mode) ? EISDIR : ENOTSUP));
  // O_NONBLOCK was wanted only for the open. It is cleared before reading, and the other status
  // flags are kept.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(Error::io_errno(path, errno));
  }
  Sha256 hasher;
  CancelPoll poll(cancel);
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::io_errno(path, errno));
    }
    if (n == 0) break;
    // Blocks hold at most 1 MiB and the poll reads the flag every 4 MiB, so with full blocks it
    // looks on each fourth read. A file under 4 MiB is hashed to the end even if the flag is set.
    if (poll.cancelled_after(static_cast<std::uint64_t>(n))) return std::unexpected(Error::cancelled("cancelled"));
    hasher.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  return hasher.finish_hex();
}

}  // namespace lvkw_core::util::hash
