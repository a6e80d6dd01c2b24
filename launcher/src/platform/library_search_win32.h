// Where the launcher's libraries and functions come from on Windows: functions of newer
// Windows looked up when the program runs (never imported, so the program still loads on
// Windows 7), and libraries loaded by their full path with a search for their own
// dependencies that leaves out the current folder and PATH where Windows allows it.
#pragma once

#include <windows.h>

#include <filesystem>

#include "base/result.h"

namespace platform::win32 {

// The system folder (GetSystemDirectoryW, System32), or the system's error text.
Result<std::filesystem::path> system_folder();

// The function `name` exported by `module`, as `Fn`; null when the module lacks it.
template <typename Fn>
Fn module_function(HMODULE module, const char* name) {
    return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// True where LoadLibraryExW takes the LOAD_LIBRARY_SEARCH_* flags and
// SetDefaultDllDirectories exists (Windows 8, or 7 with its update KB2533623).
bool library_search_flags_exist();

// Loads the library at `file` (a full path); its own dependencies are looked for beside it
// and in the system folder. Where the search flags exist they keep the current folder and
// PATH out of that search; elsewhere the altered search order is the one that looks beside
// the library first.
HMODULE load_library_by_full_path(const std::filesystem::path& file);

}  // namespace platform::win32
