// Paths from and to UTF-8 text. The char8_t forms of std::filesystem::path decode and encode
// UTF-8 on every system: on Windows they go through UTF-16 (where the plain std::string
// forms would use the ANSI code page), elsewhere they keep the bytes as they are.
#include "platform/platform.h"

namespace platform {

fs::path path_from_utf8(std::string_view text) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string path_to_utf8(const fs::path& path) {
    const std::u8string u8 = path.u8string();
    return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

}  // namespace platform
