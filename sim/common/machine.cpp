#include "sim/machine.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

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
