// Stand-in for Windows' cmd.exe on the simulated machine.
//
// cmd.exe reads its command line as one text, not as arguments: the stand-in takes the text
// the caller's platform layer would have handed CreateProcessW (QUILLAN_SIM_COMMAND_LINE, see
// sim/README.md), else its own arguments joined with the C runtime's quoting rule. From it, as
// cmd does: the program's name, switches up to /C, the rest of the line under cmd's quote rule,
// then %VAR% expansion, then the commands.
//
// Only `cmd /C <command line>` (or /c) is simulated, and only the command lines the launcher
// hands it: simple commands joined with "&" or "&&", output redirected to nul, and the commands
// ping (as a delay: "ping -n N host" waits N-1 seconds and prints nothing) and rmdir / rd
// (with /S and /Q). The line is parsed here and never passed to a shell. A command name that
// is not one of these gets cmd's "is not recognized" message and errorlevel 9009; other syntax
// (pipes, parentheses, other redirections) is refused as not simulated.
//
// rmdir only removes folders inside the simulated machine: any other path is refused with
// "Access is denied.", so a wrong path in a test can never reach the host's files.
//
// The exit code is the errorlevel of the last command run, as with cmd /C (returned as its low
// byte, see sim/README.md).
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/machine.h"
#include "sim/registry.h"
#include "sim/tool_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
    unsigned long code = 0; // the errorlevel
    std::string out;
    std::string err;
};

struct NotSimulated {
    std::string what;
};

// A word of a command line: its text as written (quotes included) and without the quotes.
struct Word {
    std::string raw;
    std::string text;
};

// ---- parsing -------------------------------------------------------------------------------

// ---- the command line ----------------------------------------------------------------------

// One argument as the C runtime reads it back (CommandLineToArgvW's rule).
std::string quote_argument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

// The program's name at the start of a command line: up to the closing quote when it starts
// with one, else up to the first blank or tab. Answers the name and where the rest begins.
std::pair<std::string, std::size_t> program_token(const std::string& line) {
    if (line.starts_with("\"")) {
        const std::size_t close = line.find('"', 1);
        if (close == std::string::npos) return {line.substr(1), line.size()};
        return {line.substr(1, close - 1), close + 1};
    }
    const std::size_t end = std::min(line.find_first_of(" \t"), line.size());
    return {line.substr(0, end), end};
}

// This process's command line as one text: the one its starter built for it when that names
// this program (argv[0]), else the arguments joined as a caller quoting each one would.
std::string own_command_line(const std::vector<std::string>& argv) {
    if (const char* given = std::getenv("QUILLAN_SIM_COMMAND_LINE")) {
        if (program_token(given).first == argv.at(0)) return given;
    }
    std::string line = quote_argument(argv.at(0));
    for (std::size_t i = 1; i < argv.size(); ++i) line += " " + quote_argument(argv[i]);
    return line;
}

bool is_executable_file(const std::string& name) {
    std::error_code ec;
    if (name.find('/') != std::string::npos) return fs::is_regular_file(name, ec);
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "";
    while (!dirs.empty()) {
        const std::size_t colon = std::min(dirs.find(':'), dirs.size());
        if (colon > 0 && fs::is_regular_file(fs::path(dirs.substr(0, colon)) / name, ec)) return true;
        dirs.remove_prefix(std::min(colon + 1, dirs.size()));
    }
    return false;
}

// The line cmd runs for /C: the rest of the command line after the switch, blanks before it
// skipped, under cmd's quote rule. Its quotes are kept when there is no /S, exactly two
// quotes, no special character between them, a blank between them, and between them the name
// of an executable file; otherwise a line that starts with a quote loses that quote and the
// last one on the line.
std::string slash_c_line(const std::string& command_line) {
    std::size_t at = program_token(command_line).second;
    bool slash_s = false;
    while (true) {
        at = std::min(command_line.find_first_not_of(" \t", at), command_line.size());
        if (at + 1 >= command_line.size() || command_line[at] != '/') {
            throw NotSimulated{"cmd without /C (an interactive prompt)"};
        }
        const char sw = static_cast<char>(std::tolower(static_cast<unsigned char>(command_line[at + 1])));
        if (sw == 'c') break;
        if (sw == 's') slash_s = true;
        else if (sw != 'q' && sw != 'd') throw NotSimulated{"cmd " + command_line.substr(at, 2)};
        at += 2;
    }
    std::string line = command_line.substr(at + 2);
    line.erase(0, std::min(line.find_first_not_of(" \t"), line.size()));
    if (!line.starts_with("\"")) return line;
    const std::size_t last = line.rfind('"');
    if (!slash_s && std::count(line.begin(), line.end(), '"') == 2) {
        const std::string between = line.substr(1, last - 1);
        if (between.find_first_of("&<>()@^|") == std::string::npos &&
            between.find_first_of(" \t") != std::string::npos && is_executable_file(between)) {
            return line;
        }
    }
    line.erase(last, 1);
    line.erase(0, 1);
    return line;
}

// A variable of this process's environment, its name compared without regard to case.
std::optional<std::string> variable(const std::string& name) {
    const std::string wanted = sim::ascii_lower(name);
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::size_t eq = entry.find('=');
        if (eq != std::string_view::npos && sim::ascii_lower(std::string(entry.substr(0, eq))) == wanted) {
            return std::string(entry.substr(eq + 1));
        }
    }
    return std::nullopt;
}

// %NAME% replaced by the variable's value, inside quotes too, before the line is parsed; a
// name that is not set stays as written, as on cmd's command line.
std::string expand_variables(const std::string& line) {
    std::string out;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t open = line.find('%', at);
        const std::size_t close = open == std::string::npos ? open : line.find('%', open + 1);
        if (close == std::string::npos) {
            out += line.substr(at);
            break;
        }
        const std::string name = line.substr(open + 1, close - open - 1);
        if (name.find(':') != std::string::npos) throw NotSimulated{"the variable edit %" + name + "%"};
        auto value = name.empty() ? std::nullopt : variable(name);
        out += line.substr(at, open - at);
        if (value) {
            out += *value;
            at = close + 1;
        } else {
            out += '%';
            at = open + 1;
        }
    }
    return out;
}

struct Simple {
    std::string text;
    bool only_after_success = false; // joined with "&&"
};

// The line split at "&" and "&&" outside quotes.
std::vector<Simple> split_commands(const std::string& line) {
    std::vector<Simple> commands(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') quoted = !quoted;
        if (quoted) {
            commands.back().text += c;
            continue;
        }
        if (c == '|' || c == '(' || c == ')' || c == '^' || c == '<') {
            throw NotSimulated{"the character " + std::string(1, c) + " in a command line"};
        }
        if (c == '&') {
            const bool twice = i + 1 < line.size() && line[i + 1] == '&';
            if (twice) ++i;
            commands.push_back({{}, twice});
            continue;
        }
        commands.back().text += c;
    }
    return commands;
}

std::vector<Word> split_words(const std::string& text) {
    std::vector<Word> words;
    Word current;
    bool in_word = false;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            current.raw += c;
            in_word = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (in_word) words.push_back(current);
            current = {};
            in_word = false;
        } else {
            current.raw += c;
            current.text += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(current);
    return words;
}

struct Redirect {
    bool out_to_nul = false;
    bool err_to_nul = false;
    bool err_to_out = false;
};

// Takes ">nul", "1>nul", "2>nul", "2>&1" (also "> nul") out of the words.
std::vector<Word> take_redirections(const std::vector<Word>& words, Redirect& r) {
    std::vector<Word> rest;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& raw = words[i].raw;
        std::size_t gt = raw.find('>');
        if (gt == std::string::npos || raw.find('"') < gt) {
            rest.push_back(words[i]);
            continue;
        }
        const std::string before = raw.substr(0, gt);
        if (!before.empty() && before != "1" && before != "2") {
            throw NotSimulated{"a redirection written as " + raw};
        }
        std::string target = raw.substr(gt + 1);
        if (target.empty() && i + 1 < words.size()) target = words[++i].raw;
        const bool err = before == "2";
        if (sim::ascii_lower(target) == "nul") {
            (err ? r.err_to_nul : r.out_to_nul) = true;
        } else if (err && target == "&1") {
            r.err_to_out = true;
        } else {
            throw NotSimulated{"a redirection to " + (target.empty() ? std::string("nothing") : target)};
        }
    }
    return rest;
}

// ---- commands ------------------------------------------------------------------------------

// ping as cmd scripts use it for a pause: one echo request a second, the first at once.
// A machine removed or replaced during the pause takes cmd with it: what follows on the line
// (the removal of a folder) never runs in a new machine at the same path.
Outcome ping(const fs::path& root, const std::string& machine, const std::vector<Word>& words) {
    std::optional<unsigned long> count;
    std::string host;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string option = sim::ascii_lower(words[i].text);
        if ((option == "-n" || option == "/n") && !count) {
            if (i + 1 >= words.size()) return {1, "Value must be supplied for option " + words[i].text + ".\r\n", {}};
            const std::string& value = words[++i].text;
            if (value.empty() || value.size() > 10 || value.find_first_not_of("0123456789") != std::string::npos ||
                std::stoull(value) < 1 || std::stoull(value) > 4294967295ull) {
                return {1, "Bad value for option " + words[i - 1].text + ", valid range is from 1 to 4294967295.\r\n", {}};
            }
            count = std::stoul(value);
        } else if (!option.starts_with("-") && !option.starts_with("/") && host.empty()) {
            host = words[i].text;
        } else {
            throw NotSimulated{"ping with " + words[i].text};
        }
    }
    if (host.empty()) throw NotSimulated{"ping without a host (its help)"};
    if (!sim::pause_in_machine(root, machine, std::chrono::seconds(count.value_or(4) - 1))) {
        sim::end_as_machine_gone("cmd (simulated machine)", 1);
    }
    return {};
}

// The folder to remove, when it lies inside the machine. Symbolic links are resolved in the
// folders above it, not in the folder itself (which is removed as a link).
std::optional<fs::path> inside_machine(const fs::path& root, const std::string& text) {
    std::error_code ec;
    fs::path path = fs::absolute(fs::path(text), ec).lexically_normal();
    if (ec) return std::nullopt;
    if (!path.has_filename()) path = path.parent_path();
    const fs::path base = fs::weakly_canonical(root, ec);
    if (ec) return std::nullopt;
    const fs::path resolved = fs::weakly_canonical(path.parent_path(), ec) / path.filename();
    if (ec) return std::nullopt;
    auto rel = resolved.lexically_relative(base);
    if (rel.empty() || rel == "." || *rel.begin() == "..") return std::nullopt;
    return resolved;
}

Outcome rmdir(const fs::path& root, const std::vector<Word>& words) {
    bool tree = false;
    bool quiet = false;
    std::vector<std::string> paths;
    for (std::size_t i = 1; i < words.size(); ++i) {
        // Paths on this machine start with "/" too: only a slash and one letter is a switch.
        const std::string option = sim::ascii_lower(words[i].raw);
        if (option == "/s") tree = true;
        else if (option == "/q") quiet = true;
        else if (option.size() == 2 && option[0] == '/') return {1, {}, "Invalid switch - \"" + option.substr(1) + "\".\r\n"};
        else paths.push_back(words[i].text);
    }
    if (paths.empty()) return {1, {}, "The syntax of the command is incorrect.\r\n"};
    if (tree && !quiet) throw NotSimulated{"rmdir /S without /Q (it asks for a yes)"};
    Outcome outcome;
    for (const auto& text : paths) {
        // Folders on this machine are written with "/": a backslash is left over from quoting
        // meant for another reader, as "\"C:\...\"" is on Windows.
        auto path = text.find('\\') == std::string::npos ? inside_machine(root, text) : std::nullopt;
        std::error_code ec;
        if (text.find('\\') != std::string::npos) {
            outcome = {123, {}, outcome.err + "The filename, directory name, or volume label syntax is incorrect.\r\n"};
        } else if (!path) {
            outcome = {5, {}, outcome.err + "Access is denied.\r\n"};
        } else if (!fs::exists(fs::symlink_status(*path, ec))) {
            outcome = {2, {}, outcome.err + "The system cannot find the file specified.\r\n"};
        } else if (!fs::is_directory(*path, ec)) {
            outcome = {267, {}, outcome.err + "The directory name is invalid.\r\n"};
        } else if (!tree && !fs::is_empty(*path, ec)) {
            outcome = {145, {}, outcome.err + "The directory is not empty.\r\n"};
        } else {
            fs::remove_all(*path, ec);
            if (ec) outcome = {5, {}, outcome.err + "Access is denied.\r\n"};
        }
    }
    return outcome;
}

struct Command {
    std::vector<Word> words;
    Redirect redirect;
    bool only_after_success = false;
};

// The whole line split into commands before anything runs, so a line whose syntax is not
// simulated does nothing at all.
std::vector<Command> parse(const std::string& line) {
    std::vector<Command> commands;
    for (const auto& simple : split_commands(line)) {
        Command c;
        c.words = take_redirections(split_words(simple.text), c.redirect);
        c.only_after_success = simple.only_after_success;
        if (!c.words.empty()) commands.push_back(std::move(c));
    }
    return commands;
}

Outcome run_command(const fs::path& root, const std::string& machine, const Command& command) {
    const std::vector<Word>& words = command.words;
    const std::string name = sim::ascii_lower(words[0].text);
    Outcome outcome;
    if (name == "ping") {
        outcome = ping(root, machine, words);
    } else if (name == "rmdir" || name == "rd") {
        outcome = rmdir(root, words);
    } else {
        outcome = {9009, {},
                   "'" + words[0].raw + "' is not recognized as an internal or external command,\r\n"
                   "operable program or batch file.\r\n"};
    }
    if (command.redirect.err_to_out) {
        outcome.out += outcome.err;
        outcome.err.clear();
    }
    if (command.redirect.out_to_nul) outcome.out.clear();
    if (command.redirect.err_to_nul) outcome.err.clear();
    return outcome;
}

Outcome run(const fs::path& root, const std::vector<std::string>& argv) {
    const std::string machine = sim::machine_instance_id(root);  // the machine cmd started in
    const std::vector<Command> commands = parse(expand_variables(slash_c_line(own_command_line(argv))));
    unsigned long errorlevel = 0;
    for (const auto& command : commands) {
        if (command.only_after_success && errorlevel != 0) continue;
        Outcome one = run_command(root, machine, command);
        sim::write_all(stdout, one.out);
        sim::write_all(stderr, one.err);
        errorlevel = one.code;
    }
    return {errorlevel, {}, {}};
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    Outcome outcome;
    try {
        outcome = run(sim::machine_root(), args);
    } catch (const NotSimulated& e) {
        outcome = {1, {}, "cmd (simulated machine): " + e.what + " is not simulated\r\n"};
    } catch (const std::exception& e) {
        outcome = {1, {}, std::string("cmd (simulated machine): ") + e.what() + "\r\n"};
    }
    sim::write_all(stdout, outcome.out);
    sim::write_all(stderr, outcome.err);
    return sim::posix_exit_code(outcome.code);
}
