// Helper program of the win32 layer's tests and of the update tests. Started without
// arguments it leaves "<its own path>.ran" beside itself, holding "0" (its number of
// arguments) and a line feed, written under another name and renamed, so that the file is
// whole once it is there: the mark of a new version started by an update. Modes (first
// argument):
//   args            prints every argument after the first as CommandLineToArgvW gives it
//                   back, one line each, as UTF-8 in hex
//   exit N          ends with exit code N (an unsigned 32-bit number)
//   grandchild MS   starts "sleep MS" of itself with its standard handles inherited,
//                   prints the grandchild's pid and ends at once
//   sleep MS        sleeps MS milliseconds
//   cat             copies standard input to standard output
//   print-cp HEX    writes the bytes given in hex to standard output unchanged
//   window TITLE    opens a visible top-level window of class "QuillanProbeWindow" with
//                   TITLE (UTF-8) and runs until ended
//   minimized TITLE the same window, minimised
//   cwd FILE        writes its current folder into FILE, as UTF-8
//   hold FILE       opens FILE for reading, sharing it for reading only (nobody may write,
//                   delete or rename it meanwhile), prints "held", and keeps it open until
//                   its standard input ends; exit code 2 when FILE cannot be opened
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string narrow(const wchar_t* w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring widen(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
    return w;
}

void write_out(const std::string& s) {
    DWORD n = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s.data(), static_cast<DWORD>(s.size()), &n, nullptr);
}

int open_window(const std::wstring& title, bool minimized) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QuillanProbeWindow";
    RegisterClassW(&wc);
    // The title comes last: a test that looks for the window by its title finds it only once
    // it is shown, or minimised, as asked.
    HWND hwnd = CreateWindowExW(0, L"QuillanProbeWindow", L"", WS_OVERLAPPEDWINDOW, 10, 10, 200, 120, nullptr,
                                nullptr, wc.hInstance, nullptr);
    if (!hwnd) return 2;
    ShowWindow(hwnd, minimized ? SW_SHOWMINIMIZED : SW_SHOWNORMAL);
    SetWindowTextW(hwnd, title.c_str());
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}

int leave_mark() {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 3;
    const std::wstring mark = std::wstring(self) + L".ran";
    const std::wstring partial = mark + L".tmp";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    const bool ok = WriteFile(file, "0\n", 2, &written, nullptr) && written == 2;
    CloseHandle(file);
    return ok && MoveFileExW(partial.c_str(), mark.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 3;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc < 2) return leave_mark();
    const std::string mode = narrow(argv[1]);
    if (mode == "args") {
        static const char* hex = "0123456789abcdef";
        for (int i = 2; i < argc; ++i) {
            std::string line;
            for (unsigned char c : narrow(argv[i])) {
                line += hex[c >> 4];
                line += hex[c & 15];
            }
            write_out(line + "\n");
        }
        return 0;
    }
    if (mode == "exit" && argc > 2) return static_cast<int>(std::strtoul(narrow(argv[2]).c_str(), nullptr, 10));
    if (mode == "sleep" && argc > 2) {
        Sleep(static_cast<DWORD>(std::atol(narrow(argv[2]).c_str())));
        return 0;
    }
    if (mode == "grandchild" && argc > 2) {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring line = L"\"" + std::wstring(self) + L"\" sleep " + argv[2];
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
            write_out("CreateProcessW failed: " + std::to_string(GetLastError()) + "\n");
            return 3;
        }
        write_out(std::to_string(pi.dwProcessId) + "\n");
        return 0;
    }
    if (mode == "cat") {
        char buf[4096];
        DWORD got = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) && got > 0)
            write_out(std::string(buf, got));
        return 0;
    }
    if (mode == "print-cp" && argc > 2) {
        const std::string h = narrow(argv[2]);
        std::string bytes;
        for (std::size_t i = 0; i + 1 < h.size(); i += 2) bytes += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
        write_out(bytes);
        return 0;
    }
    if ((mode == "window" || mode == "minimized") && argc > 2) return open_window(argv[2], mode == "minimized");
    if (mode == "cwd" && argc > 2) {
        wchar_t folder[MAX_PATH];
        const DWORD n = GetCurrentDirectoryW(MAX_PATH, folder);
        if (n == 0 || n >= MAX_PATH) return 3;
        HANDLE file = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 2;
        const std::string text = narrow(folder);
        DWORD written = 0;
        const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(file);
        return ok && written == text.size() ? 0 : 3;
    }
    if (mode == "hold" && argc > 2) {
        HANDLE file = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 2;
        write_out("held\n");
        char buf[256];
        DWORD got = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) && got > 0) {
        }
        CloseHandle(file);
        return 0;
    }
    return 100;
}
