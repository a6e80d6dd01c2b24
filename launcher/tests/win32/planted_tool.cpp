// A program planted under a system tool's name (reg.exe, sc.exe, cmd.exe, ...) in a folder
// where Windows would find it before the system folder if it searched for the tool. When it
// runs it leaves a mark beside itself, its own file name with ".ran" added, holding its
// command line in UTF-8, and ends with exit code 0.
#include <windows.h>

#include <string>

int main() {
    std::wstring self(MAX_PATH, L'\0');
    DWORD n = 0;
    while ((n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()))) >= self.size())
        self.resize(self.size() * 2);
    self.resize(n);
    HANDLE mark = CreateFileW((self + L".ran").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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
    return 0;
}
