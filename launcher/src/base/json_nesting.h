// How deeply a JSON text nests, found by one pass over its bytes without parsing it. The
// command bridge refuses deeper arguments, and the launcher refuses deeper texts that come
// from outside (the API server's replies, the address book held in one, the update
// manifest), before anything parses, copies or writes them out: each of those walks the
// value recursively, and a value nested many thousand levels deep would overflow the stack
// of the thread doing it (about 1 MiB on Windows).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace json_nesting {

// No command's arguments nest deeper than a few levels; 64 leaves ample room.
inline constexpr std::size_t MAX_ARGUMENT_DEPTH = 64;

// The texts the launcher reads from servers nest a few levels (an address book: the book,
// its list of entries, an entry, its tags); 64 leaves room for what a server keeps of its
// own in a book and stays far below what a thread's stack can walk.
inline constexpr std::size_t MAX_REPLY_DEPTH = 64;

// True when no array or object in `text` lies more than `limit` levels deep (a top-level
// array or object is level 1). Brackets inside strings do not count. Texts that are not
// JSON are judged the same way; their parse fails later.
inline bool within(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

// The framework's error for a call whose arguments nest deeper than MAX_ARGUMENT_DEPTH.
inline std::string too_deep_text(std::string_view command) {
    return "invalid args for command `" + std::string(command) + "`: nested more than " +
           std::to_string(MAX_ARGUMENT_DEPTH) + " levels deep";
}

}  // namespace json_nesting
