// Texts of TOML documents nested deep in each of the ways a document can nest, and a run on
// a thread with Windows' 1 MiB stack: for the tests of the TOML editor and of the launcher
// reading RustDesk's files.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace deep_toml {

constexpr std::size_t WINDOWS_STACK = 1024 * 1024;

// a.a.a... with `parts` parts.
inline std::string dotted(std::size_t parts) {
    std::string key = "a";
    key.reserve(parts * 2);
    for (std::size_t i = 1; i < parts; ++i) key += ".a";
    return key;
}

// a = {a = {... a = 1 ...}}: the innermost key `levels` deep.
inline std::string inline_tables(std::size_t levels) {
    std::string open, close;
    for (std::size_t i = 1; i < levels; ++i) open += "{a = ", close += "}";
    return "a = " + open + "1" + close + "\n";
}

// a = [[...[1]...]]: the innermost value `levels` deep.
inline std::string arrays(std::size_t levels) {
    return "a = " + std::string(levels - 1, '[') + "1" + std::string(levels - 1, ']') + "\n";
}

struct Form {
    std::string what;
    std::function<std::string(std::size_t)> text;  // a line nesting that many levels
};

inline const std::vector<Form>& deep_forms() {
    static const std::vector<Form> forms = {
        {"a dotted key", [](std::size_t n) { return dotted(n) + " = 1\n"; }},
        {"a table header", [](std::size_t n) { return "[" + dotted(n) + "]\n"; }},
        // The array is one level, the table it holds the next.
        {"an array-of-tables header", [](std::size_t n) { return "[[" + dotted(n - 1) + "]]\n"; }},
        {"inline tables", inline_tables},
        {"arrays", arrays},
    };
    return forms;
}

inline void on_windows_stack(const std::function<void()>& fn) {
    auto ran = platform::run_on_thread_with_stack(WINDOWS_STACK, fn);
    ASSERT_TRUE(ran) << ran.error();
}

}  // namespace deep_toml
