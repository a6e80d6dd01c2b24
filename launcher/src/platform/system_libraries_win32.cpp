// The system libraries that Windows does not keep among its KnownDLLs (crypt32, bcrypt,
// secur32, iphlpapi: what libcurl and the test servers' library use) are linked delay-loaded
// (cmake/windows-system-libraries.cmake). Imported the plain way, each would be looked for in
// the executable's folder before the system folder, as the program loads and before any of
// its own code runs, so a file dropped beside a downloaded quillan.exe would run inside it
// (and inside its elevated second run). Delay-loaded, a library loads at its first call,
// through the delay-load helper, which asks the hook below first: the hook loads it from the
// system folder by its full path, on every Windows, with SetDefaultDllDirectories or without.
#include <windows.h>
#include <delayimp.h>

#include "platform/library_search_win32.h"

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

}  // namespace

// The delay-load helper's notification hook, declared with C linkage by <delayimp.h>.
// MinGW-w64's runtime has a null default that the linker takes only when no object defines
// it: the build names the symbol as undefined from the start, so that this definition is the
// one linked.
PfnDliHook __pfnDliNotifyHook2 = load_from_system_folder;
