// Hexadecimal text to bytes, as the update manifest and the built-in public key write them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace update {

// The bytes written by `text`, two characters per byte from the start: digits and the
// letters a to f in either case, or a "+" followed by one such digit (which reads as that
// digit alone). nullopt for a text of odd length, one holding a character outside ASCII,
// or one with a pair that does not read so. An empty text gives no bytes.
std::optional<std::string> hex_to_bytes(std::string_view text);

}  // namespace update
