// The two cryptographic operations of self-update, through libsodium.
#pragma once

#include <string>
#include <string_view>

namespace update {

// True when `signature` (64 bytes) is a valid Ed25519 signature (RFC 8032) of `message`
// by `public_key` (32 bytes). False for any other length, and when the library cannot
// start.
bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature);

// The SHA-256 digest of `bytes` as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace update
