#include "base/unicode_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace unicode {

namespace {

struct LowerRun {
    char32_t first, last, step;
    int delta;
};
struct MultiLower {
    char32_t from;
    char32_t to[3];  // zero-terminated when shorter
};
struct CodeRange {
    char32_t first, last;
};

#include "base/unicode_tables.inc"

template <std::size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t c) {
    auto it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                               [](char32_t v, const CodeRange& r) { return v < r.first; });
    return it != std::begin(ranges) && c <= std::prev(it)->last;
}

constexpr char32_t CAPITAL_SIGMA = 0x3A3;
constexpr char32_t SMALL_SIGMA = 0x3C3;
constexpr char32_t FINAL_SIGMA = 0x3C2;

bool cased(char32_t c) { return in_ranges(CASED, c); }
bool case_ignorable(char32_t c) { return in_ranges(CASE_IGNORABLE, c); }

// One decoded character: its code point (nullopt for an invalid byte) and its length.
struct Decoded {
    std::optional<char32_t> cp;
    std::size_t length;
};

Decoded decode_at(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t len;
    char32_t cp;
    if (c < 0x80) return {c, 1};
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
    else return {std::nullopt, 1};
    if (i + len > s.size()) return {std::nullopt, 1};
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return {std::nullopt, 1};
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return {std::nullopt, 1};
    if (cp >= 0xD800 && cp <= 0xDFFF) return {std::nullopt, 1};
    return {cp, len};
}


// The text's characters; an invalid byte is kept as it is, so it can be written back
// unchanged.
struct Item {
    char32_t cp;
    bool valid;
    unsigned char raw;
};

std::vector<Item> decode_all(std::string_view s) {
    std::vector<Item> items;
    for (std::size_t i = 0; i < s.size();) {
        Decoded d = decode_at(s, i);
        if (d.cp) items.push_back({*d.cp, true, 0});
        else items.push_back({0, false, static_cast<unsigned char>(s[i])});
        i += d.length;
    }
    return items;
}

void append_simple_lower(std::string& out, char32_t c) {
    for (const auto& m : LOWER_MULTI)
        if (m.from == c) {
            for (char32_t t : m.to)
                if (t) append_utf8(out, t);
            return;
        }
    auto it = std::upper_bound(std::begin(LOWER_RUNS), std::end(LOWER_RUNS), c,
                               [](char32_t v, const LowerRun& r) { return v < r.first; });
    if (it != std::begin(LOWER_RUNS)) {
        const LowerRun& r = *std::prev(it);
        if (c <= r.last && (c - r.first) % r.step == 0) {
            append_utf8(out, static_cast<char32_t>(static_cast<std::int64_t>(c) + r.delta));
            return;
        }
    }
    append_utf8(out, c);
}

// Skips case-ignorable characters from `i` in direction `dir` and tells whether the
// character reached is cased.
bool case_ignorable_then_cased(const std::vector<Item>& items, std::ptrdiff_t i, std::ptrdiff_t dir) {
    for (; i >= 0 && i < static_cast<std::ptrdiff_t>(items.size()); i += dir) {
        const Item& it = items[static_cast<std::size_t>(i)];
        if (!it.valid) return false;
        if (case_ignorable(it.cp)) continue;
        return cased(it.cp);
    }
    return false;
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string lower_case(std::string_view text) {
    const auto items = decode_all(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        if (!it.valid) {
            out += static_cast<char>(it.raw);
        } else if (it.cp == CAPITAL_SIGMA) {
            const auto at = static_cast<std::ptrdiff_t>(i);
            const bool word_final =
                case_ignorable_then_cased(items, at - 1, -1) && !case_ignorable_then_cased(items, at + 1, 1);
            append_utf8(out, word_final ? FINAL_SIGMA : SMALL_SIGMA);
        } else {
            append_simple_lower(out, it.cp);
        }
    }
    return out;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x9 && c <= 0xD) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        Decoded d = decode_at(text, begin);
        if (!d.cp || !is_unicode_space(*d.cp)) break;
        begin += d.length;
    }
    std::size_t end = begin;
    for (std::size_t i = begin; i < text.size();) {
        Decoded d = decode_at(text, i);
        i += d.length;
        if (!d.cp || !is_unicode_space(*d.cp)) end = i;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> found;
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decode_at(text, i);
        const bool space = d.cp && is_unicode_space(*d.cp);
        if (space && start != std::string_view::npos) {
            found.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = i;
        }
        i += d.length;
    }
    if (start != std::string_view::npos) found.push_back(text.substr(start));
    return found;
}

std::string quote_for_log(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        Decoded d = decode_at(text, i);
        // An invalid byte shows as the replacement character, as a lossy decoding would.
        const char32_t c = d.cp.value_or(0xFFFD);
        i += d.length;
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        if (in_ranges(ESCAPED_IN_LOG, c)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
            out += buf;
        } else {
            append_utf8(out, c);
        }
    }
    out += '"';
    return out;
}

std::string quote_list_for_log(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ", ";
        out += quote_for_log(texts[i]);
    }
    out += "]";
    return out;
}

}  // namespace unicode
