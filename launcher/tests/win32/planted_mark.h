// What a planted program or library leaves when it runs or is loaded: a mark beside its own
// file, its file name with `suffix` added, holding the process's command line in UTF-8 (one
// line a run, appended).
#pragma once

#include <windows.h>

#include <string>

inline void leave_planted_mark(HMODULE module, const wchar_t* suffix) {
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = 0;
    while ((n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()))) >= path.size())
        path.resize(path.size() * 2);
    path.resize(n);
    HANDLE mark = CreateFileW((path + suffix).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (mark == INVALID_HANDLE_VALUE) return;
    const std::wstring line = std::wstring(GetCommandLineW()) + L"\r\n";
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), utf8.data(), size, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(mark, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    CloseHandle(mark);
}
