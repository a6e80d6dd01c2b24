#include "main/webview2.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "base/unicode_text.h"
#include "base/files.h"
#include "base/text.h"
#include "deploy/payload.h"
#include "deploy/setup_mode.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

struct ClientKey {
    std::string_view label;
    std::string_view prefix;
};

// Read in this order; the record list keeps it.
constexpr ClientKey CLIENT_KEYS[] = {
    {"HKLM-WOW", "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\"},
    {"HKLM", "HKLM\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\"},
    {"HKCU", "HKCU\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\"},
};

// The per-user keys removed when the runtime is missing but a per-user record exists.
constexpr std::string_view STALE_SUBKEYS[] = {"Clients", "ClientState"};

// The result of a run as the log lines show it: its exit code, or the error that kept it
// from running.
std::string run_result_text(const Result<platform::RunResult>& run) {
    return run ? std::to_string(run->exit_code) : run.error();
}

// A version names one folder below an install folder only when it is a plain folder name;
// anything else in the registry must not lead the look-up elsewhere on the disk.
bool plain_folder_name(const std::string& version) {
    return version != "." && version != ".." && version.find_first_of("/\\:") == std::string::npos;
}

// Writes the carried bootstrapper, replacing an older file; the error text when it cannot.
std::optional<std::string> write_bootstrapper(const fs::path& path) {
    const std::string_view bytes = payload::webview2_bootstrapper();
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return text::last_os_error_text();
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return text::last_os_error_text();
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add, ec);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> webview2_version_from_reg_output(std::string_view output) {
    const std::string readable = text::utf8_lossy(output);
    const auto words = unicode::words(readable);
    std::string word = words.empty() ? std::string() : std::string(words.back());
    if (word.empty() || word == "0.0.0.0" || word.find('.') == std::string::npos) return std::nullopt;
    return word;
}

std::vector<WebView2Record> webview2_registry_versions() {
    std::vector<WebView2Record> records;
    for (const auto& key : CLIENT_KEYS) {
        auto run = platform::run_captured(
            "reg", {"query", std::string(key.prefix) + std::string(WEBVIEW2_CLIENT_ID), "/v", "pv"});
        if (!run || run->exit_code != 0) continue;
        if (auto version = webview2_version_from_reg_output(run->out))
            records.push_back({std::string(key.label), std::move(*version)});
    }
    return records;
}

std::vector<fs::path> webview2_install_folders() {
    std::vector<fs::path> bases;
    for (const char* name : {"ProgramFiles(x86)", "ProgramFiles"}) {
        auto value = files::env_text(name);
        if (value && !value->empty()) bases.push_back(platform::path_from_utf8(*value));
    }
    if (auto local = platform::known_folder(platform::KnownFolder::LocalAppData)) bases.push_back(*local);

    std::vector<fs::path> folders;
    for (const auto& base : bases) folders.push_back(base / "Microsoft" / "EdgeWebView" / "Application");
    return folders;
}

std::string webview2_records_line(const std::vector<WebView2Record>& records) {
    std::string line = "registry versions: [";
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0) line += ", ";
        line += "(" + unicode::quote_for_log(records[i].label) + ", " + unicode::quote_for_log(records[i].version) + ")";
    }
    return line + "]";
}

namespace {

std::vector<fs::path> version_folders(const std::vector<WebView2Record>& records) {
    const auto folders = webview2_install_folders();
    std::vector<fs::path> out;
    for (const auto& record : records) {
        if (!plain_folder_name(record.version)) continue;
        for (const auto& folder : folders) out.push_back(folder / platform::path_from_utf8(record.version));
    }
    return out;
}

}  // namespace

std::vector<fs::path> webview2_version_folders() { return version_folders(webview2_registry_versions()); }

bool webview2_installed() {
    const auto records = webview2_registry_versions();
    webview2_log(webview2_records_line(records));
    for (const auto& folder : version_folders(records)) {
        std::error_code ec;
        if (fs::exists(folder / "msedgewebview2.exe", ec)) return true;
    }
    return false;
}

fs::path webview2_log_path() { return deploy::setup_temp_dir() / "webview2.log"; }

void webview2_log(std::string_view line) {
    std::error_code ec;
    fs::create_directories(deploy::setup_temp_dir(), ec);
    std::ofstream out(webview2_log_path(), std::ios::binary | std::ios::app);
    if (!out) return;
    out << line << '\n';
}

void ensure_webview2_runtime() {
    if (webview2_installed()) {
        webview2_log("webview2 ok");
        return;
    }
    webview2_log("webview2 missing; registry may hold a stale record");

    bool per_user_record = false;
    for (const auto& record : webview2_registry_versions()) per_user_record = per_user_record || record.label == "HKCU";
    if (per_user_record) {
        for (auto subkey : STALE_SUBKEYS) {
            const std::string key = "HKCU\\SOFTWARE\\Microsoft\\EdgeUpdate\\" + std::string(subkey) + "\\" +
                                    std::string(WEBVIEW2_CLIENT_ID);
            auto run = platform::run_captured("reg", {"delete", key, "/f"});
            webview2_log("deleted stale " + key + ": " + run_result_text(run));
        }
    }

    std::error_code ec;
    fs::create_directories(deploy::setup_temp_dir(), ec);
    const fs::path setup = deploy::setup_temp_dir() / WEBVIEW2_BOOTSTRAPPER_NAME;
    if (auto error = write_bootstrapper(setup)) {
        webview2_log("cannot write bootstrapper: " + *error);
        return;
    }

    const std::vector<std::string> args{"/silent", "/install"};
    auto user_run = platform::run_captured(platform::path_to_utf8(setup), args);
    webview2_log("bootstrapper (user) exit: " + run_result_text(user_run));

    if (!webview2_installed()) {
        const int code = platform::run_elevated({platform::path_to_utf8(setup), args, true});
        webview2_log("bootstrapper (admin) exit: " + std::to_string(code));
    }
    webview2_log(std::string("after install, installed = ") + (webview2_installed() ? "true" : "false"));
    fs::remove(setup, ec);
}
