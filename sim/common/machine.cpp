#include "sim/machine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace sim {

fs::path machine_root() {
    const char* system_root = std::getenv("SystemRoot");
    if (system_root == nullptr || *system_root == '\0') {
        throw SimError("SystemRoot is not set: run this program inside a simulated machine "
                       "(see sim/machine and scripts/sim-run)");
    }
    fs::path windows = fs::path(system_root).lexically_normal();
    if (!windows.has_filename()) windows = windows.parent_path(); // "<root>/Windows/"
    return windows.parent_path();
}

std::string machine_instance_id(const fs::path& root) {
    std::ifstream in(root / ".sim" / "machine", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("id=")) return line.substr(3);
    }
    return {};
}

bool same_machine(const fs::path& root, const std::string& started_id) {
    if (started_id.empty()) {
        std::error_code ec;
        return fs::exists(root / ".sim", ec);
    }
    return machine_instance_id(root) == started_id;
}

void end_when_machine_gone(const std::string& program) {
    const char* system_root = std::getenv("SystemRoot");
    if (system_root == nullptr || *system_root == '\0') return;
    const fs::path root = machine_root();
    std::thread([root, started_id = machine_instance_id(root), program] {
        while (same_machine(root, started_id)) std::this_thread::sleep_for(std::chrono::milliseconds(250));
        end_as_machine_gone(program, 0);
    }).detach();
}

void end_as_machine_gone(const std::string& program, int code) {
    std::fprintf(stderr, "%s: its machine is gone, ending\n", program.c_str());
    std::fflush(stderr);
    std::_Exit(code);
}

bool pause_in_machine(const fs::path& root, const std::string& started_id, std::chrono::nanoseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    while (same_machine(root, started_id)) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
    }
    return false;
}

HeldMachineFolder::HeldMachineFolder(const fs::path& root) : root_(root.lexically_normal()) {
    fd_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) throw SimError("no machine at " + root_.string() + ": " + std::strerror(errno));
    through_ = fs::path("/proc/self/fd") / std::to_string(fd_);
}

HeldMachineFolder::~HeldMachineFolder() {
    if (fd_ >= 0) ::close(fd_);
}

fs::path HeldMachineFolder::on_disk(const fs::path& path) const {
    const fs::path rel = path.lexically_normal().lexically_relative(root_);
    if (rel.empty() || *rel.begin() == "..") return path;
    return rel == "." ? through_ : through_ / rel;
}

bool fault_on(const fs::path& root, const std::string& name) {
    std::error_code ec;
    return fs::exists(root / ".sim" / "faults" / name, ec);
}

bool fault_on(const std::string& name) { return fault_on(machine_root(), name); }

bool elevated() {
    const char* value = std::getenv(kElevatedVariable);
    return value != nullptr && std::string(value) == "1";
}

} // namespace sim
