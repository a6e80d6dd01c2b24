// Where the simulated Windows machine lives, and its fault switches.
//
// A stand-in program finds its machine the way a Windows program finds the system folder:
// through the environment variable SystemRoot, which sim/machine sets to <root>/Windows.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace sim {

namespace fs = std::filesystem;

// Raised when the simulated machine cannot be found or its state cannot be read or written.
class SimError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The machine's root folder: the parent of %SystemRoot%. Throws SimError when SystemRoot is
// unset or empty (the program was started outside a simulated machine).
fs::path machine_root();

// A fault switch is on while the file <root>/.sim/faults/<name> exists.
bool fault_on(const fs::path& root, const std::string& name);
// The same for this process's machine (machine_root()); throws SimError outside a machine.
bool fault_on(const std::string& name);

// True when this process is elevated: its environment holds QUILLAN_SIM_ELEVATED=1, which
// the launcher's run_elevated sets for the program it starts and every child inherits (a
// service's program gets it from the service manager, since services run as LocalSystem).
// Windows lets only such a process change HKLM, the services, tasks that run as SYSTEM or
// with highest privileges, and the folders of installed programs and of services.
bool elevated();

// The variable that marks an elevated process, and its value.
inline constexpr const char* kElevatedVariable = "QUILLAN_SIM_ELEVATED";

} // namespace sim
