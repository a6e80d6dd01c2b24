// Stand-in for Windows' schtasks.exe on the simulated machine.
//
// Supported: schtasks /Create /TN <name> /XML <file> [/F], schtasks /Query /TN <name>
// [/FO TABLE], schtasks /Delete /TN <name> [/F], schtasks /Run /TN <name>. Switches are
// matched without regard to case and may start with "-". Texts, streams and exit codes are
// schtasks.exe's with its output going to a pipe: CRLF line ends, SUCCESS and WARNING lines on
// stdout, ERROR lines on stderr, exit 0 or 1.
//
// A task is kept where Windows keeps it: the file <root>/Windows/System32/Tasks/<folder>/<name>
// holds its definition, the bytes of the XML file it was created from. Task names compare
// without regard to case. Running a task does not carry out its actions: the run is recorded as
// one line, the task's path ("\Quillan Lock"), appended to <root>/.sim/task-runs.log.
// Creating or deleting a task that runs as LocalSystem or with the highest privileges needs an
// elevated process (QUILLAN_SIM_ELEVATED=1).
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "sim/machine.h"
#include "sim/registry.h"
#include "sim/tool_support.h"
#include "task_xml_check.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int exit_code = 0;
    std::string out;
    std::string err;
};

Outcome success(std::string line) { return {0, line + "\r\n", {}}; }
Outcome error(const std::string& text) { return {1, {}, "ERROR: " + text + "\r\n"}; }

const std::string kNotFound = "The system cannot find the file specified.";
const std::string kBadName = "The filename, directory name, or volume label syntax is incorrect.";

Outcome not_simulated(const std::string& what) {
    return {1, {}, "schtasks (simulated machine): " + what + " is not simulated\r\n"};
}

std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

std::optional<std::string> read_bytes(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---- the task definition -------------------------------------------------------------------

// Whether the definition's <Settings> hold <Enabled>false</Enabled>.
bool disabled(const std::string& bytes) {
    auto decoded = task_xml::decoded_text(bytes);
    if (!decoded) return false;
    const std::string& text = *decoded;
    auto settings = text.find("<Settings");
    if (settings == std::string::npos) return false;
    auto end = text.find("</Settings>", settings);
    std::string part = text.substr(settings, end == std::string::npos ? std::string::npos : end - settings);
    std::erase_if(part, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
    return part.find("<Enabled>false</Enabled>") != std::string::npos;
}

// Whether the task would run as LocalSystem (or another service account) or with the highest
// privileges: its <Principals> hold such a <UserId> or <RunLevel>HighestAvailable</RunLevel>.
// Only an elevated process may register such a task.
bool runs_with_rights(const std::string& bytes) {
    auto decoded = task_xml::decoded_text(bytes);
    if (!decoded) return false;
    const std::string& text = *decoded;
    auto from = text.find("<Principals");
    if (from == std::string::npos) return false;
    auto to = text.find("</Principals>", from);
    std::string part = text.substr(from, to == std::string::npos ? std::string::npos : to - from);
    std::erase_if(part, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
    part = sim::ascii_lower(part);
    if (part.find("<runlevel>highestavailable</runlevel>") != std::string::npos) return true;
    for (const char* account : {"s-1-5-18", "system", "ntauthority\\system", "localsystem", "s-1-5-19",
                                "s-1-5-20", "ntauthority\\localservice", "ntauthority\\networkservice"}) {
        if (part.find(std::string("<userid>") + account + "</userid>") != std::string::npos) return true;
    }
    return false;
}

// ---- task names ----------------------------------------------------------------------------

// "\Folder\Name" or "Folder\Name" as its parts; nullopt when a part could not be a file name.
std::optional<std::vector<std::string>> name_parts(std::string name) {
    if (name.starts_with("\\")) name.erase(0, 1);
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (true) {
        std::size_t slash = name.find('\\', at);
        parts.push_back(name.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    for (const auto& part : parts) {
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        for (char c : part) {
            if (static_cast<unsigned char>(c) < 0x20 || std::string_view("/:*?\"<>|").find(c) != std::string_view::npos) {
                return std::nullopt;
            }
        }
    }
    return parts;
}

struct TaskFile {
    fs::path path;                   // where the definition is (or would be)
    std::vector<std::string> parts;  // the names as stored (or as given, for parts not stored)
    bool exists = false;

    std::string task_path() const {
        std::string text;
        for (const auto& p : parts) text += "\\" + p;
        return text;
    }
    std::string folder() const {
        std::string text;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) text += "\\" + parts[i];
        return text.empty() ? "\\" : text;
    }
};

// The task's file under the Tasks folder, each part matched without regard to case.
TaskFile locate(const fs::path& tasks, const std::vector<std::string>& parts) {
    TaskFile file;
    file.path = tasks;
    bool found_so_far = true;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string stored = parts[i];
        std::error_code ec;
        if (found_so_far) {
            bool matched = false;
            for (const auto& entry : fs::directory_iterator(file.path, ec)) {
                const std::string candidate = entry.path().filename().string();
                const bool last = i + 1 == parts.size();
                if (sim::same_name(candidate, parts[i]) && (last ? entry.is_regular_file(ec) : entry.is_directory(ec))) {
                    stored = candidate;
                    matched = true;
                    break;
                }
            }
            found_so_far = matched;
        }
        file.parts.push_back(stored);
        file.path /= stored;
    }
    file.exists = found_so_far;
    return file;
}

// ---- options -------------------------------------------------------------------------------

struct Options {
    std::optional<std::string> name;   // /TN
    std::optional<std::string> xml;    // /XML
    std::optional<std::string> format; // /FO
    bool force = false;                // /F
};

// Reads the switches after the operation. `allowed` are the ones this stand-in handles for
// it; `known` are further schtasks switches of that operation that it does not simulate.
std::optional<Outcome> parse_options(const std::vector<std::string>& args, const std::string& op,
                                     const std::vector<std::string>& allowed, const std::vector<std::string>& known,
                                     Options& o) {
    const std::string usage = "Type \"SCHTASKS /" + op + " /?\" for usage.\r\n";
    std::vector<std::string> seen;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const std::string name = arg.size() > 1 && (arg[0] == '/' || arg[0] == '-') ? sim::ascii_lower(arg.substr(1)) : "";
        auto listed = [&](const std::vector<std::string>& list) {
            return std::find(list.begin(), list.end(), name) != list.end();
        };
        if (name.empty() || !(listed(allowed) || listed(known))) {
            return Outcome{1, {}, "ERROR: Invalid argument/option - '" + arg + "'.\r\n" + usage};
        }
        if (!listed(allowed)) return not_simulated("the option " + arg + " of SCHTASKS /" + op);
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
            return Outcome{1, {}, "ERROR: Invalid syntax. '" + arg + "' option is not allowed more than '1' time(s).\r\n" + usage};
        }
        seen.push_back(name);
        if (name == "f") {
            o.force = true;
            continue;
        }
        if (i + 1 >= args.size()) {
            return Outcome{1, {}, "ERROR: Invalid syntax. Value expected for '" + arg + "'.\r\n" + usage};
        }
        const std::string& value = args[++i];
        if (name == "tn") o.name = value;
        else if (name == "xml") o.xml = value;
        else if (name == "fo") o.format = value;
    }
    if (!o.name && op == "QUERY") return not_simulated("SCHTASKS /QUERY without /TN (the list of all tasks)");
    if (!o.name) return Outcome{1, {}, "ERROR: Invalid syntax. Mandatory option '/tn' is missing.\r\n" + usage};
    if (op == "CREATE" && !o.xml) return not_simulated("SCHTASKS /CREATE without /XML");
    return std::nullopt;
}

// ---- operations ----------------------------------------------------------------------------

void write_atomically(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    fs::path temp = file;
    temp += ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out.flush()) throw sim::SimError("cannot write " + temp.string());
    }
    fs::rename(temp, file);
}

Outcome create(const fs::path& tasks, const Options& o) {
    auto parts = name_parts(*o.name);
    if (!parts) return error(kBadName);
    auto bytes = read_bytes(*o.xml);
    if (!bytes) return error(kNotFound);
    if (auto refused = task_xml::definition_error(*bytes)) return error(*refused);
    if (!sim::elevated() && runs_with_rights(*bytes)) return error("Access is denied.");
    TaskFile file = locate(tasks, *parts);
    if (file.exists && !o.force) {
        // Without /F an existing task needs the user's yes, and nobody can answer here.
        return {1, "WARNING: The task name \"" + *o.name + "\" already exists. Do you want to replace it (Y/N)? ", {}};
    }
    write_atomically(file.path, *bytes);
    return success("SUCCESS: The scheduled task \"" + *o.name + "\" has successfully been created.");
}

Outcome query(const fs::path& tasks, const Options& o) {
    if (o.format && sim::ascii_lower(*o.format) != "table") return not_simulated("/FO " + *o.format);
    auto parts = name_parts(*o.name);
    if (!parts) return error(kBadName);
    TaskFile file = locate(tasks, *parts);
    if (!file.exists) return error(kNotFound);
    auto pad = [](std::string text, std::size_t width) {
        if (text.size() < width) text.resize(width, ' ');
        return text;
    };
    const bool off = disabled(read_bytes(file.path).value_or(""));
    std::string out = "\r\n";
    out += "Folder: " + file.folder() + "\r\n";
    out += pad("TaskName", 40) + " " + pad("Next Run Time", 22) + " " + pad("Status", 15) + "\r\n";
    out += std::string(40, '=') + " " + std::string(22, '=') + " " + std::string(15, '=') + "\r\n";
    // Nothing is scheduled on this machine: no task has a next run time.
    out += pad(file.parts.back(), 40) + " " + pad("N/A", 22) + " " + pad(off ? "Disabled" : "Ready", 15) + "\r\n";
    return {0, out, {}};
}

Outcome remove(const fs::path& tasks, const Options& o) {
    auto parts = name_parts(*o.name);
    if (!parts) return error(kBadName);
    TaskFile file = locate(tasks, *parts);
    if (!file.exists) return error(kNotFound);
    if (!o.force) {
        return {1, "WARNING: Are you sure you want to remove the task \"" + *o.name + "\" (Y/N)? ", {}};
    }
    if (!sim::elevated() && runs_with_rights(read_bytes(file.path).value_or(""))) return error("Access is denied.");
    std::error_code ec;
    if (!fs::remove(file.path, ec)) return error(kNotFound);
    return success("SUCCESS: The scheduled task \"" + *o.name + "\" was successfully deleted.");
}

Outcome run_task(const fs::path& root, const fs::path& tasks, const Options& o) {
    auto parts = name_parts(*o.name);
    if (!parts) return error(kBadName);
    TaskFile file = locate(tasks, *parts);
    if (!file.exists) return error(kNotFound);
    const fs::path log = root / ".sim" / "task-runs.log";
    fs::create_directories(log.parent_path());
    const std::string line = file.task_path() + "\n";
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        if (fd >= 0) ::close(fd);
        throw sim::SimError("cannot write " + log.string());
    }
    ::close(fd);
    return success("SUCCESS: Attempted to run the scheduled task \"" + *o.name + "\".");
}

Outcome run(const fs::path& root, const std::vector<std::string>& args) {
    if (args.empty()) return not_simulated("schtasks without an operation (the list of all tasks)");
    const std::string op = upper(args[0].size() > 1 && (args[0][0] == '/' || args[0][0] == '-') ? args[0].substr(1) : "");
    const std::vector<std::string> remote = {"s", "u", "p"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const fs::path tasks = root / "Windows" / "System32" / "Tasks";
    Options o;
    if (op == "CREATE") {
        const std::vector<std::string> others = {"sc", "mo", "d", "m", "i", "st", "ri", "et", "du", "k", "sd", "ed",
                                                 "it", "np", "z", "v1", "ru", "rp", "tr", "rl", "delay", "hresult"};
        if (auto bad = parse_options(args, op, {"tn", "xml", "f"}, with(others, remote), o)) return *bad;
        return create(tasks, o);
    }
    if (op == "QUERY") {
        if (auto bad = parse_options(args, op, {"tn", "fo"}, with({"nh", "v", "xml", "hresult"}, remote), o)) return *bad;
        return query(tasks, o);
    }
    if (op == "DELETE") {
        if (auto bad = parse_options(args, op, {"tn", "f"}, with({"hresult"}, remote), o)) return *bad;
        return remove(tasks, o);
    }
    if (op == "RUN") {
        if (auto bad = parse_options(args, op, {"tn"}, with({"i", "hresult"}, remote), o)) return *bad;
        return run_task(root, tasks, o);
    }
    if (op == "CHANGE" || op == "END" || op == "SHOWSID" || op == "?") return not_simulated("SCHTASKS /" + op);
    return {1, {}, "ERROR: Invalid argument/option - '" + args[0] + "'.\r\nType \"SCHTASKS /?\" for usage.\r\n"};
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Outcome outcome;
    try {
        const fs::path root = sim::machine_root();
        // Fault switch "schtasks-fails": Task Scheduler refuses every request.
        outcome = sim::fault_on(root, "schtasks-fails") ? error("Access is denied.") : run(root, args);
    } catch (const std::exception& e) {
        outcome = {1, {}, std::string("schtasks (simulated machine): ") + e.what() + "\r\n"};
    }
    sim::write_all(stdout, outcome.out);
    sim::write_all(stderr, outcome.err);
    return outcome.exit_code;
}
