// Small text helpers shared by every part of the launcher.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace text {

// The cut mark put after a shortened text.
inline constexpr std::string_view CUT_MARK = "\xE2\x80\xA6(\xE6\x88\xAA\xE6\x96\xAD)";  // …(截断)

// The first `limit` characters (Unicode scalar values) of `s` followed by the cut mark,
// or `s` unchanged when it has at most `limit` characters.
std::string truncate_text(std::string_view s, std::size_t limit);

// Standard base64 (RFC 4648 section 4) with "=" padding and no line breaks.
std::string base64_encode(std::string_view bytes);

// `s` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

// `s` without white space (space, tab, CR, LF, FF, VT) at either end.
std::string_view trim(std::string_view s);

// An operating-system error as the launcher shows it: the system's message followed by
// its code, "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& error);

// The error the last failed file operation left in errno (the streams keep no error of
// their own), in the same form; an input/output error when none is there.
std::string last_os_error_text();

}  // namespace text
