// Window and process queries on Windows.
#include "platform/platform.h"

#include <windows.h>

#include "platform/wide_win32.h"

namespace platform {

namespace {

BOOL CALLBACK collect_window(HWND hwnd, LPARAM param) {
    auto& windows = *reinterpret_cast<std::vector<WindowInfo>*>(param);
    WindowInfo w;
    wchar_t class_name[257];
    int n = GetClassNameW(hwnd, class_name, 257);
    w.class_name = win32::narrow(std::wstring_view(class_name, n > 0 ? static_cast<std::size_t>(n) : 0));
    int len = GetWindowTextLengthW(hwnd);
    if (len > 0) {
        std::wstring title(static_cast<std::size_t>(len) + 1, L'\0');
        int got = GetWindowTextW(hwnd, title.data(), len + 1);
        title.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        w.title = win32::narrow(title);
    }
    w.visible = IsWindowVisible(hwnd) != FALSE;
    w.minimized = IsIconic(hwnd) != FALSE;
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    w.pid = static_cast<long>(pid);
    windows.push_back(std::move(w));
    return TRUE;
}

}  // namespace

std::vector<WindowInfo> top_level_windows() {
    std::vector<WindowInfo> windows;
    EnumWindows(collect_window, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

std::optional<std::chrono::system_clock::time_point> process_start_time(long pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h) return std::nullopt;
    FILETIME created, exited, kernel, user;
    const BOOL ok = GetProcessTimes(h, &created, &exited, &kernel, &user);
    DWORD code = 0;
    const bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    CloseHandle(h);
    if (!ok || !running) return std::nullopt;
    // FILETIME counts 100-nanosecond steps from 1601-01-01.
    const unsigned long long ticks =
        (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    const long long unix_100ns = static_cast<long long>(ticks) - 116444736000000000LL;
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<long long, std::ratio<1, 10000000>>(unix_100ns)));
}

bool terminate_process(long pid) {
    if (pid <= 0) return false;
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!h) return false;
    const BOOL ok = TerminateProcess(h, 0);
    CloseHandle(h);
    return ok != FALSE;
}

bool wait_process_exit(long pid, std::chrono::milliseconds limit) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h) return true;
    const DWORD r = WaitForSingleObject(h, static_cast<DWORD>(limit.count()));
    CloseHandle(h);
    return r == WAIT_OBJECT_0;
}

}  // namespace platform
