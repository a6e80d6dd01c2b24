// What the stand-in Windows tools (sc, schtasks, taskkill, cmd) share beyond the machine and
// its registry: console output, exit codes, and the processes that belong to the simulated
// machine.
#pragma once

#include <utility>
#include <filesystem>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/machine.h"

namespace sim {

// ASCII letters in lower case; other bytes unchanged.
std::string ascii_lower(std::string text);

// Writes every byte and flushes.
void write_all(std::FILE* stream, std::string_view bytes);

// The exit status a stand-in returns for a Windows exit code. Windows tools exit with 32-bit
// codes (sc: the Win32 error number, 1060 for a missing service), but a Linux process can hand
// its parent only 8 bits. A stand-in therefore exits with the code's low byte (1060 -> 36,
// 1056 -> 32, 1062 -> 38), which is also what a caller behind a POSIX layer on Windows sees;
// the full number is always part of the printed text ("FAILED 1060:").
int posix_exit_code(unsigned long windows_code);

// This process's SystemRoot, normalised (no "." or "..", no trailing slash). It names the
// simulated machine: two processes belong to the same machine when they started with the same
// SystemRoot. Throws SimError when SystemRoot is unset.
std::string own_system_root();

// The state letter of /proc/<pid>/stat ('R', 'S', 'Z', ...); nullopt when there is no such
// process.
std::optional<char> process_state(long pid);

// The value of a variable in the environment the process started with; nullopt when it is not
// set there or the environment cannot be read.
std::optional<std::string> process_environment_value(long pid, std::string_view name);

// True while the process exists, is not a zombie, and started in the machine whose
// (normalised) SystemRoot is `system_root`. A pid that was reused by a process of some other
// machine, or of no machine, is not alive.
bool machine_process_alive(long pid, const std::string& system_root);

struct MachineProcess {
    long pid = 0;
    std::string image; // the image name as the process has it ("rustdesk.exe")
};

// The live processes of the machine whose image name equals `image` without regard to ASCII
// case. A process's image name is the file name of /proc/<pid>/exe, or else of its argv[0].
// Zombies and the calling process are left out. In ascending pid order.
std::vector<MachineProcess> machine_processes_by_image(std::string_view image,
                                                       const std::string& system_root);

// Starts a service's program the way the service manager does: in a session of its own,
// standard streams on /dev/null, no other open files, in the machine's System32, with this
// process's environment marked elevated (services run as LocalSystem). Answers the pid (0 on
// failure) and the errno.
std::pair<long, int> spawn_service(const std::filesystem::path& root, const std::string& program,
                                   const std::vector<std::string>& args);

} // namespace sim
