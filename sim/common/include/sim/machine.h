// Where the simulated Windows machine lives, and its fault switches.
//
// A stand-in program finds its machine the way a Windows program finds the system folder:
// through the environment variable SystemRoot, which sim/machine sets to <root>/Windows.
#pragma once

#include <chrono>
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

// The id of the machine in `root`: the "id=" line of <root>/.sim/machine, made anew for every
// machine sim/machine lays out. Empty when the folder holds no finished machine (or one made
// before machines had ids).
std::string machine_instance_id(const fs::path& root);

// True while `root` still holds the machine a long-running process started in, whose id was
// `started_id` then: the folder holds a machine with that id. A process that found no id at its
// start only asks that the machine's .sim folder still exists. Programs that stay alive end
// when this turns false, so neither removing a machine nor replacing it by a new one at the
// same path leaves them running.
bool same_machine(const fs::path& root, const std::string& started_id);

// For a program that stays alive but does not wait on its own (the stand-in servers): when
// this process runs inside a machine (SystemRoot set), a thread of its own looks four times a
// second whether that machine is still there (same_machine with the id read now) and, once it
// is not, writes "<program>: its machine is gone, ending" to stderr and ends the process at
// once (exit 0), as a shutdown of the machine would have ended it. Outside a machine it does
// nothing.
void end_when_machine_gone(const std::string& program);

// Writes "<program>: its machine is gone, ending" to stderr and ends the process at once with
// `code`: what a program does that finds, in the middle of its work, that the machine it
// started in was removed or replaced.
[[noreturn]] void end_as_machine_gone(const std::string& program, int code);

// A pause of a program that works in a machine: waits `duration`, looking at least twenty
// times a second whether the machine it started in (id `started_id`, see same_machine) is still
// at `root`. False as soon as it is not (at once when it is gone already), true after the
// whole pause.
bool pause_in_machine(const fs::path& root, const std::string& started_id, std::chrono::nanoseconds duration);

// The folder of the machine a program started in, held open by a program that writes into the
// machine over a long time (the RustDesk installer). A path taken through it (on_disk) leads
// into that same folder wherever it is now: while it is at its path, to the same files; once
// it has been removed, nowhere (making a file or folder there fails with "No such file or
// directory", so the machine is never laid out again); once it has been moved away, into the
// old folder, never into a new machine made at the same path.
class HeldMachineFolder {
public:
    // Throws SimError when `root` is no folder (the machine is gone already).
    explicit HeldMachineFolder(const fs::path& root);
    ~HeldMachineFolder();
    HeldMachineFolder(const HeldMachineFolder&) = delete;
    HeldMachineFolder& operator=(const HeldMachineFolder&) = delete;

    // `path` when it lies inside the machine, taken through the held folder; any other path
    // unchanged.
    fs::path on_disk(const fs::path& path) const;

private:
    fs::path root_;
    int fd_ = -1;
    fs::path through_; // /proc/self/fd/<fd_>
};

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
