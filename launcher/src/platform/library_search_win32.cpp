// Where libraries come from on Windows. A library loaded by a bare name (by the launcher or
// by a system library on its behalf, as the shell and COM do) would otherwise be looked for
// in the executable's folder and the current folder before the system folder.
#include "platform/platform.h"

#include <windows.h>

namespace platform {

void load_libraries_from_system_folder() {
    // Looked up at run time: Windows 7 has it only with its update KB2533623, and the
    // program must load without it.
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (!kernel32) return;
    auto set_default = reinterpret_cast<SetDefaultDllDirectoriesFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel32, "SetDefaultDllDirectories")));
    if (set_default) set_default(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace platform
