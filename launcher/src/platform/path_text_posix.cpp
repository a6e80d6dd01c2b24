// Paths from and to UTF-8 text: the bytes stay as they are.
#include "platform/platform.h"

namespace platform {

fs::path path_from_utf8(std::string_view text) { return fs::path(std::string(text)); }

std::string path_to_utf8(const fs::path& path) { return path.native(); }

}  // namespace platform
