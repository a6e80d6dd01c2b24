// How deeply a TOML text nests, found by one pass over its bytes without parsing it. The
// TOML editor refuses deeper texts before the TOML library sees them. RustDesk's files are
// written by RustDesk and by anyone with access to the user's profile; a key or a table
// header of many thousand dotted parts (a.a.a... = 1, [a.a.a...], [[a.a.a...]]), or inline
// tables and arrays nested as deep, make tables that deep, and the library and the editor
// walk them recursively (building, copying, comparing and freeing them): a few thousand
// levels overflow the stack of the thread doing it (1 MiB on Windows).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace toml_nesting {

// RustDesk's files nest two or three levels (a table such as [options] and its keys); 64
// leaves ample room and stays far below what a thread's stack can walk.
inline constexpr std::size_t MAX_DEPTH = 64;

// The line (counted from 1) on which a key, table or value of `text` first lies more than
// `limit` levels deep, or nullopt when none does. A top-level key is level 1; every dotted
// part of a key or a table header is one level, an array of tables one more, and the
// entries of an inline table or array lie one level below it. Dots and brackets inside
// strings and comments do not count, nor do the dots of numbers and times. A text that is
// not TOML is judged the same way, as far as it reads like TOML; its parse fails later.
std::optional<std::size_t> first_too_deep_line(std::string_view text, std::size_t limit);

// The editor's error for a text refused at `line`.
std::string too_deep_text(std::size_t line);

}  // namespace toml_nesting
