// Environment, known folders and the simulated machine's own state on posix.
#include "platform/platform.h"

#include <cstdlib>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace platform {

namespace {

std::mutex args_mutex;
std::vector<std::string> saved_args;

std::optional<fs::path> env_path(const char* name) {
    auto v = env(name);
    if (!v || v->empty()) return std::nullopt;
    return fs::path(*v);
}

}  // namespace

std::optional<std::string> env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

std::optional<fs::path> known_folder(KnownFolder folder) {
    // On the simulated machine the Windows variables name the folders; elsewhere the
    // XDG folders stand in for them.
    if (folder == KnownFolder::RoamingAppData) {
        if (auto p = env_path("APPDATA")) return p;
        if (auto p = env_path("XDG_CONFIG_HOME")) return p;
    } else {
        if (auto p = env_path("LOCALAPPDATA")) return p;
        if (auto p = env_path("XDG_DATA_HOME")) return p;
    }
    auto home = env_path("HOME");
    if (!home) return std::nullopt;
    return folder == KnownFolder::RoamingAppData ? *home / ".config" : *home / ".local" / "share";
}

fs::path temp_dir() {
    for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
        if (auto p = env_path(name)) return *p;
    }
    return fs::path("/tmp");
}

fs::path current_exe() {
    auto p = own_executable();
    return p ? *p : fs::path();
}

Result<fs::path> own_executable() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return Failure{os_error_text(ec)};
    return p;
}

void set_process_arguments(int argc, char** argv) {
    std::lock_guard lock(args_mutex);
    saved_args.assign(argv, argv + argc);
}

std::vector<std::string> process_arguments() {
    std::lock_guard lock(args_mutex);
    return saved_args;
}

std::optional<fs::path> sim_state_dir() {
    auto root = env_path("SystemRoot");
    if (!root) return std::nullopt;
    auto dir = root->parent_path() / ".sim";
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return std::nullopt;
    return dir;
}

bool sim_fault(const std::string& name) {
    auto dir = sim_state_dir();
    if (!dir) return false;
    std::error_code ec;
    return fs::exists(*dir / "faults" / name, ec);
}

}  // namespace platform
