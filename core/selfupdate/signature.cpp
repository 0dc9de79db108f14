// Ed25519 verification on libsodium:
// 1. decode the key and the signature from hexadecimal;
// 2. check that the key encodes a point (y below p, no "negative" zero, and
//    libsodium finds its x), so that a bad key reads as such rather than as
//    a mismatch: the verifier below tells no reasons apart;
// 3. crypto_sign_verify_detached does the rest. It refuses a key that is not
//    canonical or has small order, an R of small order and S >= L, then
//    checks the group equation against R's exact encoding.
#include "core/selfupdate/signature.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/selfupdate/update_site.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::selfupdate {
namespace {

using Bytes = std::vector<unsigned char>;
using Encoding = std::array<unsigned char, 32>;

Error failure(std::string_view reason) { return Error::unsupported("update signature: " + std::string(reason)); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Both cases accepted; none for an odd length or a non-hexadecimal character.
std::optional<Bytes> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_value(text[i]);
    const int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return out;
}

// Little-endian encodings of y, without the sign bit of x.
constexpr Encoding kP = {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
constexpr Encoding kOne = {0x01};
constexpr Encoding kPMinusOne = {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};

// Whether the 32 bytes are the RFC 8032 encoding of a curve point.
bool is_point_encoding(const unsigned char* enc) {
  Encoding y{};
  std::copy(enc, enc + 32, y.begin());
  const bool sign = (y[31] & 0x80) != 0;
  y[31] &= 0x7f;
  // y < p, compared from the most significant byte.
  if (!std::lexicographical_compare(y.rbegin(), y.rend(), kP.rbegin(), kP.rend())) return false;
  // x = 0 exactly for y = 1 and y = p - 1; its sign bit must then be clear.
  if (sign && (y == kOne || y == kPMinusOne)) return false;
  // libsodium decodes any point here, of small order or not, and refuses a
  // y for which (y^2 - 1) / (d*y^2 + 1) has no square root.
  Encoding sum{};
  return crypto_core_ed25519_add(sum.data(), enc, enc) == 0;
}

}  // namespace

Result<void> verify_signature_with(std::string_view key_hex, std::string_view message, std::string_view signature) {
  const std::optional<Bytes> key = from_hex(key_hex);
  if (!key || key->size() != 32) return std::unexpected(failure("bad public key"));

  const std::optional<Bytes> sig = from_hex(util::utf8::trim(signature));
  if (!sig || sig->size() != 64) return std::unexpected(failure("bad signature format"));

  // Safe to call from several threads and more than once.
  if (sodium_init() < 0) return std::unexpected(failure("does not match"));
  if (!is_point_encoding(key->data())) return std::unexpected(failure("bad public key"));

  if (crypto_sign_verify_detached(sig->data(), reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                  key->data()) != 0) {
    return std::unexpected(failure("does not match"));
  }
  return {};
}

Result<void> verify_signature(std::string_view message, std::string_view signature) {
  return verify_signature_with(UPDATE_KEY_HEX, message, signature);
}

}  // namespace lvkw_core::selfupdate
