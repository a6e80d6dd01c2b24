#include "update/version.h"

#include <limits>

#include "base/settings.h"

namespace update {

namespace {

std::uint32_t part_value(std::string_view part) {
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::vector<std::uint32_t> parse_version(std::string_view text) {
    std::vector<std::uint32_t> numbers;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        numbers.push_back(part_value(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return numbers;
}

bool is_newer_version(std::string_view version) {
    // Vectors compare element by element, and a list that is the start of a longer one
    // is the smaller: exactly the order of versions.
    return parse_version(version) > parse_version(settings::APP_VERSION);
}

}  // namespace update
