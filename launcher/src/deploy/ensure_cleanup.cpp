#include "deploy/ensure_cleanup.h"

#include <chrono>
#include <thread>

#include "base/state.h"
#include "base/log.h"
#include "base/settings.h"
#include "deploy/rustdesk_config.h"
#include "deploy/rustdesk_find.h"
#include "deploy/rustdesk_owner.h"
#include "deploy/rustdesk_writers.h"
#include "deploy/setup_mode.h"
#include "base/runtime.h"
#include "platform/platform.h"

namespace deploy {

Result<bool> ensure_rustdesk() {
    auto exe = installed_rustdesk_or_error();
    if (!exe) return Failure{exe.error()};
    if (auto written = write_server_config(); !written) return Failure{written.error()};
    return false;
}

void restore_user_files() {
    // Without a first-edit backup only the values the launcher writes are taken out, so a
    // member's own server, password or RustDesk login stays.
    const WrittenValues ours = written_values(load_state());
    for (const auto& entry : our_settings()) restore_config_file(entry.path, entry.table, entry.keys, ours);
}

runtime::Task<Result<std::string>> cleanup_all() {
    const bool uninstall = rustdesk_installed_by_us(load_state());
    append_log(std::string("开始一键清理（卸载 RustDesk = ") + (uninstall ? "true" : "false") + "）");
    const auto own = platform::own_executable();
    if (!own) co_return Failure{own.error()};
    const fs::path self = *own;
    const auto cleanup = [&] {
        std::vector<std::string> args{"--cleanup-rustdesk"};
        if (uninstall) args.push_back("uninstall");
        return platform::run_elevated({platform::path_to_utf8(self), args, true});
    };
    const int code = co_await runtime::blocking(cleanup);
    append_log("系统部分清理结束，退出码 " + std::to_string(code));
    if (code == 6) co_return Failure{"RustDesk 卸载没有完成，请再点一次，还不行请联系管理员"};
    if (code == -1) co_return Failure{"需要点「是」允许一次，才能清理"};
    if (code != 0) co_return Failure{"清理没有完成（退出码 " + std::to_string(code) + "），请再试一次"};

    restore_user_files();

    std::error_code ec;
    fs::remove_all(setup_temp_dir(), ec);
    auto local = platform::known_folder(platform::KnownFolder::LocalAppData);
    if (local) {
        fs::remove_all(*local / "VornRemote", ec);
        fs::remove_all(*local / "rustdesk", ec);
    }
    if (auto state = state_path()) fs::remove_all(state->parent_path(), ec);
    if (local) {
        // cmd reads this text itself: inside the double quotes only a quote or a percent sign
        // could change what it runs, so a folder path holding either is not handed over.
        const std::string webview_data = platform::path_to_utf8(*local / settings::IDENTIFIER);
        if (webview_data.find_first_of("\"%") == std::string::npos)
            (void)platform::spawn_detached("cmd",
                                           {"/C", "ping -n 4 127.0.0.1 >nul & rmdir /s /q \"" + webview_data + "\""});
    }
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        platform::exit_process(0);
    }).detach();
    co_return std::string("已清理完成，启动器即将关闭。下次打开会重新安装和设置。");
}

}  // namespace deploy
