#include "base/atomic_file.h"
#include "base/text.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <system_error>

#include "platform/platform.h"

namespace atomic_file {

namespace fs = std::filesystem;

Status write(const fs::path& path, std::string_view content) {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    const fs::path temp = path.parent_path() /
        platform::path_from_utf8(platform::path_to_utf8(path.filename()) + ".tmp-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    return write_via(path, temp, content);
}

Status write_via(const fs::path& path, const fs::path& temp, std::string_view content) {
    {
        errno = 0;
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return Failure{text::last_os_error_text()};
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.flush();
        if (!out) {
            const std::string text = text::last_os_error_text();
            out.close();
            std::error_code ec;
            fs::remove(temp, ec);
            return Failure{text};
        }
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return Failure{text::os_error_text(ec)};
    }
    return ok_status();
}

}  // namespace atomic_file
