#include "main/diagnose.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <variant>

#include "account/api_client.h"
#include "account/device_identity.h"
#include "base/state.h"
#include "base/unicode_text.h"
#include "base/log.h"
#include "base/text.h"
#include "deploy/rustdesk_config.h"
#include "deploy/rustdesk_find.h"
#include "main/startup.h"
#include "platform/platform.h"

namespace diagnostics {

namespace fs = std::filesystem;

namespace {

constexpr const char* REPORT_PATHS[] = {"/api/user/info", "/api/peers?page=1&pageSize=200"};

bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// UTF-16 to UTF-8, each unpaired surrogate becoming U+FFFD.
std::string from_utf16_lossy(const char16_t* units, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t u = units[i];
        if (is_high_surrogate(u) && i + 1 < count && is_low_surrogate(units[i + 1])) {
            unicode::append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
            unicode::append_utf8(out, 0xFFFD);
        } else {
            unicode::append_utf8(out, u);
        }
    }
    return out;
}

std::string path_text(const fs::path& path) { return text::utf8_lossy(platform::path_to_utf8(path)); }

// The sc.exe status block for RustDesk's service, or nothing when sc cannot be started.
void log_service_state() {
    auto sc = platform::run_captured("sc", {"query", "rustdesk"});
    if (!sc) return;
    const std::string out = text::utf8_lossy(sc->out);
    append_log("RustDesk 服务：\n" + std::string(unicode::trim_unicode_space(out)));
}

void log_config_files() {
    const auto user = deploy::user_config_path();
    if (user) log_file_content("用户配置 RustDesk2.toml", *user);
    if (auto local = deploy::local_config_path()) log_file_content("登录配置 RustDesk_local.toml", *local);
    for (const auto& candidate : account::id_config_candidates()) {
        if (user && candidate == *user) continue;
        std::error_code ec;
        if (!fs::exists(candidate, ec)) continue;
        log_file_content("其他配置", candidate);
    }
}

void log_windows() {
    std::vector<std::string> list;
    for (const auto& window : platform::top_level_windows()) list_rustdesk_windows_proc(window, list);
    append_log("RustDesk 窗口：" + unicode::quote_list_for_log(list));
}

}  // namespace

Result<std::string> read_utf8_file(const fs::path& path) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return Failure{text::last_os_error_text()};
    std::string bytes;
    char chunk[1 << 16];
    while (true) {
        errno = 0;
        in.read(chunk, sizeof chunk);
        bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (in.bad()) return Failure{text::last_os_error_text()};
        if (!in) break;
    }
    if (text::utf8_lossy(bytes) != bytes) return Failure{"stream did not contain valid UTF-8"};
    return bytes;
}

void log_file_content(std::string_view label, const fs::path& path) {
    const std::string head = std::string(label) + ": " + path_text(path);
    auto content = read_utf8_file(path);
    if (!content) {
        append_log(head + " 读不到（" + content.error() + "）");
        return;
    }
    append_log(head + "\n" + text::truncate_text(redact_token(*content), FILE_CONTENT_LIMIT));
}

std::string window_text_as_read(std::string_view text) {
    const auto units = platform::to_utf16_nul(text);
    const std::size_t count = std::min(units.size() - 1, WINDOW_TEXT_UNITS);
    return from_utf16_lossy(units.data(), count);
}

bool list_rustdesk_windows_proc(const platform::WindowInfo& window, std::vector<std::string>& list) {
    if (!window.visible) return true;
    const std::string class_name = window_text_as_read(window.class_name);
    const std::string title = window_text_as_read(window.title);
    const bool rustdesk = class_name == RUSTDESK_WINDOW_CLASS ||
                          unicode::lower_case(title).find("rustdesk") != std::string::npos;
    if (rustdesk) {
        list.push_back("class=" + unicode::quote_for_log(class_name) + " title=" + unicode::quote_for_log(title) +
                       " minimised=" + (window.minimized ? "true" : "false"));
    }
    return true;
}

Status diagnose() {
    append_log("===== 诊断开始 =====");
    append_log("启动器 " + app_version_text() + "，系统 windows");

    auto exe = deploy::installed_rustdesk_or_error();
    if (exe) append_log("使用的 RustDesk：" + path_text(*exe));
    else append_log("RustDesk 路径错误：" + exe.error());

    log_service_state();
    log_config_files();
    log_windows();

    const auto identity = account::device_identity();
    append_log("读到的本机 ID=" + unicode::quote_for_log(identity.id) + "，UUID=" + unicode::quote_for_log(identity.uuid));

    const State state = load_state();
    append_log("本地保存的登录：用户 " + state.username + "，令牌 " + (state.token.empty() ? "无" : "有"));

    for (const char* path : REPORT_PATHS) {
        account::Request request;
        request.path = path;
        request.bearer = state.token;
        auto outcome = account::api_request(request);
        if (auto* error = std::get_if<account::RequestError>(&outcome)) {
            if (error->client_not_built) return Failure{error->text};
            append_log(std::string("GET ") + path + " 失败：" + error->text);
            continue;
        }
        const auto& reply = std::get<account::HttpReply>(outcome);
        append_log(std::string("GET ") + path + " → " + account::status_text(reply.status) + "\n" +
                   text::truncate_text(redact_token(reply.body), REPLY_BODY_LIMIT));
    }

    append_log("===== 诊断结束 =====");
    return ok_status();
}

}  // namespace diagnostics
