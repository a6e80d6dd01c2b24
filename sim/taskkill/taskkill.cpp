// Stand-in for Windows' taskkill.exe on the simulated machine.
//
// Supported: taskkill /F /IM <image name> (switches in any order and case, "-" for "/"). It
// ends, with SIGKILL, every process of this simulated machine whose image name is the given one
// (see sim::machine_processes_by_image: processes of other machines running side by side, and
// of the host, are never touched). Texts, streams and exit codes are taskkill.exe's with its
// output going to a pipe: one SUCCESS line per process on stdout and exit 0; "not found" on
// stderr and exit 128.
#include <cerrno>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim/tool_support.h"

namespace {

struct Outcome {
    int exit_code = 0;
    std::string out;
    std::string err;
};

const std::string kUsage = "Type \"TASKKILL /?\" for usage.\r\n";

Outcome not_simulated(const std::string& what) {
    return {1, {}, "taskkill (simulated machine): " + what + " is not simulated\r\n"};
}

Outcome run(const std::vector<std::string>& args) {
    bool force = false;
    std::optional<std::string> image;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const std::string name =
            arg.size() > 1 && (arg[0] == '/' || arg[0] == '-') ? sim::ascii_lower(arg.substr(1)) : std::string();
        if (name == "f" && !force) {
            force = true;
        } else if (name == "im" && !image) {
            if (i + 1 >= args.size()) {
                return {1, {}, "ERROR: Invalid syntax. Value expected for '" + arg + "'.\r\n" + kUsage};
            }
            image = args[++i];
        } else if (name == "t" || name == "pid" || name == "fi" || name == "s" || name == "u" || name == "p") {
            return not_simulated("the option " + arg);
        } else {
            return {1, {}, "ERROR: Invalid argument/option - '" + arg + "'.\r\n" + kUsage};
        }
    }
    if (!image) return {1, {}, "ERROR: Invalid syntax. Neither /FI nor /PID nor /IM were specified.\r\n" + kUsage};
    if (!force) return not_simulated("ending a process without /F (a close request)");
    if (image->find_first_of("*?") != std::string::npos) return not_simulated("a wildcard in the image name");

    Outcome outcome;
    std::string failures;
    bool any = false;
    // A process that is not elevated cannot end an elevated one (a service's program, a program
    // started through the elevation prompt), as Windows refuses it.
    const bool caller_elevated = sim::elevated();
    auto protected_from_caller = [&](long pid) {
        return !caller_elevated && sim::process_environment_value(pid, sim::kElevatedVariable) == "1";
    };
    for (const auto& process : sim::machine_processes_by_image(*image, sim::own_system_root())) {
        if (protected_from_caller(process.pid)) {
            failures += "ERROR: The process with PID " + std::to_string(process.pid) +
                        " could not be terminated.\r\nReason: Access is denied.\r\n";
            any = true;
        } else if (::kill(static_cast<pid_t>(process.pid), SIGKILL) == 0) {
            outcome.out += "SUCCESS: The process \"" + process.image + "\" with PID " + std::to_string(process.pid) +
                           " has been terminated.\r\n";
            any = true;
        } else if (errno != ESRCH) {
            failures += "ERROR: The process with PID " + std::to_string(process.pid) +
                        " could not be terminated.\r\nReason: Access is denied.\r\n";
            any = true;
        }
    }
    if (!any) return {128, {}, "ERROR: The process \"" + *image + "\" not found.\r\n"};
    // Processes that could not be ended are reported after the ones that were, and make the
    // run fail.
    outcome.err = failures;
    outcome.exit_code = failures.empty() ? 0 : 1;
    return outcome;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Outcome outcome;
    try {
        sim::machine_root(); // only inside a simulated machine
        outcome = run(args);
    } catch (const std::exception& e) {
        outcome = {1, {}, std::string("taskkill (simulated machine): ") + e.what() + "\r\n"};
    }
    sim::write_all(stdout, outcome.out);
    sim::write_all(stderr, outcome.err);
    return outcome.exit_code;
}
