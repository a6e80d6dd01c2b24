// The launcher's only door to the operating system. Everything above this folder is
// written against these functions; the posix backend serves this machine (with the
// simulated Windows machine behind it), the win32 backend serves Windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.h"

namespace platform {

namespace fs = std::filesystem;

// ---- processes ------------------------------------------------------------------

struct RunOptions {
    // Start without a console window (CREATE_NO_WINDOW on Windows; no effect here).
    bool no_window = true;
    // Bytes written to the program's standard input, which is then closed.
    std::string input;
    // Give up waiting after this long and end the program; nullopt waits for ever.
    std::optional<std::chrono::milliseconds> timeout;
};

struct RunResult {
    int exit_code = -1;     // the program's exit code; -1 when it was ended by a signal
    // Standard output and standard error: raw bytes here; on Windows decoded from the
    // console's code page (a Chinese Windows' tools print GBK) into UTF-8, bytes the code
    // page does not map as U+FFFD.
    std::string out;
    std::string err;
    bool timed_out = false; // ended by RunOptions::timeout
};

// How a program is named to the functions below: a path, or the bare name of a system tool
// ("reg", "sc", "schtasks", "taskkill", "cmd"). On Windows a bare name is the program of that
// name in the system folder (GetSystemDirectoryW; ".exe" added when the name has no
// extension), handed to CreateProcessW and the shell as a full path, so that the
// executable's folder, the current folder and PATH are never searched; and every program
// starts in its own folder (a system tool in the system folder), never in the launcher's
// current folder. Here a bare name is looked up through PATH, where the simulated machine
// keeps its stand-in tools, and a program starts in the launcher's current folder.
//
// Start `program` with `args`, wait for it and collect its exit code and output. Never
// blocks on a full pipe. The run ends when the program ends: what it wrote by then is
// collected, and a process it left behind holding its output does not keep the caller
// waiting. The error text is the system's reason when the program cannot be started.
Result<RunResult> run_captured(const std::string& program, const std::vector<std::string>& args,
                               const RunOptions& options = {});

// Start `program` with nothing inherited (standard input, output and error are the null
// device, no other handle), wait until it has ended and answer its exit code (-1 when it
// was ended by a signal). For the runs whose output nobody reads. The error text is the
// system's reason when the program cannot be started.
Result<int> run_uncaptured(const std::string& program, const std::vector<std::string>& args);

// Start `program` plainly and do not wait for it. Answers the new process id.
Result<long> spawn_detached(const std::string& program, const std::vector<std::string>& args);

// One argument as the Windows C runtime (CommandLineToArgvW) reads it back: unchanged when
// it holds no blank, tab, line feed, vertical tab or quote and is not empty; else in quotes,
// with each quote preceded by a backslash and the backslashes before a quote or the closing
// quote doubled.
std::string quote_windows_argument(const std::string& arg);

// The command line CreateProcessW receives for `program` and `args`: every part quoted with
// quote_windows_argument and joined with one blank, except for cmd (cmd or cmd.exe), which
// reads the rest of its line after /C or /K itself: those arguments follow unchanged. On this
// machine the posix backend hands the text to each child it starts as QUILLAN_SIM_COMMAND_LINE,
// so the stand-in cmd reads what cmd.exe would read.
std::string windows_command_line(const std::string& program, const std::vector<std::string>& args);

// ---- elevated runs --------------------------------------------------------------

struct ElevatedCommand {
    std::string program;
    std::vector<std::string> arguments;
    bool hide = true;
};

// The two answers of run_elevated that are not a program's own exit code.
// Not started: the elevation prompt was declined, the program was not found, or the shell
// gave no process to wait for.
inline constexpr int ELEVATED_NOT_STARTED = -1;
// Started, but it did not end with an exit code of its own: ended by a signal (posix), its
// exit code unreadable, or all bits set, which would read as "not started" (Windows).
// Never a posix exit status; the callers read it as a failed run.
inline constexpr int ELEVATED_ENDED_ABNORMALLY = -2;

// Runs the program through the shell's "runas" verb, waits without a time limit and
// answers its exit code, ELEVATED_NOT_STARTED or ELEVATED_ENDED_ABNORMALLY.
int run_elevated(const ElevatedCommand& command);

// The parameter text handed to the shell: every argument preceded by one space and quoted
// with quote_windows_argument (an empty argument as ""). Pure; shared by both backends.
std::string elevated_parameters(const std::vector<std::string>& arguments);

// A text as UTF-16 code units followed by one zero unit. Invalid UTF-8 becomes U+FFFD.
std::vector<char16_t> to_utf16_nul(std::string_view text);

// ---- paths as text ------------------------------------------------------------------

// A path from UTF-8 text, and a path as UTF-8 text. The launcher's texts are UTF-8; on
// Windows paths are UTF-16 and these convert (fs::path(std::string) and path.string()
// would use the ANSI code page there), invalid text as U+FFFD; here they keep the bytes.
fs::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const fs::path& path);

// ---- files ----------------------------------------------------------------------

// The file operations of the self-update's swap. Each failure is the system's own text
// (os_error_text): on Windows the system's message with its Windows error code, so that a
// file another program holds open reads as the sharing violation it is (os error 32).
//
// Creates `path`, or empties the file there, and writes `bytes` into it. On Windows the file
// gets plain attributes: an existing file's read-only attribute is cleared first.
Status write_whole_file(const fs::path& path, std::string_view bytes);
// Deletes the file `path`; on Windows a read-only one too (its attribute is cleared first
// and put back when the deletion still fails).
Status delete_file(const fs::path& path);
// Renames the file `from` to `to`, replacing a file there.
Status rename_file(const fs::path& from, const fs::path& to);
// Lets the program file `file` run as `program` does: posix gives it `program`'s permission
// bits. On Windows nothing is needed to run a program, and nothing is carried over: the one
// attribute that could be, read-only, would keep the next update from replacing the file.
Status take_run_permissions(const fs::path& file, const fs::path& program);

// ---- text -----------------------------------------------------------------------

// An operating-system error as the launcher shows it: the system's message in UTF-8 on one
// line, followed by its code, "Access is denied (os error 5)". On Windows a system error's
// message comes from FormatMessageW (the C++ library's own text is in the ANSI code page).
std::string os_error_text(const std::error_code& error);
// `message` followed by " (os error <code>)", the form of every such text.
std::string with_os_error_code(std::string message, long long code);

// `bytes` in the named character set (a label as HTTP declares it: "GBK", "ISO-8859-1") as
// UTF-8; bytes that do not belong to the set become U+FFFD. nullopt when the set is unknown.
std::optional<std::string> charset_to_utf8(std::string_view bytes, const std::string& charset);

// ---- environment and folders ----------------------------------------------------

std::optional<std::string> env(const std::string& name);

enum class KnownFolder { RoamingAppData, LocalAppData };
std::optional<fs::path> known_folder(KnownFolder folder);
fs::path temp_dir();
// The running executable's own path; empty when the system cannot give it.
fs::path current_exe();
// The same, or the system's error text (message and code) when it cannot be found.
Result<fs::path> own_executable();
// Process arguments as the system gave them, the program's path first.
std::vector<std::string> process_arguments();
void set_process_arguments(int argc, char** argv);

// ---- libraries ----------------------------------------------------------------------

// From here on, a library this process (or a system library on its behalf) loads by a bare
// name comes from the system folder only, never from the executable's folder or the
// current folder: SetDefaultDllDirectories, where Windows has it (Windows 7 gains it with an
// update; without that update nothing changes). Called first thing at start-up. No effect
// here. (Earlier still, before the program's static initializers, the Windows build loads the
// system libraries that are no KnownDLL from the system folder by their full path:
// platform/system_libraries_win32.cpp.)
void load_libraries_from_system_folder();

// ---- windows and processes --------------------------------------------------------

struct WindowInfo {
    std::string class_name;
    std::string title;
    bool visible = false;
    bool minimized = false;
    long pid = 0;
};

// Top-level windows of the desktop, in the system's order.
std::vector<WindowInfo> top_level_windows();
// When the process started, on the system clock; nullopt when it is gone or unreadable.
std::optional<std::chrono::system_clock::time_point> process_start_time(long pid);
// Ends the process at once. False when it could not be ended (among others: an elevated
// process, when the caller is not elevated).
bool terminate_process(long pid);
// True when the process has ended within the time limit (also when it was gone already).
bool wait_process_exit(long pid, std::chrono::milliseconds limit);

// ---- threads ------------------------------------------------------------------------

// Runs `fn` on a new thread with a stack of `stack_bytes` and waits for it. The error
// text is the system's reason when the thread cannot be started.
Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

// Ends the whole process at once with `code`, from any thread, while the window and every
// other thread still run; nothing is flushed or closed first.
[[noreturn]] void exit_process(int code);

// ---- simulated machine (posix backend only; empty on Windows) ----------------------

// The folder of the simulated machine's own state (fault switches, window records,
// test settings): <machine>/.sim. nullopt outside a simulated machine.
std::optional<fs::path> sim_state_dir();
// True when the simulated machine has the named fault switch set (a file under
// <machine>/.sim/faults). Always false on Windows.
bool sim_fault(const std::string& name);

}  // namespace platform
