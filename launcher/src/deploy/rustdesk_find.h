// Finding the installed RustDesk through its Windows service, with the default install
// folder as fallback, and the small probes built on that lookup. Nothing is cached: every
// call asks the system afresh.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace deploy {

namespace fs = std::filesystem;

inline constexpr const char* NOT_INSTALLED_TEXT = "RustDesk 还没有安装好，请点重试";
inline constexpr const char* BUILD_MARKER = "vorn-build.txt";
// RustDesk's uninstall record, present while RustDesk is installed.
inline constexpr const char* UNINSTALL_KEY = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\RustDesk";

// Size and last-write time (100 ns units since 1601, as Windows counts) of data/app.so.
struct InstallSignature {
    std::uint64_t size = 0;
    std::uint64_t modified = 0;
    bool operator==(const InstallSignature&) const = default;
};

// A file's last-write time in Windows FILETIME units.
std::uint64_t filetime_of(const fs::file_time_type& t);

// The program path named by the BINARY_PATH_NAME lines of `sc qc` output, in order.
std::vector<std::string> service_binary_paths(const std::string& sc_qc_output);

// %ProgramFiles%\RustDesk\rustdesk.exe
fs::path default_rustdesk_path();

std::optional<fs::path> find_installed_rustdesk();
Result<fs::path> installed_rustdesk_or_error();
bool rustdesk_service_running();
bool our_build_installed();
std::optional<InstallSignature> install_signature(const fs::path& exe);

// Runs RustDesk with the arguments up to 8 times, a second apart, until one run exits 0.
bool run_rustdesk_retry(const fs::path& exe, const std::vector<std::string>& args);

// reg's standard output when it ran and exited with 0.
std::optional<std::string> run_reg(const std::vector<std::string>& args);

}  // namespace deploy
