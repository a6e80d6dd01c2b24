#include "update/hex.h"

namespace update {

namespace {

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One pair as an unsigned base-16 number: two digits, or "+" and one digit.
int pair_value(char first, char second) {
    const int low = digit_value(second);
    if (low < 0) return -1;
    if (first == '+') return low;
    const int high = digit_value(first);
    if (high < 0) return -1;
    return high * 16 + low;
}

}  // namespace

std::optional<std::string> hex_to_bytes(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int v = pair_value(text[i], text[i + 1]);
        if (v < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(v));
    }
    return bytes;
}

}  // namespace update
