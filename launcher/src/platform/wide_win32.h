// Text at the edge of the Windows API: UTF-8 inside the launcher, UTF-16 for the system,
// the console's code page for the output of command-line tools. Used by the win32 backend
// only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::win32 {

// UTF-8 to UTF-16; invalid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view text);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view text);
// Bytes in the given code page to UTF-8. A byte or byte pair the code page does not map
// becomes U+FFFD; never fails.
std::string decode_code_page(std::string_view bytes, unsigned code_page);
// The code page a console tool started by this process writes its output in.
unsigned console_code_page(bool own_console);

// The command line CreateProcessW is given for `program` and `args`: the program and every
// argument quoted so that CommandLineToArgvW (and the C runtime) give back exactly the same
// texts. "cmd /C <rest>" is the exception: cmd.exe reads the rest of its line itself, so the
// arguments after "/C" are appended unchanged, separated by single spaces.
// True for cmd.exe with "/C" (or "/c") as its first argument.
bool is_cmd_rest_of_line(const std::wstring& program, const std::vector<std::wstring>& args);
std::wstring command_line(const std::wstring& program, const std::vector<std::wstring>& args);

}  // namespace platform::win32
