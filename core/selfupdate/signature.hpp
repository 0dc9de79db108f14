// The detached Ed25519 signature of the update manifest. Verification is
// strict: besides RFC 8032's checks it refuses a public key or a signature
// whose R is a point of small order, for which a signature can be made
// without the private key.
#pragma once

#include <string_view>

#include "core/error.hpp"

namespace lvkw_core::selfupdate {

// Verifies `signature` (hexadecimal text, either case, white space around
// it allowed) over `message` with the built-in update key. Every failure is
// Unsupported "update signature: {reason}".
Result<void> verify_signature(std::string_view message, std::string_view signature);

// The same with the public key given as 64 hexadecimal digits.
Result<void> verify_signature_with(std::string_view key_hex, std::string_view message, std::string_view signature);

}  // namespace lvkw_core::selfupdate
