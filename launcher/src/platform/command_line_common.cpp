// The command line a Windows program receives, built from an argument list; shared by both
// backends (CreateProcessW takes it on Windows, the simulated machine hands it on here).
#include "platform/platform.h"

namespace platform {

namespace {

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// cmd.exe reads the rest of its command line after /C (or /K) itself, with its own rules.
bool is_cmd(const std::string& program) {
    const std::string name = ascii_lower(program.substr(program.find_last_of("/\\") + 1));
    return name == "cmd" || name == "cmd.exe";
}

}  // namespace

std::string quote_windows_argument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: there each one is doubled and the quote escaped.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');  // before the closing quote
    out += '"';
    return out;
}

std::string windows_command_line(const std::string& program, const std::vector<std::string>& args) {
    std::string line = quote_windows_argument(program);
    const bool cmd = is_cmd(program);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string lower = ascii_lower(args[i]);
        if (cmd && (lower == "/c" || lower == "/k")) {
            // The rest of the line goes to cmd unchanged, each argument as it was written.
            line += " " + args[i];
            for (std::size_t k = i + 1; k < args.size(); ++k) line += " " + args[k];
            return line;
        }
        line += " " + quote_windows_argument(args[i]);
    }
    return line;
}

}  // namespace platform
