#include "base/reg_output.h"

#include <string_view>

namespace reg_output {

namespace {

constexpr std::string_view kGap = "    ";

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool is_type_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// "    name    REG_TYPE    data", "    name    REG_TYPE    " or "    name    REG_TYPE".
// The name ends at the first four spaces followed by a type name that is itself followed by
// four spaces or the end of the line.
std::optional<Value> parse_value_line(std::string_view line) {
    if (line.substr(0, kGap.size()) != kGap) return std::nullopt;
    std::string_view rest = line.substr(kGap.size());
    const std::string_view marker = "    REG_";
    for (std::size_t gap = rest.find(marker, 1); gap != std::string_view::npos; gap = rest.find(marker, gap + 1)) {
        std::size_t type_start = gap + kGap.size();
        std::size_t type_end = type_start;
        while (type_end < rest.size() && is_type_char(rest[type_end])) ++type_end;
        std::string_view after = rest.substr(type_end);
        if (!after.empty() && after.substr(0, kGap.size()) != kGap) continue;
        Value v;
        v.name = std::string(rest.substr(0, gap));
        v.type = std::string(rest.substr(type_start, type_end - type_start));
        if (!after.empty()) v.data = std::string(after.substr(kGap.size()));
        return v;
    }
    return std::nullopt;
}

bool is_key_line(std::string_view line) { return line.substr(0, 5) == "HKEY_"; }

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

} // namespace

Key parse_query(const std::string& output) {
    const auto lines = split_lines(output);
    Key key;
    bool have_key_line = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (auto v = parse_value_line(lines[i])) {
            key.values.push_back(std::move(*v));
        } else if (is_key_line(lines[i])) {
            // The key's own line is the one its values follow; the others are subkeys.
            bool values_follow = i + 1 < lines.size() && parse_value_line(lines[i + 1]).has_value();
            if (values_follow && !have_key_line) {
                key.path = std::string(lines[i]);
                have_key_line = true;
            } else {
                key.subkeys.emplace_back(lines[i]);
            }
        }
    }
    if (!have_key_line && !key.subkeys.empty()) {
        const std::string& first = key.subkeys.front();
        key.path = first.substr(0, first.rfind('\\') == std::string::npos ? 0 : first.rfind('\\'));
    }
    return key;
}

std::vector<Key> parse_recursive(const std::string& output) {
    std::vector<Key> keys;
    for (std::string_view line : split_lines(output)) {
        if (auto v = parse_value_line(line)) {
            if (!keys.empty()) keys.back().values.push_back(std::move(*v));
        } else if (is_key_line(line)) {
            keys.push_back(Key{std::string(line), {}, {}});
        }
    }
    return keys;
}

std::optional<std::string> value_of(const std::string& output, const std::string& name) {
    for (std::string_view line : split_lines(output)) {
        auto v = parse_value_line(line);
        if (v && same_name(v->name, name)) return v->data;
    }
    return std::nullopt;
}

} // namespace reg_output
