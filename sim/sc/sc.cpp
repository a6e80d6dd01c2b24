// Stand-in for Windows' sc.exe on the simulated machine.
//
// Supported: sc query <name>, sc qc <name>, sc create <name> binPath= <command line>
// [start= ...] [DisplayName= ...] [type= own|share] [error= ...] [obj= ...], sc start <name>,
// sc stop <name>, sc delete <name>. Output bytes and result codes are sc.exe's with its output
// going to a pipe: CRLF line ends, everything on stdout, the Win32 error number as the result
// (returned as its low byte, see sim/README.md).
//
// A service is what Windows keeps of it: the key HKLM\SYSTEM\CurrentControlSet\Services\<name>.
// Its running state lives under <root>/.sim/services (sim/services.h): the pid of the program
// `sc start` started, when it reports RUNNING (START_PENDING until then), whether a stop was
// asked for (STOP_PENDING until the program has ended), and the Win32 exit code a stopped
// service reports. Service names compare without regard to case; the state files use the
// lower-case name. Only an elevated process (QUILLAN_SIM_ELEVATED=1) may create, start, stop,
// delete or change a service; anyone may query one.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <unistd.h>

#include "sim/machine.h"
#include "sim/registry.h"
#include "sim/services.h"
#include "sim/tool_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using sim::KeyPath;
using sim::RegType;
using sim::RegValue;

// Win32 error numbers sc reports.
constexpr unsigned long kFileNotFound = 2;
constexpr unsigned long kAccessDenied = 5;
constexpr unsigned long kInvalidName = 123;
constexpr unsigned long kBadExeFormat = 193;
constexpr unsigned long kServiceRequestTimeout = 1053;
constexpr unsigned long kServiceAlreadyRunning = 1056;
constexpr unsigned long kServiceDisabled = 1058;
constexpr unsigned long kServiceDoesNotExist = 1060;
constexpr unsigned long kServiceCannotAcceptControl = 1061;
constexpr unsigned long kServiceNotActive = 1062;
constexpr unsigned long kServiceMarkedForDelete = 1072;
constexpr unsigned long kServiceExists = 1073;
constexpr unsigned long kInvalidCommandLine = 1639;

struct Outcome {
    unsigned long code = 0;
    std::string out;
    std::string err;
};

// "[SC] <api> FAILED <n>:", an empty line, the system's message for n, an empty line.
Outcome failed(const std::string& api, unsigned long code, const std::string& message) {
    return {code, "[SC] " + api + " FAILED " + std::to_string(code) + ":\r\n\r\n" + message + "\r\n\r\n", {}};
}

const std::string kNoSuchService = "The specified service does not exist as an installed service.";
const std::string kDenied = "Access is denied.";
const std::string kTimedOut = "The service did not respond to the start or control request in a timely fashion.";
const std::string kMarkedForDelete = "The specified service has been marked for deletion.";

Outcome not_simulated(const std::string& what) {
    return {1, {}, "sc (simulated machine): " + what + " is not simulated\r\n"};
}

// What `sc create` prints for a command line it cannot read (for example "binPath=value"
// without the blank after the equal sign).
Outcome create_usage() {
    return {kInvalidCommandLine,
            "DESCRIPTION:\r\n"
            "        Creates a service entry in the registry and Service Database.\r\n"
            "USAGE:\r\n"
            "        sc <server> create [service name] [binPath= ] <option1> <option2>...\r\n"
            "\r\n"
            "OPTIONS:\r\n"
            "NOTE: The option name includes the equal sign.\r\n"
            "      A space is required between the equal sign and the value.\r\n"
            " type= <own|share|interact|kernel|filesys|rec|userown|usershare>\r\n"
            "       (default = own)\r\n"
            " start= <boot|system|auto|demand|disabled|delayed-auto>\r\n"
            "       (default = demand)\r\n"
            " error= <normal|severe|critical|ignore>\r\n"
            "       (default = normal)\r\n"
            " binPath= <BinaryPathName to the .exe file>\r\n"
            " group= <LoadOrderGroup>\r\n"
            " tag= <yes|no>\r\n"
            " depend= <Dependencies(separated by / (forward slash))>\r\n"
            " obj= <AccountName|ObjectName>\r\n"
            "       (default = LocalSystem)\r\n"
            " DisplayName= <display name>\r\n"
            " password= <password>\r\n",
            {}};
}

std::string hex(unsigned long n) {
    std::ostringstream s;
    s << std::hex << n;
    return s.str();
}

// ---- the service's record in the registry -------------------------------------------------

struct Service {
    std::string name; // the key's name as stored
    std::uint32_t type = 0x10;
    std::uint32_t start = 3;
    std::uint32_t error_control = 1;
    std::string image_path;
    std::string display_name;
    std::string object_name;
    bool delayed = false;
    bool marked_for_deletion = false;
};

KeyPath services_key() { return *KeyPath::parse("HKLM\\SYSTEM\\CurrentControlSet\\Services"); }

bool valid_service_name(const std::string& name) {
    return !name.empty() && name.size() <= 256 && name.find_first_of("\\/") == std::string::npos;
}

std::optional<Service> read_service(const sim::fs::path& root, const std::string& name) {
    if (!valid_service_name(name)) return std::nullopt;
    const sim::RegistryTree tree = sim::Registry(root).read();
    const auto names = tree.subkeys(services_key());
    if (!names) return std::nullopt;
    for (const auto& stored : *names) {
        if (!sim::same_name(stored, name)) continue;
        Service s;
        s.name = stored;
        s.display_name = stored;
        const auto values = tree.values(services_key().child(stored));
        for (const auto& v : *values) {
            auto is = [&](const char* n) { return sim::same_name(v.name, n); };
            const bool number = v.type == RegType::Dword || v.type == RegType::Qword;
            const bool text = v.type == RegType::Sz || v.type == RegType::ExpandSz;
            if (is("Type") && number) s.type = static_cast<std::uint32_t>(v.number);
            else if (is("Start") && number) s.start = static_cast<std::uint32_t>(v.number);
            else if (is("ErrorControl") && number) s.error_control = static_cast<std::uint32_t>(v.number);
            else if (is("DelayedAutostart") && number) s.delayed = v.number != 0;
            else if (is("DeleteFlag") && number) s.marked_for_deletion = v.number != 0;
            else if (is("ImagePath") && text) s.image_path = v.text;
            else if (is("DisplayName") && text) s.display_name = v.text;
            else if (is("ObjectName") && text) s.object_name = v.text;
        }
        return s;
    }
    return std::nullopt;
}

// %NAME% replaced by the environment variable's value; unknown names stay as written.
std::string expand_environment(const std::string& text) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t open = text.find('%', at);
        std::size_t close = open == std::string::npos ? open : text.find('%', open + 1);
        if (close == std::string::npos) {
            out += text.substr(at);
            break;
        }
        out += text.substr(at, open - at);
        const std::string name = text.substr(open + 1, close - open - 1);
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value != nullptr) {
            out += value;
            at = close + 1;
        } else {
            out += '%';
            at = open + 1;
        }
    }
    return out;
}

// ---- output blocks -------------------------------------------------------------------------

// Eight spaces, the field name padded to 19 characters, ": ", the value.
std::string field(const std::string& name, const std::string& value) {
    std::string line = "        " + name;
    line.resize(8 + 19, ' ');
    return line + ": " + value + "\r\n";
}

// "10  WIN32_OWN_PROCESS  ": hex type, two spaces, name, two spaces and an optional note.
std::string type_text(std::uint32_t type) {
    std::string name = "WIN32";
    std::uint32_t base = type & ~0x100u;
    if (base == 0x10) name = "WIN32_OWN_PROCESS";
    else if (base == 0x20) name = "WIN32_SHARE_PROCESS";
    else if (base == 0x1) name = "KERNEL_DRIVER";
    else if (base == 0x2) name = "FILE_SYSTEM_DRIVER";
    return hex(type) + "  " + name + "  " + ((type & 0x100u) != 0 ? "(interactive)" : "");
}

using State = sim::ServiceState;

struct StatusBlock {
    State state = State::Stopped;
    std::string flags; // the controls line below STATE; empty for a stopped service
    unsigned long exit_code = 0;
    unsigned long checkpoint = 0;
    unsigned long wait_hint = 0;
    std::optional<long> pid; // SERVICE_STATUS_PROCESS adds PID and FLAGS (sc start)
};

// The SERVICE_STATUS block of `sc query`, `sc start` and `sc stop`, with the name as typed.
std::string status_block(const std::string& name, const Service& s, const StatusBlock& b) {
    static const char* const kStateNames[] = {"", "STOPPED", "START_PENDING", "STOP_PENDING", "RUNNING"};
    const int state = static_cast<int>(b.state);
    std::string out = "\r\nSERVICE_NAME: " + name + " \r\n";
    out += field("TYPE", type_text(s.type));
    out += field("STATE", std::to_string(state) + "  " + kStateNames[state] + " ");
    if (!b.flags.empty()) out += std::string(32, ' ') + b.flags + "\r\n";
    out += field("WIN32_EXIT_CODE", std::to_string(b.exit_code) + "  (0x" + hex(b.exit_code) + ")");
    out += field("SERVICE_EXIT_CODE", "0  (0x0)");
    out += field("CHECKPOINT", "0x" + hex(b.checkpoint));
    out += field("WAIT_HINT", "0x" + hex(b.wait_hint));
    if (b.pid) {
        out += field("PID", std::to_string(*b.pid));
        out += field("FLAGS", "");
    }
    return out + "\r\n";
}

const std::string kRunningControls = "(STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)";
const std::string kStartPendingControls = "(NOT_STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)";

// ---- starting and stopping the program -----------------------------------------------------

// A command line split the way a Windows program's C runtime splits it: blanks separate
// arguments, double quotes group, backslashes escape only quotes.
std::vector<std::string> split_arguments(const std::string& text) {
    std::vector<std::string> args;
    std::string current;
    bool in_arg = false;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\') {
            std::size_t n = 0;
            while (i < text.size() && text[i] == '\\') {
                ++n;
                ++i;
            }
            if (i < text.size() && text[i] == '"') {
                current.append(n / 2, '\\');
                if (n % 2 == 1) current += '"';
                else quoted = !quoted;
            } else {
                current.append(n, '\\');
                --i;
            }
            in_arg = true;
        } else if (c == '"') {
            quoted = !quoted;
            in_arg = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (in_arg) args.push_back(current);
            current.clear();
            in_arg = false;
        } else {
            current += c;
            in_arg = true;
        }
    }
    if (in_arg) args.push_back(current);
    return args;
}

// ImagePath as program and arguments: a quoted program path, or the text up to the first
// blank; the rest is the arguments.
std::pair<std::string, std::vector<std::string>> parse_image_path(const std::string& image_path) {
    std::string text = expand_environment(image_path);
    std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return {};
    std::string program;
    std::size_t rest = 0;
    if (text[start] == '"') {
        std::size_t close = text.find('"', start + 1);
        program = text.substr(start + 1, close == std::string::npos ? std::string::npos : close - start - 1);
        rest = close == std::string::npos ? text.size() : close + 1;
    } else {
        std::size_t blank = text.find_first_of(" \t", start);
        program = text.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
        rest = blank == std::string::npos ? text.size() : blank;
    }
    return {program, split_arguments(text.substr(rest))};
}


// ---- commands ------------------------------------------------------------------------------

// The status block of a service in the state the service manager reports now.
StatusBlock status_now(const sim::ServiceRecords& records, const std::string& stored_name) {
    StatusBlock b;
    b.state = records.state(stored_name);
    switch (b.state) {
    case State::Running: b.flags = kRunningControls; break;
    case State::StartPending:
        b.flags = kStartPendingControls;
        b.checkpoint = 1;
        b.wait_hint = 0x7d0;
        break;
    case State::StopPending:
        b.flags = kRunningControls;
        b.checkpoint = 1;
        b.wait_hint = 0xbb8;
        break;
    case State::Stopped: b.exit_code = records.exit_code(stored_name); break;
    }
    return b;
}

class Sc {
public:
    Sc(fs::path root, std::string system_root) : root_(std::move(root)), records_(root_, std::move(system_root)) {
        records_.lock();
    }

    Outcome query(const std::string& name) {
        auto s = load(name);
        if (!s) return failed("EnumQueryServicesStatus:OpenService", kServiceDoesNotExist, kNoSuchService);
        return {0, status_block(name, *s, status_now(records_, s->name)), {}};
    }

    Outcome qc(const std::string& name) {
        auto s = load(name);
        if (!s) return failed("OpenService", kServiceDoesNotExist, kNoSuchService);
        static const char* const kStartNames[] = {"BOOT_START", "SYSTEM_START", "AUTO_START", "DEMAND_START", "DISABLED"};
        static const char* const kErrorNames[] = {"IGNORE", "NORMAL", "SEVERE", "CRITICAL"};
        std::string start = std::to_string(s->start) + "   " + (s->start <= 4 ? kStartNames[s->start] : "");
        if (s->start == 2 && s->delayed) start += "  (DELAYED)";
        std::string error = std::to_string(s->error_control) + "   " +
                            (s->error_control <= 3 ? kErrorNames[s->error_control] : "");
        std::string out = "[SC] QueryServiceConfig SUCCESS\r\n\r\n";
        out += "SERVICE_NAME: " + name + " \r\n";
        out += field("TYPE", type_text(s->type));
        out += field("START_TYPE", start);
        out += field("ERROR_CONTROL", error);
        out += field("BINARY_PATH_NAME", expand_environment(s->image_path));
        out += field("LOAD_ORDER_GROUP", "");
        out += field("TAG", "0");
        out += field("DISPLAY_NAME", s->display_name);
        out += field("DEPENDENCIES", "");
        out += field("SERVICE_START_NAME", s->object_name);
        return {0, out + "\r\n", {}};
    }

    Outcome create(const std::string& name, const std::vector<std::string>& options) {
        // Creating a service needs the service manager opened for creation, which Windows
        // grants only to an elevated process.
        if (!sim::elevated()) return failed("OpenSCManager", kAccessDenied, kDenied);
        std::optional<std::string> bin_path;
        std::optional<std::string> display_name;
        std::string object_name = "LocalSystem";
        std::uint32_t type = 0x10;
        std::uint32_t start = 3;
        std::uint32_t error_control = 1;
        bool delayed = false;
        if (options.size() % 2 != 0) return create_usage();
        for (std::size_t i = 0; i < options.size(); i += 2) {
            const std::string option = sim::ascii_lower(options[i]);
            const std::string& value = options[i + 1];
            const std::string v = sim::ascii_lower(value);
            if (option == "binpath=") {
                bin_path = value;
            } else if (option == "displayname=") {
                display_name = value;
            } else if (option == "obj=") {
                object_name = value;
            } else if (option == "start=") {
                delayed = false;
                if (v == "boot") start = 0;
                else if (v == "system") start = 1;
                else if (v == "auto") start = 2;
                else if (v == "demand") start = 3;
                else if (v == "disabled") start = 4;
                else if (v == "delayed-auto") {
                    start = 2;
                    delayed = true;
                } else {
                    return create_usage();
                }
            } else if (option == "error=") {
                if (v == "ignore") error_control = 0;
                else if (v == "normal") error_control = 1;
                else if (v == "severe") error_control = 2;
                else if (v == "critical") error_control = 3;
                else return create_usage();
            } else if (option == "type=") {
                if (v == "own") type = 0x10;
                else if (v == "share") type = 0x20;
                else if (v == "interact" || v == "kernel" || v == "filesys" || v == "rec" || v == "userown" ||
                         v == "usershare")
                    return not_simulated("type= " + value);
                else return create_usage();
            } else if (option == "group=" || option == "tag=" || option == "depend=" || option == "password=") {
                return not_simulated("the option " + options[i]);
            } else {
                return create_usage();
            }
        }
        if (!bin_path) return create_usage();
        if (!valid_service_name(name)) {
            return failed("CreateService", kInvalidName, "The filename, directory name, or volume label syntax is incorrect.");
        }
        if (auto existing = load(name)) {
            if (existing->marked_for_deletion) return failed("CreateService", kServiceMarkedForDelete, kMarkedForDelete);
            return failed("CreateService", kServiceExists, "The specified service already exists.");
        }
        const KeyPath key = services_key().child(name);
        sim::Registry(root_).update([&](sim::RegistryTree& tree) {
            tree.create_key(key);
            tree.set_value(key, RegValue::dword("Type", type));
            tree.set_value(key, RegValue::dword("Start", start));
            tree.set_value(key, RegValue::dword("ErrorControl", error_control));
            tree.set_value(key, RegValue::expand_sz("ImagePath", *bin_path));
            tree.set_value(key, RegValue::sz("DisplayName", display_name.value_or(name)));
            tree.set_value(key, RegValue::sz("ObjectName", object_name));
            if (delayed) tree.set_value(key, RegValue::dword("DelayedAutostart", 1));
            return true;
        });
        records_.forget(name);
        return {0, "[SC] CreateService SUCCESS\r\n", {}};
    }

    Outcome start(const std::string& name) {
        auto s = load(name);
        if (!s) return failed("StartService: OpenService", kServiceDoesNotExist, kNoSuchService);
        if (!sim::elevated()) return failed("StartService: OpenService", kAccessDenied, kDenied);
        if (s->marked_for_deletion) return failed("StartService", kServiceMarkedForDelete, kMarkedForDelete);
        if (records_.state(s->name) != State::Stopped) {
            return failed("StartService", kServiceAlreadyRunning, "An instance of the service is already running.");
        }
        if (s->start == 4) {
            return failed("StartService", kServiceDisabled,
                          "The service cannot be started, either because it is disabled or because it has no "
                          "enabled devices associated with it.");
        }
        auto [program, args] = parse_image_path(s->image_path);
        if (program.empty()) return failed("StartService", kFileNotFound, "The system cannot find the file specified.");
        // The start request is accepted and answered with START_PENDING; the service reports
        // RUNNING later (sim::start_service).
        StatusBlock b;
        b.state = State::StartPending;
        b.flags = kStartPendingControls;
        b.wait_hint = 0x7d0;
        const sim::ServiceStart started = sim::start_service(records_, s->name, program, args);
        switch (started.result) {
        case sim::ServiceStart::Result::TimedOut: return failed("StartService", kServiceRequestTimeout, kTimedOut);
        case sim::ServiceStart::Result::NeverRuns:
            // "service-wont-start": answered like any start, but the program never comes up.
            b.pid = 0;
            return {0, status_block(name, *s, b), {}};
        case sim::ServiceStart::Result::SpawnFailed: {
            const int error = started.error;
            if (error == ENOENT || error == ENOTDIR) {
                return failed("StartService", kFileNotFound, "The system cannot find the file specified.");
            }
            if (error == EACCES || error == EPERM) return failed("StartService", kAccessDenied, kDenied);
            if (error == ENOEXEC) return failed("StartService", kBadExeFormat, "%1 is not a valid Win32 application.");
            return failed("StartService", kServiceRequestTimeout, kTimedOut);
        }
        case sim::ServiceStart::Result::Started: break;
        }
        b.pid = started.pid;
        return {0, status_block(name, *s, b), {}};
    }

    Outcome stop(const std::string& name) {
        auto s = load(name);
        if (!s) return failed("OpenService", kServiceDoesNotExist, kNoSuchService);
        if (!sim::elevated()) return failed("OpenService", kAccessDenied, kDenied);
        const State state = records_.state(s->name);
        if (state == State::Stopped) {
            return failed("ControlService", kServiceNotActive, "The service has not been started.");
        }
        if (state != State::Running) {
            // A service that is starting or already stopping takes no stop request.
            return failed("ControlService", kServiceCannotAcceptControl,
                          "The service cannot accept control messages at this time.");
        }
        // The request is answered with STOP_PENDING; the program ends a little later, and a
        // service marked for deletion goes away at the next sc run that finds it stopped.
        sim::stop_service_later(records_, s->name, *records_.live_pid(s->name));
        StatusBlock b;
        b.state = State::StopPending;
        b.flags = kRunningControls;
        b.wait_hint = 0xbb8;
        return {0, status_block(name, *s, b), {}};
    }

    Outcome remove(const std::string& name) {
        auto s = load(name);
        if (!s) return failed("OpenService", kServiceDoesNotExist, kNoSuchService);
        if (!sim::elevated()) return failed("OpenService", kAccessDenied, kDenied);
        if (s->marked_for_deletion) return failed("DeleteService", kServiceMarkedForDelete, kMarkedForDelete);
        if (records_.live_pid(s->name)) {
            // A running service is only marked; it goes away when it stops.
            sim::Registry(root_).update([&](sim::RegistryTree& tree) {
                tree.set_value(services_key().child(s->name), RegValue::dword("DeleteFlag", 1));
                return true;
            });
        } else {
            remove_service(*s);
        }
        return {0, "[SC] DeleteService SUCCESS\r\n", {}};
    }

    // `sc config` changes nothing here; only its refusal to a process that is not elevated
    // is simulated.
    Outcome config(const std::string& name) {
        auto s = load(name);
        if (!s) return failed("OpenService", kServiceDoesNotExist, kNoSuchService);
        if (!sim::elevated()) return failed("OpenService", kAccessDenied, kDenied);
        return not_simulated("sc config");
    }

private:
    // The service, or nullopt when it does not exist. A stopped service's state is settled:
    // a program that ended after a stop request counts as stopped cleanly, and a service
    // marked for deletion whose program has ended is deleted now.
    std::optional<Service> load(const std::string& name) {
        auto s = read_service(root_, name);
        if (!s) return s;
        if (records_.pid(s->name) && !records_.live_pid(s->name)) {
            records_.record_stopped(s->name, records_.exit_code(s->name));
        }
        if (s->marked_for_deletion && !records_.live_pid(s->name)) {
            remove_service(*s);
            return std::nullopt;
        }
        return s;
    }

    void remove_service(const Service& s) {
        sim::Registry(root_).update([&](sim::RegistryTree& tree) {
            return tree.delete_key(services_key().child(s.name));
        });
        records_.forget(s.name);
    }

    fs::path root_;
    sim::ServiceRecords records_;
};

Outcome run(const fs::path& root, const std::vector<std::string>& args) {
    if (args.empty()) return not_simulated("sc without a command (its help)");
    if (args[0].starts_with("\\\\")) return not_simulated("a remote computer (" + args[0] + ")");
    const std::string command = sim::ascii_lower(args[0]);
    const bool known = command == "query" || command == "qc" || command == "create" || command == "start" ||
                       command == "stop" || command == "delete" || command == "config";
    if (!known) return not_simulated("sc " + args[0]);
    if (args.size() < 2) return not_simulated("sc " + command + " without a service name");
    const std::string& name = args[1];
    std::vector<std::string> rest(args.begin() + 2, args.end());
    if (command != "create" && command != "start" && command != "config" && !rest.empty()) {
        return not_simulated("sc " + command + " with options");
    }

    Sc sc(root, sim::own_system_root());
    if (command == "query") return sc.query(name);
    if (command == "qc") return sc.qc(name);
    if (command == "create") return sc.create(name, rest);
    if (command == "start") return sc.start(name); // service arguments are not passed on
    if (command == "stop") return sc.stop(name);
    if (command == "config") return sc.config(name);
    return sc.remove(name);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Outcome outcome;
    try {
        const fs::path root = sim::machine_root();
        // Fault switch "sc-fails": the service manager refuses every run, as for a caller
        // without administrator rights.
        outcome = sim::fault_on(root, "sc-fails") ? failed("OpenSCManager", kAccessDenied, "Access is denied.")
                                                  : run(root, args);
    } catch (const sim::SimError& e) {
        outcome = {1, {}, std::string("sc (simulated machine): ") + e.what() + "\r\n"};
    }
    sim::write_all(stdout, outcome.out);
    sim::write_all(stderr, outcome.err);
    return sim::posix_exit_code(outcome.code);
}
