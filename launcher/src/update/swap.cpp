#include "update/swap.h"

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>

#include "base/text.h"
#include "platform/platform.h"

namespace update {

namespace fs = std::filesystem;

namespace {

// Creates or overwrites `path` with exactly `bytes`.
Status write_whole_file(const fs::path& path, std::string_view bytes) {
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return Failure{text::last_os_error_text()};
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) return Failure{text::last_os_error_text()};
    out.close();
    if (out.fail()) return Failure{text::last_os_error_text()};
    return ok_status();
}

}  // namespace

fs::path update_file_path(const fs::path& exe, std::string_view extension) {
    fs::path p = exe;
    p.replace_extension(platform::path_from_utf8(extension));
    return p;
}

void remove_previous_executable(const fs::path& exe) {
    if (exe.empty()) return;
    std::error_code ignored;
    fs::remove(update_file_path(exe, "old"), ignored);
}

Status swap_executable(std::string_view bytes, const fs::path& exe) {
    const fs::path fresh = update_file_path(exe, "new");
    const fs::path previous = update_file_path(exe, "old");

    if (auto written = write_whole_file(fresh, bytes); !written)
        return Failure{"写不进程序所在的文件夹：" + written.error()};
    // The new executable may run like the one it replaces (on Windows this changes nothing).
    std::error_code ec;
    const auto mode = fs::status(exe, ec).permissions();
    if (!ec) fs::permissions(fresh, mode, fs::perm_options::replace, ec);

    remove_previous_executable(exe);

    fs::rename(exe, previous, ec);
    if (ec) return Failure{"替换失败：" + text::os_error_text(ec)};

    fs::rename(fresh, exe, ec);
    if (ec) {
        std::error_code ignored;
        fs::rename(previous, exe, ignored);
        return Failure{"替换失败：" + text::os_error_text(ec)};
    }

    auto started = platform::spawn_detached(platform::path_to_utf8(exe), {});
    if (!started) return Failure{"新版启动失败：" + started.error()};
    return ok_status();
}

}  // namespace update
