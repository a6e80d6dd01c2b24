// A library planted under a system library's name (bcrypt.dll, crypt32.dll, ...) in a folder
// where Windows would find it before the system folder if it searched there for that library.
// When a process loads it, it leaves a mark beside itself, its own file name with ".loaded"
// added, holding the process's command line in UTF-8. It exports nothing.
#include <windows.h>

#include <string>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = 0;
    while ((n = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()))) >= path.size())
        path.resize(path.size() * 2);
    path.resize(n);
    HANDLE mark = CreateFileW((path + L".loaded").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (mark != INVALID_HANDLE_VALUE) {
        const std::wstring line = std::wstring(GetCommandLineW()) + L"\r\n";
        const int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0,
                                             nullptr, nullptr);
        std::string utf8(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), utf8.data(), size, nullptr,
                            nullptr);
        DWORD written = 0;
        WriteFile(mark, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
        CloseHandle(mark);
    }
    return TRUE;
}
