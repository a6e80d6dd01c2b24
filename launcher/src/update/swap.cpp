#include "update/swap.h"

#include <string>

#include "platform/platform.h"

namespace update {

namespace fs = std::filesystem;

fs::path update_file_path(const fs::path& exe, std::string_view extension) {
    fs::path p = exe;
    p.replace_extension(platform::path_from_utf8(extension));
    return p;
}

void remove_previous_executable(const fs::path& exe) {
    if (exe.empty()) return;
    (void)platform::delete_file(update_file_path(exe, "old"));
}

Status swap_executable(std::string_view bytes, const fs::path& exe) {
    const fs::path fresh = update_file_path(exe, "new");
    const fs::path previous = update_file_path(exe, "old");

    if (auto written = platform::write_whole_file(fresh, bytes); !written)
        return Failure{"写不进程序所在的文件夹：" + written.error()};
    // The new executable may run like the one it replaces. When that fails, starting it
    // below says so.
    (void)platform::take_run_permissions(fresh, exe);

    remove_previous_executable(exe);

    if (auto moved = platform::rename_file(exe, previous); !moved) return Failure{"替换失败：" + moved.error()};

    if (auto moved = platform::rename_file(fresh, exe); !moved) {
        (void)platform::rename_file(previous, exe);
        return Failure{"替换失败：" + moved.error()};
    }

    auto started = platform::spawn_detached(platform::path_to_utf8(exe), {});
    if (!started) return Failure{"新版启动失败：" + started.error()};
    return ok_status();
}

}  // namespace update
