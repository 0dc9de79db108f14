// Ed25519 verification:
// 1. decode the key and the signature from hexadecimal;
// 2. decode the key as a point ourselves (y < p, x^2 = (y^2-1)/(d*y^2+1) has
//    a root, no "negative" zero), since OpenSSL accepts encodings RFC 8032
//    refuses;
// 3. refuse a key or an R of small order (8*P is the neutral point), which
//    OpenSSL does not check;
// 4. let OpenSSL do the rest (S < L, the group equation).
#include "core/selfupdate/signature.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/selfupdate/update_site.hpp"
#include "core/util/utf8.hpp"

namespace lvkw_core::selfupdate {
namespace {

using Bytes = std::vector<unsigned char>;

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

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn() { return Bn(BN_new()); }

// Arithmetic modulo p = 2^255 - 19 on the curve -x^2 + y^2 = 1 + d*x^2*y^2.
class Field {
 public:
  Field() : ctx_(BN_CTX_new()), p_(bn()), d_(bn()) {
    ok_ = ctx_ && p_ && d_;
    if (!ok_) return;
    // p = 2^255 - 19; d = -121665 / 121666.
    Bn num = bn(), den = bn();
    ok_ = num && den && BN_set_bit(p_.get(), 255) && BN_sub_word(p_.get(), 19) && BN_set_word(num.get(), 121665) &&
          BN_sub(num.get(), p_.get(), num.get()) && BN_set_word(den.get(), 121666) &&
          BN_mod_inverse(den.get(), den.get(), p_.get(), ctx_.get()) &&
          BN_mod_mul(d_.get(), num.get(), den.get(), p_.get(), ctx_.get());
  }

  bool ok() const { return ok_; }

  struct Point {
    Bn x, y;
  };

  // The point an RFC 8032 encoding names; none for an invalid encoding.
  std::optional<Point> decode(const unsigned char* enc) {
    std::array<unsigned char, 32> le{};
    std::copy(enc, enc + 32, le.begin());
    const bool sign = (le[31] & 0x80) != 0;
    le[31] &= 0x7f;
    Point pt{bn(), bn()};
    Bn u = bn(), v = bn(), one = bn();
    if (!pt.x || !pt.y || !u || !v || !one || !BN_lebin2bn(le.data(), 32, pt.y.get()) || !BN_one(one.get())) {
      return std::nullopt;
    }
    if (BN_cmp(pt.y.get(), p_.get()) >= 0) return std::nullopt;
    // u = y^2 - 1, v = d*y^2 + 1, x^2 = u / v.
    if (!BN_mod_sqr(u.get(), pt.y.get(), p_.get(), ctx_.get()) ||
        !BN_mod_mul(v.get(), u.get(), d_.get(), p_.get(), ctx_.get()) ||
        !BN_mod_add(v.get(), v.get(), one.get(), p_.get(), ctx_.get()) ||
        !BN_mod_sub(u.get(), u.get(), one.get(), p_.get(), ctx_.get()) || BN_is_zero(v.get()) ||
        !BN_mod_inverse(v.get(), v.get(), p_.get(), ctx_.get()) ||
        !BN_mod_mul(u.get(), u.get(), v.get(), p_.get(), ctx_.get())) {
      return std::nullopt;
    }
    // BN_mod_sqrt checks its result and fails when u has no square root.
    BIGNUM* root = BN_mod_sqrt(pt.x.get(), u.get(), p_.get(), ctx_.get());
    ERR_clear_error();
    if (!root) return std::nullopt;
    if (BN_is_zero(pt.x.get())) {
      if (sign) return std::nullopt;
    } else if (BN_is_odd(pt.x.get()) != sign) {
      if (!BN_sub(pt.x.get(), p_.get(), pt.x.get())) return std::nullopt;
    }
    return pt;
  }

  // Whether 8 * pt is the neutral point (0, 1), that is, pt has small order.
  // When the arithmetic itself fails the point counts as small: refuse.
  bool small_order(const Point& pt) {
    Point q{bn(), bn()};
    if (!q.x || !q.y || !BN_copy(q.x.get(), pt.x.get()) || !BN_copy(q.y.get(), pt.y.get())) return true;
    for (int i = 0; i < 3; ++i) {
      if (!twice(q)) return true;
    }
    return BN_is_zero(q.x.get()) && BN_is_one(q.y.get());
  }

 private:
  // q = q + q by the complete addition law:
  // x3 = 2*x*y / (1 + d*x^2*y^2), y3 = (y^2 + x^2) / (1 - d*x^2*y^2).
  bool twice(Point& q) {
    Bn xy = bn(), t = bn(), one = bn(), den = bn(), nx = bn(), ny = bn(), sq = bn();
    BN_CTX* c = ctx_.get();
    const BIGNUM* p = p_.get();
    return xy && t && one && den && nx && ny && sq && BN_one(one.get()) &&
           BN_mod_mul(xy.get(), q.x.get(), q.y.get(), p, c) &&         // x*y
           BN_mod_sqr(t.get(), xy.get(), p, c) &&                       // x^2*y^2
           BN_mod_mul(t.get(), t.get(), d_.get(), p, c) &&              // d*x^2*y^2
           BN_mod_add(den.get(), one.get(), t.get(), p, c) &&           // 1 + t
           BN_mod_inverse(den.get(), den.get(), p, c) &&                //
           BN_mod_add(nx.get(), xy.get(), xy.get(), p, c) &&            // 2*x*y
           BN_mod_mul(nx.get(), nx.get(), den.get(), p, c) &&           //
           BN_mod_sub(den.get(), one.get(), t.get(), p, c) &&           // 1 - t
           BN_mod_inverse(den.get(), den.get(), p, c) &&                //
           BN_mod_sqr(ny.get(), q.y.get(), p, c) &&                     // y^2
           BN_mod_sqr(sq.get(), q.x.get(), p, c) &&                     // x^2
           BN_mod_add(ny.get(), ny.get(), sq.get(), p, c) &&            //
           BN_mod_mul(ny.get(), ny.get(), den.get(), p, c) &&           //
           BN_copy(q.x.get(), nx.get()) && BN_copy(q.y.get(), ny.get());
  }

  std::unique_ptr<BN_CTX, CtxFree> ctx_;
  Bn p_, d_;
  bool ok_ = false;
};

bool openssl_verify(const Bytes& key, std::string_view message, const Bytes& signature) {
  struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  struct MdFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_PKEY, KeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
  const bool good = pkey && md && EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
                    EVP_DigestVerify(md.get(), signature.data(), signature.size(),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  ERR_clear_error();
  return good;
}

}  // namespace

Result<void> verify_signature_with(std::string_view key_hex, std::string_view message, std::string_view signature) {
  const std::optional<Bytes> key = from_hex(key_hex);
  if (!key || key->size() != 32) return std::unexpected(failure("bad public key"));

  const std::optional<Bytes> sig = from_hex(util::utf8::trim(signature));
  if (!sig || sig->size() != 64) return std::unexpected(failure("bad signature format"));

  Field field;
  if (!field.ok()) return std::unexpected(failure("does not match"));
  const std::optional<Field::Point> a = field.decode(key->data());
  if (!a) return std::unexpected(failure("bad public key"));

  // An R that is no point at all cannot match either; OpenSSL refuses it below.
  const std::optional<Field::Point> r = field.decode(sig->data());
  if (field.small_order(*a) || (r && field.small_order(*r))) return std::unexpected(failure("does not match"));

  if (!openssl_verify(*key, message, *sig)) return std::unexpected(failure("does not match"));
  return {};
}

Result<void> verify_signature(std::string_view message, std::string_view signature) {
  return verify_signature_with(UPDATE_KEY_HEX, message, signature);
}

}  // namespace lvkw_core::selfupdate
