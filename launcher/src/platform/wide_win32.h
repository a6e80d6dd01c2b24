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

// True for cmd.exe (cmd or cmd.exe) given "/C" or "/K": a command line it reads itself.
bool is_cmd_line(const std::string& program, const std::vector<std::string>& args);

// The system's message for an error code or HRESULT (FormatMessageW) as UTF-8, without its
// final full stop ("." or "。") and line break.
std::string system_message(unsigned long code);
// The same followed by the code: "Access is denied (os error 5)".
std::string os_error_text(unsigned long code);

}  // namespace platform::win32
