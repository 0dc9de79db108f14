// A test-only Ed25519 key made from a fixed seed, to sign manifests the way
// the maker's release process does. No private key of the product exists in
// the repository; this one signs nothing but test data.
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/hash.hpp"

namespace lvkw_test {

class TestSigner {
 public:
  explicit TestSigner(unsigned char seed_byte = 0x5a) {
    for (std::size_t i = 0; i < seed_.size(); ++i) seed_[i] = static_cast<unsigned char>(seed_byte + i);
    key_.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed_.data(), seed_.size()));
    std::size_t len = public_.size();
    EVP_PKEY_get_raw_public_key(key_.get(), public_.data(), &len);
  }

  std::string public_hex() const { return lvkw_core::util::hash::to_hex(public_.data(), public_.size()); }

  std::string sign_hex(std::string_view message) const {
    std::array<unsigned char, 64> sig{};
    std::size_t len = sig.size();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(md.get(), sig.data(), &len, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return lvkw_core::util::hash::to_hex(sig.data(), sig.size());
  }

  // A signature whose R is the neutral point (01 and 31 zero bytes): with
  // S = H(R || A || M) * a mod L the group equation S*B = R + H*A holds, so
  // a verifier that does not refuse small-order R accepts it.
  std::string neutral_r_signature_hex(std::string_view message) const {
    std::array<unsigned char, 32> r{};
    r[0] = 1;
    // a: the clamped first half of SHA-512(seed).
    std::array<unsigned char, 64> hs = sha512({std::string_view(reinterpret_cast<const char*>(seed_.data()), 32)});
    hs[0] &= 248;
    hs[31] &= 127;
    hs[31] |= 64;
    const std::array<unsigned char, 64> h =
        sha512({std::string_view(reinterpret_cast<const char*>(r.data()), 32),
                std::string_view(reinterpret_cast<const char*>(public_.data()), 32), message});
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* a = BN_lebin2bn(hs.data(), 32, nullptr);
    BIGNUM* k = BN_lebin2bn(h.data(), 64, nullptr);
    BIGNUM* l = nullptr;
    BN_dec2bn(&l, "7237005577332262213973186563042994240857116359379907606001950938285454250989");
    BIGNUM* s = BN_new();
    BN_mod_mul(s, k, a, l, ctx);
    std::array<unsigned char, 64> sig{};
    std::copy(r.begin(), r.end(), sig.begin());
    BN_bn2lebinpad(s, sig.data() + 32, 32);
    BN_free(a);
    BN_free(k);
    BN_free(l);
    BN_free(s);
    BN_CTX_free(ctx);
    return lvkw_core::util::hash::to_hex(sig.data(), sig.size());
  }

  // Plain OpenSSL verification, without the small-order refusals.
  bool openssl_accepts(std::string_view message, const std::vector<unsigned char>& sig) const {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pub(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_.data(), public_.size()), EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pub.get()) == 1 &&
           EVP_DigestVerify(md.get(), sig.data(), sig.size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
  }

 private:
  static std::array<unsigned char, 64> sha512(std::initializer_list<std::string_view> parts) {
    std::array<unsigned char, 64> out{};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(md.get(), EVP_sha512(), nullptr);
    for (std::string_view p : parts) EVP_DigestUpdate(md.get(), p.data(), p.size());
    unsigned int len = 0;
    EVP_DigestFinal_ex(md.get(), out.data(), &len);
    return out;
  }

  struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  std::array<unsigned char, 32> seed_{};
  std::array<unsigned char, 32> public_{};
  std::unique_ptr<EVP_PKEY, KeyFree> key_;
};

inline std::vector<unsigned char> unhex(std::string_view hex) {
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

}  // namespace lvkw_test
