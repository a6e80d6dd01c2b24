#include "deploy/prepare.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/state.h"
#include "base/files.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/waits.h"
#include "base/text.h"
#include "deploy/rustdesk_find.h"
#include "deploy/rustdesk_owner.h"
#include "deploy/setup_mode.h"
#include "base/runtime.h"
#include "platform/platform.h"

namespace deploy {

namespace {

std::atomic<std::uint8_t> PREPARE_STEP{0};

std::mutex text_mutex;
std::string PREPARE_TEXT;

std::mutex snapshot_mutex;
std::vector<FileStamp> PREPARE_SNAPSHOT;

fs::path install_folder() {
    if (auto exe = find_installed_rustdesk(); exe && exe->has_parent_path()) return exe->parent_path();
    auto pf = platform::env("ProgramFiles");
    if (!pf) return {};
    return platform::path_from_utf8(*pf) / "RustDesk";
}

}  // namespace

std::vector<std::string_view> rustdesk_file_lines() {
    std::vector<std::string_view> lines;
    std::string_view rest = RUSTDESK_FILES;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        auto line = rest.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return lines;
}

std::vector<FileStamp> install_snapshot() {
    std::vector<FileStamp> stamps;
    const fs::path folder = install_folder();
    if (folder.empty()) return stamps;
    for (auto line : rustdesk_file_lines()) {
        const fs::path file = folder / platform::path_from_utf8(line);
        std::error_code ec;
        auto size = fs::file_size(file, ec);
        if (ec) continue;
        auto time = fs::last_write_time(file, ec);
        if (ec) continue;
        stamps.push_back({std::string(line), size, filetime_of(time)});
    }
    return stamps;
}

void set_prepare_text(const std::string& text) {
    append_log(text);
    std::lock_guard lock(text_mutex);
    PREPARE_TEXT = text;
}

std::string setup_exit_message(int code) {
    switch (code) {
        case 0: return "";
        case 2: return "RustDesk 安装没有成功，请点重试；还不行请联系管理员";
        case 3: return "RustDesk 服务器设置没有写进去，请点重试";
        case 4: return "RustDesk 服务没有启动，请点重试；还不行请把「日志」发给管理员";
        case 5: return "RustDesk 访问密码没有设置成功，请点重试";
        case 6: return "RustDesk 更新没有成功，请重启电脑后再试";
        case -1: return "需要点「是」允许一次，才能完成安装，请点重试";
        default: return "RustDesk 安装/设置失败，请点重试；还不行请联系管理员";
    }
}

int effective_step(int s, const std::optional<std::string>& file) {
    if (s < 1 || s > 3 || !file) return s;
    std::string_view t = text::trim(*file);
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    if (t.empty()) return s;
    // Any count of digits, leading zeros included ("0002" is 2); the value must fit a byte.
    int value = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return s;
        value = std::min(value * 10 + (c - '0'), 256);
    }
    if (value > 255) return s;
    return std::max(s, std::min(value, 3));
}

nlohmann::ordered_json prepare_status() {
    const int s = PREPARE_STEP.load();
    const int step = (s >= 1 && s <= 3) ? effective_step(s, files::read_whole(progress_path())) : s;
    std::string text;
    {
        std::lock_guard lock(text_mutex);
        text = PREPARE_TEXT;
    }
    auto files = nlohmann::ordered_json::array();
    if (step == 1) {
        std::vector<FileStamp> saved;
        {
            std::lock_guard lock(snapshot_mutex);
            saved = PREPARE_SNAPSHOT;
        }
        for (const auto& stamp : install_snapshot()) {
            if (std::find(saved.begin(), saved.end(), stamp) == saved.end()) files.push_back(stamp.name);
        }
    }
    nlohmann::ordered_json status;
    status["text"] = text;
    status["step"] = step;
    status["files"] = std::move(files);
    status["total"] = rustdesk_file_lines().size();
    return status;
}

bool wait_service_running() {
    for (int round = 0; round < 10; ++round) {
        if (rustdesk_service_running()) break;
        std::this_thread::sleep_for(settings::waits::SERVICE_PROBE);
    }
    std::this_thread::sleep_for(settings::waits::SERVICE_SETTLE);
    return rustdesk_service_running();
}

runtime::Task<std::optional<std::string>> prepare_rustdesk() {
    PREPARE_STEP = 0;
    set_prepare_text("正在检查 RustDesk…");
    const State state = load_state();
    const bool installed = find_installed_rustdesk().has_value();
    bool needed = !installed || !our_build_installed() || state.setup < settings::SETUP_VERSION ||
                  !rustdesk_service_running();
    const bool running = rustdesk_service_running();
    auto yesno = [](bool b) { return b ? "true" : "false"; };
    append_log(std::string("已安装=") + yesno(installed) + "，服务运行中=" + yesno(running) + "，设置版本=" +
               std::to_string(state.setup) + "/" + std::to_string(settings::SETUP_VERSION) + "，需要安装/设置=" +
               yesno(needed));

    if (needed) {
        std::error_code ec;
        fs::remove(progress_path(), ec);
        fs::remove(progress_temp_path(), ec);
        {
            std::lock_guard lock(snapshot_mutex);
            PREPARE_SNAPSHOT = install_snapshot();
        }
        PREPARE_STEP = 1;
        set_prepare_text(installed ? "正在更新 RustDesk 并连接研究室服务器（请在弹出的窗口点「是」，约需 1 分钟）…"
                                   : "正在安装 RustDesk（请在弹出的窗口点「是」，约需 1 分钟）…");
        const auto own = platform::own_executable();
        if (!own) co_return own.error();
        const fs::path self = *own;
        const auto setup = [self] { return platform::run_elevated({platform::path_to_utf8(self), {"--setup-rustdesk"}, true}); };
        const int code = co_await runtime::blocking(setup);
        append_log("安装/设置程序结束，退出码 " + std::to_string(code));
        if (code != 0) {
            const std::string message = setup_exit_message(code);
            set_prepare_text(message);
            co_return message;
        }
        update_state([&](State& s) {
            s.setup = settings::SETUP_VERSION;
            // A RustDesk found at the start may be one an earlier run of ours began to
            // install and did not finish: the machine's marker says so.
            if (!installed || rustdesk_installed_by_us(s)) s.installed_by_us = true;
        });
    }

    PREPARE_STEP = 4;
    set_prepare_text("正在等待 RustDesk 连上服务器…");
    if (co_await runtime::blocking(wait_service_running)) {
        set_prepare_text("准备好了");
        co_return std::nullopt;
    }
    const std::string not_running = "RustDesk 服务没有运行，请点重试；还不行请重启电脑";
    set_prepare_text(not_running);
    co_return not_running;
}

}  // namespace deploy
