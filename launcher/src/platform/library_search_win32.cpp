// Where libraries come from on Windows. A library loaded by a bare name (by the launcher or
// by a system library on its behalf, as the shell and COM do) would otherwise be looked for
// in the executable's folder and the current folder before the system folder.
#include "platform/library_search_win32.h"

#include "platform/platform.h"
#include "platform/wide_win32.h"

namespace platform {

namespace win32 {

namespace {

using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

SetDefaultDllDirectoriesFn set_default_dll_directories() {
    return module_function<SetDefaultDllDirectoriesFn>(GetModuleHandleW(L"kernel32.dll"),
                                                       "SetDefaultDllDirectories");
}

}  // namespace

Result<std::filesystem::path> system_folder() {
    std::wstring folder(MAX_PATH, L'\0');
    UINT n = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (n >= folder.size()) {
        folder.resize(n);
        n = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    }
    if (n == 0 || n >= folder.size()) return Failure{os_error_text(n == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER)};
    folder.resize(n);
    return std::filesystem::path(folder);
}

bool library_search_flags_exist() { return set_default_dll_directories() != nullptr; }

HMODULE load_library_by_full_path(const std::filesystem::path& file) {
    const DWORD flags = library_search_flags_exist() ? (LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32)
                                                     : LOAD_WITH_ALTERED_SEARCH_PATH;
    return LoadLibraryExW(file.c_str(), nullptr, flags);
}

}  // namespace win32

void load_libraries_from_system_folder() {
    // Looked up at run time: Windows 7 has it only with its update KB2533623, and the
    // program must load without it.
    if (const auto set_default = win32::set_default_dll_directories()) set_default(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace platform
