#include "base/files.h"

#include <fstream>
#include <sstream>

#include "base/text.h"
#include "platform/platform.h"

namespace files {

std::optional<std::string> read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return s.str();
}

std::optional<std::string> env_text(const std::string& name) {
    auto value = platform::env(name);
    if (!value || text::utf8_lossy(*value) != *value) return std::nullopt;
    return value;
}

std::filesystem::path env_folder_or(const std::string& name, const std::filesystem::path& fallback) {
    auto value = env_text(name);
    return value ? platform::path_from_utf8(*value) : fallback;
}

}  // namespace files
