// Stand-in for Windows' cmd.exe on the simulated machine.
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
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/machine.h"
#include "sim/registry.h"
#include "sim/tool_support.h"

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

// The command line cmd /C runs, from the words after /C. When the line starts with a quote,
// cmd removes that quote and the last one, unless the line holds exactly two quotes with no
// special character between them.
std::string command_line(const std::vector<std::string>& words) {
    std::string line;
    for (std::size_t i = 0; i < words.size(); ++i) line += (i > 0 ? " " : "") + words[i];
    if (!line.starts_with("\"")) return line;
    const auto quotes = std::count(line.begin(), line.end(), '"');
    const std::size_t last = line.rfind('"');
    if (quotes == 2 && line.substr(1, last - 1).find_first_of("&<>()@^|") == std::string::npos) return line;
    line.erase(last, 1);
    line.erase(0, 1);
    return line;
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
Outcome ping(const std::vector<Word>& words) {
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
    std::this_thread::sleep_for(std::chrono::seconds(count.value_or(4) - 1));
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
        auto path = inside_machine(root, text);
        std::error_code ec;
        if (!path) {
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

Outcome run_command(const fs::path& root, const Command& command) {
    const std::vector<Word>& words = command.words;
    const std::string name = sim::ascii_lower(words[0].text);
    Outcome outcome;
    if (name == "ping") {
        outcome = ping(words);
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

Outcome run(const fs::path& root, const std::vector<std::string>& args) {
    if (args.empty() || sim::ascii_lower(args[0]) != "/c") {
        throw NotSimulated{args.empty() ? "cmd without /C (an interactive prompt)" : "cmd " + args[0]};
    }
    const std::vector<Command> commands = parse(command_line(std::vector<std::string>(args.begin() + 1, args.end())));
    unsigned long errorlevel = 0;
    for (const auto& command : commands) {
        if (command.only_after_success && errorlevel != 0) continue;
        Outcome one = run_command(root, command);
        sim::write_all(stdout, one.out);
        sim::write_all(stderr, one.err);
        errorlevel = one.code;
    }
    return {errorlevel, {}, {}};
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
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
