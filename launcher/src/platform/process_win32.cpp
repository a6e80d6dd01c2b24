// Child processes on Windows: CreateProcessW with a command line that CommandLineToArgvW
// turns back into the same arguments, pipes only for captured runs, and the elevated runs
// through the shell's "runas" verb; each program in its own folder.
#include "platform/platform.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <mutex>
#include <algorithm>

#include "platform/library_search_win32.h"
#include "platform/wide_win32.h"

namespace platform {

namespace {

using win32::narrow;
using win32::widen;

using win32::os_error_text;

struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE value) : h(value) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    void reset() {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = nullptr;
    }
    explicit operator bool() const { return h && h != INVALID_HANDLE_VALUE; }
};

// Handles become inheritable only for the moment of one CreateProcessW, under this lock,
// so that two runs on different threads never hand their pipes to each other's children.
std::mutex inherit_mutex;

// What a program given by name or path is started as: a path as it is given, a bare name
// (no folder in it) as the system tool of that name in the system folder, ".exe" added when
// the name has no extension. CreateProcessW and the shell would look a bare name up in the
// executable's folder and the current folder first, where anything may lie (a Downloads
// folder), so they are only ever handed a path.
//
// Every program starts in its own folder, never in the launcher's current folder (usually
// the Downloads folder it was started from): a program looks for a library it does not carry
// in its own folder and, where SetDefaultDllDirectories is missing or unused, in its current
// folder too, and a tool looks up what it is asked to run there (cmd's commands, ping among
// them). Its own folder is the one it searches first anyway: a system tool starts in the
// system folder, the setup, RustDesk and a new version of the launcher in the folder each
// lies in. A program whose folder is not there starts in the system folder, so that starting
// it fails with the system's reason for the missing program rather than for its folder.
struct Program {
    std::string path;
    fs::path directory;  // the folder it starts in
};

Result<Program> program_path(const std::string& program) {
    auto folder = win32::system_folder();
    if (!folder) return Failure{folder.error()};
    if (program.find_first_of("\\/:") != std::string::npos) {
        std::error_code ec;
        fs::path own = fs::absolute(path_from_utf8(program), ec).parent_path();
        if (ec || own.empty() || !fs::is_directory(own, ec)) own = *folder;
        return Program{program, own};
    }
    std::string path = narrow(folder->native());
    if (!path.ends_with('\\')) path += '\\';
    path += program;
    if (program.find('.') == std::string::npos) path += ".exe";
    return Program{path, *folder};
}

// The program's path, its command line, which starts with that path, and its folder.
struct Start {
    std::wstring application;
    std::wstring line;
    std::wstring directory;
};

Result<Start> prepare_start(const std::string& program, const std::vector<std::string>& args) {
    auto found = program_path(program);
    if (!found) return Failure{found.error()};
    return Start{widen(found->path), widen(windows_command_line(found->path, args)), found->directory.native()};
}

// Starts the program with `in`, `out` and `err` as its standard handles and no other handle
// inherited. Answers 0, or the system's error code.
DWORD start_with_handles(Start& start, DWORD flags, HANDLE in, HANDLE out, HANDLE err,
                         PROCESS_INFORMATION& pi) {
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = err;
    HANDLE inherit[3] = {in, out, err};
    const DWORD count = err == out ? 2 : 3;
    SIZE_T attr_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<char> attr_buf(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    const bool have_list = InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) &&
                           UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                                     count * sizeof(HANDLE), nullptr, nullptr);
    if (have_list) {
        si.lpAttributeList = attrs;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    DWORD error = 0;
    {
        std::lock_guard lock(inherit_mutex);
        for (DWORD i = 0; i < count; ++i) SetHandleInformation(inherit[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        if (!CreateProcessW(start.application.c_str(), start.line.data(), nullptr, nullptr, TRUE,
                            flags | CREATE_UNICODE_ENVIRONMENT,
                            nullptr, start.directory.c_str(), &si.StartupInfo, &pi))
            error = GetLastError();
        for (DWORD i = 0; i < count; ++i) SetHandleInformation(inherit[i], HANDLE_FLAG_INHERIT, 0);
    }
    if (have_list) DeleteProcThreadAttributeList(attrs);
    return error;
}

// Appends what the pipe holds now, without blocking. False when the pipe is closed.
bool drain_available(HANDLE pipe, std::string& sink) {
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
        if (available == 0) return true;
        char buf[65536];
        DWORD got = 0;
        DWORD want = available < sizeof buf ? available : static_cast<DWORD>(sizeof buf);
        if (!ReadFile(pipe, buf, want, &got, nullptr)) return false;
        sink.append(buf, got);
    }
}

}  // namespace

Result<RunResult> run_captured(const std::string& program, const std::vector<std::string>& args,
                               const RunOptions& options) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    Handle in_read, in_write, out_read, out_write, err_read, err_write;
    if (!CreatePipe(&in_read.h, &in_write.h, &sa, 0) || !CreatePipe(&out_read.h, &out_write.h, &sa, 0) ||
        !CreatePipe(&err_read.h, &err_write.h, &sa, 0))
        return Failure{os_error_text(GetLastError())};

    auto start = prepare_start(program, args);
    if (!start) return Failure{start.error()};
    PROCESS_INFORMATION pi{};
    const DWORD start_error = start_with_handles(*start, options.no_window ? CREATE_NO_WINDOW : 0, in_read.h,
                                                 out_write.h, err_write.h, pi);
    if (start_error) return Failure{os_error_text(start_error)};
    Handle process(pi.hProcess);
    CloseHandle(pi.hThread);
    in_read.reset();
    out_write.reset();
    err_write.reset();

    // Standard input is written on its own thread, as the child may fill its output pipes
    // before reading; after the child ends a blocked write is cancelled.
    struct Writer {
        HANDLE pipe;
        const std::string* input;
    } writer_job{in_write.h, &options.input};
    Handle writer;
    if (options.input.empty()) {
        in_write.reset();
    } else {
        writer.h = CreateThread(
            nullptr, 0,
            [](LPVOID arg) -> DWORD {
                auto& job = *static_cast<Writer*>(arg);
                std::size_t written = 0;
                while (written < job.input->size()) {
                    DWORD n = 0;
                    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(job.input->size() - written, 1 << 20));
                    if (!WriteFile(job.pipe, job.input->data() + written, chunk, &n, nullptr)) break;
                    written += n;
                }
                // The end of the input: the child sees it once the pipe is closed.
                CloseHandle(job.pipe);
                return 0;
            },
            &writer_job, 0, nullptr);
        // The thread owns the write end from here on.
        if (writer) in_write.h = nullptr;
        else in_write.reset();
    }

    RunResult result;
    const ULONGLONG deadline =
        options.timeout ? GetTickCount64() + static_cast<ULONGLONG>(options.timeout->count()) : 0;
    bool out_open = true, err_open = true;
    // The run ends when the process ends, not when its pipes close: a grandchild that
    // inherited them may keep them open long after.
    for (;;) {
        if (out_open) out_open = drain_available(out_read.h, result.out);
        if (err_open) err_open = drain_available(err_read.h, result.err);
        DWORD wait_ms = 5;
        if (options.timeout && GetTickCount64() >= deadline) {
            TerminateProcess(process.h, 1);
            WaitForSingleObject(process.h, INFINITE);
            result.timed_out = true;
            break;
        }
        if (WaitForSingleObject(process.h, (out_open || err_open) ? wait_ms : 50) == WAIT_OBJECT_0) break;
    }
    // What the child wrote before it ended is in the pipes now.
    if (out_open) drain_available(out_read.h, result.out);
    if (err_open) drain_available(err_read.h, result.err);
    if (writer) {
        if (WaitForSingleObject(writer.h, 0) != WAIT_OBJECT_0) CancelSynchronousIo(writer.h);
        WaitForSingleObject(writer.h, INFINITE);
        writer.reset();
    }
    in_write.reset();

    DWORD code = 0;
    if (result.timed_out || !GetExitCodeProcess(process.h, &code)) result.exit_code = -1;
    else result.exit_code = static_cast<int>(code);

    // Console tools write in the console's code page; the launcher reads UTF-8.
    const unsigned cp = win32::console_code_page(options.no_window);
    result.out = win32::decode_code_page(result.out, cp);
    result.err = win32::decode_code_page(result.err, cp);
    return result;
}

Result<int> run_uncaptured(const std::string& program, const std::vector<std::string>& args) {
    // The null device for standard input, output and error, and no other handle inherited.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    Handle null_out(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    if (!null_in || !null_out) return Failure{os_error_text(GetLastError())};

    auto start = prepare_start(program, args);
    if (!start) return Failure{start.error()};
    PROCESS_INFORMATION pi{};
    // Every run whose output nobody reads is a tool or an installer, started without a console window.
    const DWORD start_error = start_with_handles(*start, CREATE_NO_WINDOW, null_in.h, null_out.h, null_out.h, pi);
    if (start_error) return Failure{os_error_text(start_error)};
    Handle process(pi.hProcess);
    CloseHandle(pi.hThread);
    WaitForSingleObject(process.h, INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(process.h, &code)) return -1;
    return static_cast<int>(code);
}

Result<long> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    auto start = prepare_start(program, args);
    if (!start) return Failure{start.error()};
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Programs start plainly (the connection, the new executable after an update); a
    // command line for cmd.exe runs without a console window.
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | (win32::is_cmd_line(program, args) ? CREATE_NO_WINDOW : 0);
    if (!CreateProcessW(start->application.c_str(), start->line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                        start->directory.c_str(), &si, &pi))
        return Failure{os_error_text(GetLastError())};
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<long>(pi.dwProcessId);
}

int run_elevated(const ElevatedCommand& command) {
#ifdef QUILLAN_TEST_HOOKS
    // Test builds only: a test plays a declined elevation prompt through its fault switch.
    if (sim_fault("decline-elevation")) return ELEVATED_NOT_STARTED;
#endif
    const auto program = program_path(command.program);
    if (!program) return ELEVATED_NOT_STARTED;
    const auto file = to_utf16_nul(program->path);
    const std::wstring& directory = program->directory.native();
    const auto params = to_utf16_nul(elevated_parameters(command.arguments));
    const auto verb = to_utf16_nul("runas");
    // The result is not looked at: a thread initialised another way goes on as it is.
    (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;  // 0x140
    info.lpVerb = reinterpret_cast<const wchar_t*>(verb.data());
    info.lpFile = reinterpret_cast<const wchar_t*>(file.data());
    info.lpParameters = reinterpret_cast<const wchar_t*>(params.data());
    info.lpDirectory = directory.c_str();
    info.nShow = command.hide ? SW_HIDE : SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return ELEVATED_NOT_STARTED;
    if (!info.hProcess) return ELEVATED_NOT_STARTED;
    // It started: from here on only its own exit code, or the mark of a run whose exit
    // code cannot be had, is answered.
    const bool ended = WaitForSingleObject(info.hProcess, INFINITE) == WAIT_OBJECT_0;
    DWORD code = 0;
    const BOOL got = ended && GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    // All bits set would read as "not started".
    if (!got || code == 0xFFFFFFFFu) return ELEVATED_ENDED_ABNORMALLY;
    return static_cast<int>(code);
}

}  // namespace platform
