#include "base/toml_nesting.h"

#include <algorithm>
#include <vector>

namespace toml_nesting {

namespace {

// Just past the string whose opening quote is at `at`. A one-line string ends after its
// closing quote, or at the line end when it has none; a multi-line one ("""...""" or
// '''...''') after its closing triple quote and up to two more quotes that belong to it.
// Only basic strings (double quotes) have backslash escapes.
std::size_t skip_string(std::string_view t, std::size_t at) {
    const char quote = t[at];
    const bool basic = quote == '"';
    const std::string_view triple = basic ? "\"\"\"" : "'''";
    if (t.substr(at, 3) == triple) {
        std::size_t i = at + 3;
        while (i < t.size()) {
            if (basic && t[i] == '\\') {
                i += 2;
            } else if (t.substr(i, 3) == triple) {
                i += 3;
                for (int extra = 0; extra < 2 && i < t.size() && t[i] == quote; ++extra) ++i;
                return i;
            } else {
                ++i;
            }
        }
        return t.size();
    }
    std::size_t i = at + 1;
    while (i < t.size() && t[i] != '\n') {
        if (basic && t[i] == '\\' && i + 1 < t.size() && t[i + 1] != '\n') i += 2;
        else if (t[i] == quote) return i + 1;
        else ++i;
    }
    return std::min(i, t.size());
}

// The position of the line end that ends the comment starting at `at` (or the text's end).
std::size_t skip_comment(std::string_view t, std::size_t at) {
    const auto end = t.find('\n', at);
    return end == std::string_view::npos ? t.size() : end;
}

}  // namespace

std::optional<std::size_t> first_too_deep_line(std::string_view t, std::size_t limit) {
    // What the scan expects next: the start of a line (a header, a key or nothing), a key
    // (its parts separated by dots, up to "="), a value, or what may follow a value.
    enum class Expect { LineStart, Key, Value, AfterValue };
    // An open inline table or array, with its own level.
    struct Open {
        bool array;
        std::size_t level;
    };
    std::vector<Open> open;
    Expect expect = Expect::LineStart;
    std::size_t section = 0;      // the level of the table the last header opened
    std::size_t key_level = 0;    // the level of the key part just read
    std::size_t value_level = 0;  // the level of the value to come

    std::size_t i = t.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    const auto line_of = [&](std::size_t at) {
        return static_cast<std::size_t>(1 + std::count(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    };
    // A key of the table at `level`: its first part lies one level below.
    const auto start_key = [&](std::size_t level) {
        key_level = level + 1;
        expect = Expect::Key;
        return key_level <= limit;
    };

    while (i < t.size()) {
        const char c = t[i];
        if (c == '#') {
            i = skip_comment(t, i);
            continue;
        }
        switch (expect) {
            case Expect::LineStart:
                if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                    ++i;
                } else if (c == '[') {
                    // [a.b.c] opens a table at the level of its parts; [[a.b.c]] an
                    // array of tables, whose new table lies one level deeper.
                    const bool array = i + 1 < t.size() && t[i + 1] == '[';
                    std::size_t level = array ? 2 : 1;
                    if (level > limit) return line_of(i);
                    std::size_t j = i + (array ? 2 : 1);
                    while (j < t.size() && t[j] != ']' && t[j] != '\n') {
                        if (t[j] == '"' || t[j] == '\'') {
                            j = skip_string(t, j);
                            continue;
                        }
                        if (t[j] == '.' && ++level > limit) return line_of(j);
                        ++j;
                    }
                    section = level;
                    i = j;
                    expect = Expect::AfterValue;
                } else {
                    if (!start_key(section)) return line_of(i);
                }
                break;

            case Expect::Key:
                if (c == '"' || c == '\'') {
                    i = skip_string(t, i);
                    continue;
                }
                if (c == '.') {
                    if (++key_level > limit) return line_of(i);
                } else if (c == '=') {
                    value_level = key_level;
                    expect = Expect::Value;
                } else if (c == '\n' && open.empty()) {
                    expect = Expect::LineStart;
                } else if (c == '}' && !open.empty() && !open.back().array) {
                    open.pop_back();  // {} or a trailing comma
                    expect = Expect::AfterValue;
                }
                ++i;
                break;

            case Expect::Value:
                if (c == '"' || c == '\'') {
                    i = skip_string(t, i);
                    expect = Expect::AfterValue;
                    continue;
                }
                if (c == '{') {
                    open.push_back({false, value_level});
                    if (!start_key(value_level)) return line_of(i);
                } else if (c == '[') {
                    if (value_level + 1 > limit) return line_of(i);
                    open.push_back({true, value_level});
                    ++value_level;
                } else if (c == ']' && !open.empty() && open.back().array) {
                    open.pop_back();  // [] or a trailing comma
                    expect = Expect::AfterValue;
                } else if (c == '\n') {
                    if (open.empty()) expect = Expect::LineStart;
                } else if (c != ' ' && c != '\t' && c != '\r') {
                    expect = Expect::AfterValue;  // a number, boolean or time
                }
                ++i;
                break;

            case Expect::AfterValue:
                if (c == '"' || c == '\'') {
                    i = skip_string(t, i);
                    continue;
                }
                if (c == '\n') {
                    if (open.empty()) expect = Expect::LineStart;
                } else if (c == ',' && !open.empty()) {
                    if (open.back().array) {
                        value_level = open.back().level + 1;
                        expect = Expect::Value;
                    } else if (!start_key(open.back().level)) {
                        return line_of(i);
                    }
                } else if (c == ']' && !open.empty() && open.back().array) {
                    open.pop_back();
                } else if (c == '}' && !open.empty() && !open.back().array) {
                    open.pop_back();
                }
                ++i;
                break;
        }
    }
    return std::nullopt;
}

std::string too_deep_text(std::size_t line) {
    return "keys and values nested more than " + std::to_string(MAX_DEPTH) + " levels deep (line " +
           std::to_string(line) + ")";
}

}  // namespace toml_nesting
