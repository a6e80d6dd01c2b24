// Paths from and to UTF-8 text through UTF-16, the form Windows names files in (the
// std::string forms of std::filesystem::path would use the ANSI code page). Invalid UTF-8
// and unpaired surrogates become U+FFFD instead of failing.
#include "platform/platform.h"
#include "platform/wide_win32.h"

namespace platform {

fs::path path_from_utf8(std::string_view text) { return fs::path(win32::widen(text)); }

std::string path_to_utf8(const fs::path& path) { return win32::narrow(path.native()); }

}  // namespace platform
