#include "base/secret_mask.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/unicode_text.h"

namespace secret_mask {

namespace {

// A text with its escapes resolved, each of its bytes remembering the stretch of the
// original text it was read from (a plain byte: itself; a resolved escape: the whole escape).
struct Decoded {
    std::string bytes;
    std::vector<std::size_t> from;  // per byte: first byte of its stretch in the original
    std::vector<std::size_t> to;    // per byte: one past the last byte of its stretch
};

std::optional<char32_t> hex_number(std::string_view text, std::size_t at, std::size_t digits) {
    if (at > text.size() || text.size() - at < digits) return std::nullopt;
    char32_t value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        value = value * 16 + static_cast<char32_t>(d);
    }
    return value;
}

bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The escape starting with the backslash at `at`: its length and the character it stands
// for; length 0 when no character escape starts there.
std::pair<std::size_t, char32_t> read_escape(std::string_view text, std::size_t at) {
    if (at + 1 >= text.size()) return {0, 0};
    switch (text[at + 1]) {
        case '"': return {2, U'"'};
        case '\\': return {2, U'\\'};
        case '/': return {2, U'/'};
        case 'b': return {2, U'\b'};
        case 'f': return {2, U'\f'};
        case 'n': return {2, U'\n'};
        case 'r': return {2, U'\r'};
        case 't': return {2, U'\t'};
        case 'u': {
            const auto unit = hex_number(text, at + 2, 4);
            if (!unit || is_low_surrogate(*unit)) return {0, 0};
            if (!is_high_surrogate(*unit)) return {6, *unit};
            // A character beyond the first plane is written as two escapes, a surrogate pair.
            if (text.substr(at + 6, 2) != "\\u") return {0, 0};
            const auto low = hex_number(text, at + 8, 4);
            if (!low || !is_low_surrogate(*low)) return {0, 0};
            return {12, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00)};
        }
        case 'U': {
            const auto code = hex_number(text, at + 2, 8);
            if (!code || *code > 0x10FFFF || is_high_surrogate(*code) || is_low_surrogate(*code)) return {0, 0};
            return {10, *code};
        }
        default: return {0, 0};
    }
}

Decoded decode(std::string_view text) {
    Decoded d;
    d.bytes.reserve(text.size());
    d.from.reserve(text.size());
    d.to.reserve(text.size());
    std::string character;
    for (std::size_t at = 0; at < text.size();) {
        const auto [length, code] = text[at] == '\\' ? read_escape(text, at) : std::pair<std::size_t, char32_t>{0, 0};
        if (length == 0) {
            d.bytes.push_back(text[at]);
            d.from.push_back(at);
            d.to.push_back(at + 1);
            ++at;
            continue;
        }
        character.clear();
        unicode::append_utf8(character, code);
        for (char b : character) {
            d.bytes.push_back(b);
            d.from.push_back(at);
            d.to.push_back(at + length);
        }
        at += length;
    }
    return d;
}

// Every place of `needle` in `haystack`, from left to right, none overlapping the one before.
template <class Each>
void each_occurrence(std::string_view haystack, std::string_view needle, Each each) {
    for (std::size_t from = 0, at; (at = haystack.find(needle, from)) != std::string_view::npos;
         from = at + needle.size())
        each(at);
}

}  // namespace

std::string mask(std::string_view text, std::string_view secret) {
    if (secret.empty()) return std::string(text);
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    each_occurrence(text, secret, [&](std::size_t at) { spans.emplace_back(at, at + secret.size()); });
    if (text.find('\\') != std::string_view::npos) {
        const Decoded d = decode(text);
        each_occurrence(d.bytes, secret,
                        [&](std::size_t at) { spans.emplace_back(d.from[at], d.to[at + secret.size() - 1]); });
    }
    if (spans.empty()) return std::string(text);
    std::sort(spans.begin(), spans.end());

    std::string out;
    std::size_t done = 0;
    for (std::size_t i = 0; i < spans.size();) {
        const std::size_t start = spans[i].first;
        std::size_t stop = spans[i].second;
        for (++i; i < spans.size() && spans[i].first < stop; ++i) stop = std::max(stop, spans[i].second);
        out.append(text.substr(done, start - done));
        out += MARK;
        done = stop;
    }
    out.append(text.substr(done));
    return out;
}

}  // namespace secret_mask
