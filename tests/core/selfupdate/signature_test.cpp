#include "core/selfupdate/signature.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/selfupdate/update_site.hpp"
#include "core/util/hash.hpp"
#include "core/util/text_case.hpp"
#include "tests/support/signer.hpp"

namespace lvkw_core::selfupdate {
namespace {

using lvkw_test::TestSigner;
using lvkw_test::unhex;

std::string outcome(const Result<void>& r) { return r ? "ok" : r.error().message(); }

constexpr std::string_view kBadKey = "unsupported: update signature: bad public key";
constexpr std::string_view kBadFormat = "unsupported: update signature: bad signature format";
constexpr std::string_view kNoMatch = "unsupported: update signature: does not match";

TEST(VerifySignatureTest, SignatureTexts) {
  const TestSigner signer;
  const std::string key = signer.public_hex();
  const std::string message = "{\"version\":\"1.5.0\",\"files\":[]}\n";
  const std::string sig = signer.sign_hex(message);
  std::string spaced;
  for (std::size_t i = 0; i < sig.size(); i += 2) spaced += sig.substr(i, 2) + (i + 2 < sig.size() ? "  " : "");
  std::string flipped = sig;
  flipped[10] = flipped[10] == '0' ? '1' : '0';

  struct Row {
    std::string name, signature;
    std::string_view expected;
  };
  const std::vector<Row> rows = {
      {"lower case", sig, "ok"},
      {"upper case", util::text_case::ascii_upper(sig), "ok"},
      {"final newline", sig + "\n", "ok"},
      {"white space around", " \t" + sig + "\r\n\xE3\x80\x80", "ok"},
      {"127 digits", sig.substr(0, 127), kBadFormat},
      {"126 digits", sig.substr(0, 126), kBadFormat},
      {"130 digits", sig + "00", kBadFormat},
      {"one space inside", sig.substr(0, 64) + " " + sig.substr(64), kBadFormat},
      {"spaced pairs", spaced, kBadFormat},
      {"not hexadecimal", "zz" + sig.substr(2), kBadFormat},
      {"replacement character", "\xEF\xBF\xBD" + sig.substr(3), kBadFormat},
      {"empty", "", kBadFormat},
      {"one byte changed", flipped, kNoMatch},
  };
  for (const Row& r : rows) EXPECT_EQ(outcome(verify_signature_with(key, message, r.signature)), r.expected) << r.name;

  std::string changed = message;
  changed.back() = ' ';
  EXPECT_EQ(outcome(verify_signature_with(key, changed, sig)), kNoMatch);
  EXPECT_EQ(outcome(verify_signature_with(key, message + " ", sig)), kNoMatch);
  EXPECT_EQ(outcome(verify_signature_with(TestSigner(0x11).public_hex(), message, sig)), kNoMatch);
}

TEST(VerifySignatureTest, BuildKey) {
  const TestSigner signer;
  const std::string sig = signer.sign_hex("m");
  if (UPDATE_KEY_HEX.empty()) {
    // The default build trusts no key at all.
    EXPECT_EQ(outcome(verify_signature("m", sig)), kBadKey);
  } else {
    EXPECT_EQ(UPDATE_KEY_HEX.size(), 64u);
    EXPECT_EQ(outcome(verify_signature("m", sig)), kNoMatch);
  }
}

TEST(VerifySignatureTest, Rfc8032Vector) {
  // RFC 8032, section 7.1, test 1 (empty message).
  const std::string key = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
  const std::string sig =
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
      "24655141438e7a100b";
  EXPECT_EQ(outcome(verify_signature_with(key, "", sig)), "ok");
  EXPECT_EQ(outcome(verify_signature_with(key, "x", sig)), kNoMatch);
}

TEST(VerifySignatureTest, PublicKeyTexts) {
  const TestSigner signer;
  const std::string sig = signer.sign_hex("m");
  const std::string key = signer.public_hex();
  const std::string ff30(60, 'f');
  struct Row {
    std::string name, key;
    std::string_view expected;
  };
  const std::vector<Row> rows = {
      {"empty (the default build)", "", kBadKey},
      {"63 digits", key.substr(0, 63), kBadKey},
      {"31 bytes", key.substr(0, 62), kBadKey},
      {"33 bytes", key + "00", kBadKey},
      {"not hexadecimal", "g" + key.substr(1), kBadKey},
      {"y = p", "ed" + ff30 + "7f", kBadKey},
      {"y = p + 1", "ee" + ff30 + "7f", kBadKey},
      {"x = 0 with the sign bit (y = 1)", "01" + std::string(60, '0') + "80", kBadKey},
      {"x = 0 with the sign bit (y = -1)", "ec" + ff30 + "ff", kBadKey},
      // The bad key is reported before a malformed signature would be.
      {"bad key, bad signature", "", kBadKey},
  };
  for (const Row& r : rows) {
    const std::string s = r.name == "bad key, bad signature" ? "xyz" : sig;
    EXPECT_EQ(outcome(verify_signature_with(r.key, "m", s)), r.expected) << r.name;
  }
  // A good key with a malformed signature is a format error.
  EXPECT_EQ(outcome(verify_signature_with(key, "m", "xyz")), kBadFormat);

  // Of the encodings y = 2..40 about half have no x: both answers must occur,
  // and a y without x is a bad key rather than a mismatch.
  int bad = 0, decoded = 0;
  for (int y = 2; y <= 40; ++y) {
    char head[3];
    std::snprintf(head, sizeof head, "%02x", y);
    const std::string r = outcome(verify_signature_with(head + std::string(62, '0'), "m", sig));
    (r == kBadKey ? bad : decoded) += 1;
    EXPECT_TRUE(r == kBadKey || r == kNoMatch) << r;
  }
  EXPECT_GT(bad, 5);
  EXPECT_GT(decoded, 5);
}

// The eight points of small order, in their canonical encodings.
const std::vector<std::string>& small_order_points() {
  static const std::vector<std::string> points = {
      "0100000000000000000000000000000000000000000000000000000000000000",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0000000000000000000000000000000000000000000000000000000000000080",
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
  };
  return points;
}

TEST(VerifySignatureTest, NeutralRThatOpenSslAcceptsIsRefused) {
  const TestSigner signer;
  const std::string message = "{\"version\":\"9.9.9\"}";
  const std::string forged = signer.neutral_r_signature_hex(message);
  ASSERT_EQ(forged.substr(0, 64), small_order_points()[0]);
  ASSERT_TRUE(signer.openssl_accepts(message, unhex(forged)));
  EXPECT_EQ(outcome(verify_signature_with(signer.public_hex(), message, forged)), kNoMatch);
}

TEST(VerifySignatureTest, SmallOrderKeysAreRefused) {
  // With a key A of small order, S = 0 and a small-order R satisfy the group
  // equation whenever R = -H(R || A || M) * A, which holds for some message
  // after a few tries. Find such a forgery with plain OpenSSL, then expect
  // the refusal for every combination.
  const std::string zero_s(64, '0');
  for (const std::string& key : small_order_points()) {
    std::vector<unsigned char> pub = unhex(key);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub.data(), pub.size()), EVP_PKEY_free);
    ASSERT_TRUE(pkey) << key;
    int accepted = 0;
    for (int i = 0; i < 16; ++i) {
      const std::string message = "builds" + std::to_string(i);
      for (const std::string& r : small_order_points()) {
        const std::vector<unsigned char> sig = unhex(r + zero_s);
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        if (EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
            EVP_DigestVerify(md.get(), sig.data(), sig.size(), reinterpret_cast<const unsigned char*>(message.data()),
                             message.size()) == 1) {
          ++accepted;
        }
        EXPECT_EQ(outcome(verify_signature_with(key, message, r + zero_s)), kNoMatch) << key << " " << r;
      }
    }
    EXPECT_GE(accepted, 1) << key;
  }
}

// A signature whose S is raised by the group order L still satisfies the
// group equation; only the rule S < L refuses it. A key moved off the prime
// subgroup by the point (0, -1) is a valid encoding: a mismatch, not a bad key.
TEST(VerifySignatureTest, ScalarAtLeastOrderAndMixedOrderKey) {
  const TestSigner signer;
  const std::string message = "{\"version\":\"9.9.9\"}";
  const std::vector<unsigned char> sig = unhex(signer.sign_hex(message));
  const std::vector<unsigned char> key = unhex(signer.public_hex());
  ASSERT_EQ(outcome(verify_signature_with(signer.public_hex(), message, signer.sign_hex(message))), "ok");

  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  auto number = [](const unsigned char* le) {
    return std::unique_ptr<BIGNUM, decltype(&BN_free)>(BN_lebin2bn(le, 32, nullptr), BN_free);
  };
  auto hex = [](const BIGNUM* n, std::array<unsigned char, 32> top_bits = {}) {
    std::array<unsigned char, 32> le{};
    BN_bn2lebinpad(n, le.data(), 32);
    le[31] |= top_bits[31];
    return util::hash::to_hex(le.data(), le.size());
  };

  // S + L.
  BIGNUM* l = nullptr;
  BN_dec2bn(&l, "7237005577332262213973186563042994240857116359379907606001950938285454250989");
  auto s = number(sig.data() + 32);
  BN_add(s.get(), s.get(), l);
  BN_free(l);
  const std::string raised = util::hash::to_hex(sig.data(), 32) + hex(s.get());
  EXPECT_EQ(outcome(verify_signature_with(signer.public_hex(), message, raised)), kNoMatch);

  // (x, y) + (0, -1) = (-x, -y): y' = p - y, and the sign of x flips.
  std::vector<unsigned char> y_bytes = key;
  y_bytes[31] &= 0x7f;
  auto y = number(y_bytes.data());
  auto p = number(unhex(small_order_points()[1]).data());  // p - 1
  BN_add_word(p.get(), 1);
  BN_sub(y.get(), p.get(), y.get());
  std::array<unsigned char, 32> sign{};
  sign[31] = (key[31] & 0x80) ? 0x00 : 0x80;
  const std::string mixed = hex(y.get(), sign);
  EXPECT_EQ(outcome(verify_signature_with(mixed, message, signer.sign_hex(message))), kNoMatch);
}

}  // namespace
}  // namespace lvkw_core::selfupdate
