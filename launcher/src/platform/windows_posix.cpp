// Window and process queries on posix. Windows come from the simulated machine: a program
// that "opens" a window writes a record into <machine>/.sim/windows, one file a window,
// with lines "class=", "title=", "visible=", "minimized=" and "pid="; records of
// processes that have ended are not windows any more. Process times come from /proc.
#include "platform/platform.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// The process's state letter from /proc/<pid>/stat, and the rest of the fields after it.
std::optional<std::pair<char, std::vector<std::string>>> read_stat(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
    std::istringstream rest(line.substr(close + 2));
    std::vector<std::string> fields;
    std::string f;
    while (rest >> f) fields.push_back(f);
    if (fields.empty() || fields[0].empty()) return std::nullopt;
    return std::make_pair(fields[0][0], fields);
}

bool alive(long pid) {
    auto st = read_stat(pid);
    return st && st->first != 'Z' && st->first != 'X';
}

// The system clock's reading at boot, to the microsecond: /proc/stat's "btime" is cut to
// whole seconds, which would make every process look up to a second older than it is.
// The boot clock is read first, so that an error lies on the later side.
std::optional<std::chrono::system_clock::time_point> boot_time() {
    timespec since_boot{}, now{};
    if (clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0 || clock_gettime(CLOCK_REALTIME, &now) != 0)
        return std::nullopt;
    const auto ns = [](const timespec& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(ns(now) - ns(since_boot)));
}

// The simulated machine's mark of an elevated process (set by run_elevated, inherited by its
// children, and held by every service's program).
bool marked_elevated(const std::string& environment_block) {
    const std::string mark = "QUILLAN_SIM_ELEVATED=1";
    std::size_t at = 0;
    while (at < environment_block.size()) {
        std::size_t end = environment_block.find('\0', at);
        if (end == std::string::npos) end = environment_block.size();
        if (environment_block.compare(at, end - at, mark) == 0) return true;
        at = end + 1;
    }
    return false;
}

bool process_elevated(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::ostringstream block;
    block << in.rdbuf();
    return marked_elevated(block.str());
}

bool self_elevated() {
    const char* value = std::getenv("QUILLAN_SIM_ELEVATED");
    return value != nullptr && std::string(value) == "1";
}

}  // namespace

std::vector<WindowInfo> top_level_windows() {
    std::vector<WindowInfo> windows;
    auto dir = sim_state_dir();
    if (!dir) return windows;
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(*dir / "windows", ec)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file);
        WindowInfo w;
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            auto key = line.substr(0, eq), value = line.substr(eq + 1);
            if (key == "class") w.class_name = value;
            else if (key == "title") w.title = value;
            else if (key == "visible") w.visible = value == "1";
            else if (key == "minimized") w.minimized = value == "1";
            else if (key == "pid") w.pid = std::atol(value.c_str());
        }
        if (w.pid > 0 && alive(w.pid)) windows.push_back(std::move(w));
    }
    return windows;
}

std::optional<std::chrono::system_clock::time_point> process_start_time(long pid) {
    auto st = read_stat(pid);
    auto boot = boot_time();
    // Field 22 of the stat line is the start time in clock ticks after boot; the vector
    // starts at field 3.
    if (!st || !boot || st->second.size() < 20) return std::nullopt;
    long long ticks = std::atoll(st->second[19].c_str());
    long hz = sysconf(_SC_CLK_TCK);
    if (hz <= 0) return std::nullopt;
    // The tick count is cut down to a whole tick; the end of that tick is the answer, so a
    // process never looks older than it is, as on Windows, where a process started after a
    // file was written never has an earlier creation time than the file's.
    auto since_boot = std::chrono::microseconds((ticks + 1) * 1000000LL / hz);
    return *boot + std::chrono::duration_cast<std::chrono::system_clock::duration>(since_boot);
}

bool terminate_process(long pid) {
    if (pid <= 0) return false;
    // Windows does not let a process that is not elevated end an elevated one.
    if (!self_elevated() && process_elevated(pid)) return false;
    return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

bool wait_process_exit(long pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (alive(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace platform
