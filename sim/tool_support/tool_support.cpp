#include <vector>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include "sim/tool_support.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <unistd.h>

#include "sim/registry.h"

extern char** environ;

namespace sim {

namespace {

std::string normal_path_text(const std::string& text) {
    std::string normal = fs::path(text).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

// Reads a file of /proc. A process may end between the directory scan and the read; the
// read then fails with ESRCH, which libstdc++'s filebuf reports by throwing even without an
// exception mask: such a process is simply gone.
std::optional<std::string> read_whole(const fs::path& path) {
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return std::nullopt;
        return bytes;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

fs::path proc_dir(long pid) { return fs::path("/proc") / std::to_string(pid); }

// The last part of a path written with either kind of separator.
std::string file_name_of(std::string_view path) {
    auto slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string exe_image(long pid) {
    std::error_code ec;
    std::string target = fs::read_symlink(proc_dir(pid) / "exe", ec).string();
    if (ec) return {};
    // The link of a program whose file was deleted while it runs ends with " (deleted)".
    const std::string deleted = " (deleted)";
    if (target.size() > deleted.size() && target.ends_with(deleted)) {
        target.resize(target.size() - deleted.size());
    }
    return file_name_of(target);
}

std::string argv0_image(long pid) {
    auto cmdline = read_whole(proc_dir(pid) / "cmdline");
    if (!cmdline || cmdline->empty()) return {};
    return file_name_of(std::string_view(cmdline->c_str()));
}

} // namespace

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

void write_all(std::FILE* stream, std::string_view bytes) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

int posix_exit_code(unsigned long windows_code) { return static_cast<int>(windows_code & 0xFFu); }

std::string own_system_root() {
    const char* value = std::getenv("SystemRoot");
    if (value == nullptr || *value == '\0') {
        throw SimError("SystemRoot is not set: run this program inside a simulated machine "
                       "(see sim/machine and scripts/sim-run)");
    }
    return normal_path_text(value);
}

std::optional<char> process_state(long pid) {
    auto stat = read_whole(proc_dir(pid) / "stat");
    if (!stat) return std::nullopt;
    // "pid (comm) S ...": comm may hold spaces and parentheses, so look after the last ')'.
    auto close = stat->rfind(')');
    if (close == std::string::npos || close + 2 >= stat->size()) return std::nullopt;
    return (*stat)[close + 2];
}

std::optional<std::string> process_environment_value(long pid, std::string_view name) {
    auto environ_bytes = read_whole(proc_dir(pid) / "environ");
    if (!environ_bytes) return std::nullopt;
    std::string prefix = std::string(name) + "=";
    std::size_t at = 0;
    while (at < environ_bytes->size()) {
        std::size_t end = environ_bytes->find('\0', at);
        if (end == std::string::npos) end = environ_bytes->size();
        std::string_view entry(environ_bytes->data() + at, end - at);
        if (entry.starts_with(prefix)) return std::string(entry.substr(prefix.size()));
        at = end + 1;
    }
    return std::nullopt;
}

bool machine_process_alive(long pid, const std::string& system_root) {
    if (pid <= 0) return false;
    auto state = process_state(pid);
    if (!state || *state == 'Z' || *state == 'X' || *state == 'x') return false;
    auto root = process_environment_value(pid, "SystemRoot");
    return root && !root->empty() && normal_path_text(*root) == system_root;
}

std::vector<MachineProcess> machine_processes_by_image(std::string_view image,
                                                       const std::string& system_root) {
    std::vector<long> pids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        pids.push_back(std::stol(name));
    }
    std::sort(pids.begin(), pids.end());

    std::vector<MachineProcess> found;
    const long self = static_cast<long>(::getpid());
    for (long pid : pids) {
        if (pid == self || !machine_process_alive(pid, system_root)) continue;
        std::string shown = exe_image(pid);
        if (!same_name(shown, image)) {
            shown = argv0_image(pid);
            if (!same_name(shown, image)) continue;
        }
        found.push_back({pid, shown});
    }
    return found;
}

// Starts the program in a session of its own, standard streams on /dev/null, no other open
// files, in System32, with this process's environment. Answers the pid, or the errno.
std::pair<long, int> spawn_service(const fs::path& root, const std::string& program,
                                   const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const std::string system32 = (root / "Windows" / "System32").string();
    std::error_code ec;
    if (fs::is_directory(system32, ec)) posix_spawn_file_actions_addchdir_np(&actions, system32.c_str());
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // A service runs as LocalSystem: elevated, whoever asked for the start.
    std::vector<std::string> env_entries;
    const std::string elevated_prefix = std::string(kElevatedVariable) + "=";
    for (char** e = environ; *e != nullptr; ++e) {
        if (!std::string_view(*e).starts_with(elevated_prefix)) env_entries.emplace_back(*e);
    }
    env_entries.push_back(elevated_prefix + "1");
    std::vector<char*> envp;
    for (auto& entry : env_entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return {rc == 0 ? static_cast<long>(pid) : 0, rc};
}

} // namespace sim
