#include "deploy/rustdesk_find.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/files.h"
#include "base/settings.h"
#include "base/waits.h"
#include "base/text.h"
#include "platform/platform.h"

namespace deploy {

namespace {

std::optional<std::string> sc_output(const std::vector<std::string>& args) {
    auto run = platform::run_captured("sc", args);
    if (!run) return std::nullopt;
    return text::utf8_lossy(run->out);
}

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

std::string lower_ascii(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

}  // namespace

std::uint64_t filetime_of(const fs::file_time_type& t) {
    using namespace std::chrono;
    const auto sys = file_clock::to_sys(t);
    const auto since_unix = duration_cast<nanoseconds>(sys.time_since_epoch()).count();
    constexpr std::int64_t UNIX_TO_1601_100NS = 116444736000000000LL;
    return static_cast<std::uint64_t>(since_unix / 100 + UNIX_TO_1601_100NS);
}

std::vector<std::string> service_binary_paths(const std::string& output) {
    std::vector<std::string> paths;
    std::istringstream lines(output);
    std::string line;
    const std::string field = "BINARY_PATH_NAME";
    while (std::getline(lines, line)) {
        auto at = line.find(field);
        if (at == std::string::npos) continue;
        std::string rest = line.substr(at + field.size());
        auto start = rest.find_first_not_of(" :");
        rest = start == std::string::npos ? "" : rest.substr(start);
        rest = std::string(text::trim(rest));
        std::string path;
        if (!rest.empty() && rest[0] == '"') {
            auto close = rest.find('"', 1);
            path = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        } else {
            auto exe = lower_ascii(rest).find(".exe");
            path = exe == std::string::npos ? rest : rest.substr(0, exe + 4);
        }
        paths.push_back(path);
    }
    return paths;
}

fs::path default_rustdesk_path() {
    return files::env_folder_or("ProgramFiles", "C:\\Program Files") / "RustDesk" / "rustdesk.exe";
}

std::optional<fs::path> find_installed_rustdesk() {
    auto out = sc_output({"qc", "rustdesk"});
    if (!out) return std::nullopt;
    for (const auto& p : service_binary_paths(*out)) {
        if (path_exists(platform::path_from_utf8(p))) return platform::path_from_utf8(p);
    }
    auto fallback = default_rustdesk_path();
    if (path_exists(fallback)) return fallback;
    return std::nullopt;
}

Result<fs::path> installed_rustdesk_or_error() {
    auto exe = find_installed_rustdesk();
    if (!exe) return Failure{NOT_INSTALLED_TEXT};
    return *exe;
}

bool rustdesk_service_running() {
    auto out = sc_output({"query", "rustdesk"});
    return out && out->find("RUNNING") != std::string::npos;
}

bool our_build_installed() {
    auto exe = find_installed_rustdesk();
    if (!exe) return false;
    auto marker = files::read_whole(exe->parent_path() / BUILD_MARKER);
    return marker && text::trim(*marker) == settings::RUSTDESK_BUILD_TAG;
}

std::optional<InstallSignature> install_signature(const fs::path& exe) {
    if (!exe.has_parent_path()) return std::nullopt;
    const fs::path app = exe.parent_path() / "data" / "app.so";
    std::error_code ec;
    auto size = fs::file_size(app, ec);
    if (ec) return std::nullopt;
    auto time = fs::last_write_time(app, ec);
    if (ec) return std::nullopt;
    return InstallSignature{size, filetime_of(time)};
}

bool run_rustdesk_retry(const fs::path& exe, const std::vector<std::string>& args) {
    for (int run = 0; run < 8; ++run) {
        auto result = platform::run_captured(platform::path_to_utf8(exe), args);
        if (result && result->exit_code == 0) return true;
        std::this_thread::sleep_for(settings::waits::RUSTDESK_RETRY);
    }
    return false;
}

std::optional<std::string> run_reg(const std::vector<std::string>& args) {
    auto run = platform::run_captured("reg", args);
    if (!run || run->exit_code != 0) return std::nullopt;
    return text::utf8_lossy(run->out);
}

}  // namespace deploy
