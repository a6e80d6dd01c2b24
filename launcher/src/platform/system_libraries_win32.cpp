// The system libraries that Windows does not keep among its KnownDLLs. quillan.exe is handed
// out alone and started from a Downloads folder, where anyone's files can lie beside it, and
// Windows looks for such a library by its name in the executable's folder first (and, where
// SetDefaultDllDirectories is missing, in the current folder too): a file dropped there under
// the library's name would run inside the launcher (and inside its elevated second run).
//
// - Those the build links (crypt32, bcrypt, secur32, iphlpapi: what libcurl and the test
//   servers' library use) are linked delay-loaded (cmake/windows-system-libraries.cmake), so
//   that none loads with the program before any of its own code runs.
// - Before any other static initializer of the program runs, every library of
//   cmake/windows-system-libraries.txt that is no KnownDLL (those the build links, and those
//   that the HTTPS path through Schannel loads by name: sspicli, schannel, ncrypt, ...) is
//   loaded from the system folder by its full path and stays loaded. A later load by name, by
//   the launcher or by a system library on its behalf, finds the library already loaded and
//   takes it, on every Windows, with SetDefaultDllDirectories or without.
// - A delay-loaded library loads at its first call through the delay-load helper, which asks
//   the hook below first: the hook loads it from the system folder by its full path.
#include <windows.h>
#include <delayimp.h>

#include "platform/library_search_win32.h"
#include "platform/system_folder_libraries.h"

namespace {

FARPROC WINAPI load_from_system_folder(unsigned note, PDelayLoadInfo info) {
    if (note != dliNotePreLoadLibrary) return nullptr;
    HMODULE module = nullptr;
    if (auto folder = platform::win32::system_folder()) module = platform::win32::load_library_by_full_path(*folder / info->szDll);
    if (!module) {
        // Never left to the helper's own load by bare name, which would search the
        // executable's folder first: the call fails as a delay-loaded library that cannot be
        // loaded does, with the helper's own exception.
        info->dwLastError = GetLastError();
        ULONG_PTR argument = reinterpret_cast<ULONG_PTR>(info);
        RaiseException(VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND), 0, 1, &argument);
    }
    return reinterpret_cast<FARPROC>(module);
}

// Loads each listed library from the system folder, in the list's order, and never frees it.
// A library that this Windows does not have (dpapi before Windows 8, ...) is passed over:
// nothing of the system loads it either.
void load_listed_libraries() {
    const auto folder = platform::win32::system_folder();
    if (!folder) return;
    for (const wchar_t* name : platform::win32::SYSTEM_FOLDER_LIBRARIES)
        (void)platform::win32::load_library_by_full_path(*folder / name);
}

// Priority 101, the first that a program may use: before the static initializers of the
// program and of its libraries (a socket library's start-up among them), after the C runtime's.
[[gnu::constructor(101)]] void load_listed_libraries_first() { load_listed_libraries(); }

}  // namespace

// The delay-load helper's notification hook, declared with C linkage by <delayimp.h>.
// MinGW-w64's runtime has a null default that the linker takes only when no object defines
// it: the build names the symbol as undefined from the start, so that this definition is the
// one linked, and the start-up loads above with it.
PfnDliHook __pfnDliNotifyHook2 = load_from_system_folder;
