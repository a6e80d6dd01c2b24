// Version texts of the launcher and of the releases the update site offers.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace update {

// The numbers of a dotted version text, one per part between dots (empty parts count).
// A part reads as an unsigned 32-bit decimal number: an optional "+" and one or more
// digits, at most 4294967295; any other part (empty, a letter, a "-", a space, too large)
// reads as 0. Never empty.
std::vector<std::uint32_t> parse_version(std::string_view text);

// True when `version` is newer than the running launcher's own version: the first
// differing number decides, and where one list is the start of the other the longer is
// newer.
bool is_newer_version(std::string_view version);

}  // namespace update
