// Environment, known folders, the executable's path and the process arguments on Windows,
// all through the UTF-16 entry points.
#include "platform/platform.h"

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include "platform/wide_win32.h"

namespace platform {

using win32::narrow;
using win32::widen;

std::optional<std::string> env(const std::string& name) {
    const std::wstring wide_name = widen(name);
    std::wstring value(256, L'\0');
    for (;;) {
        SetLastError(0);
        DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < value.size()) {
            value.resize(n);
            return narrow(value);
        }
        value.resize(n);
    }
}

std::optional<fs::path> known_folder(KnownFolder folder) {
    const KNOWNFOLDERID& id =
        folder == KnownFolder::RoamingAppData ? FOLDERID_RoamingAppData : FOLDERID_LocalAppData;
    PWSTR path = nullptr;
    HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &path);
    std::optional<fs::path> result;
    if (SUCCEEDED(hr) && path) result = fs::path(std::wstring(path));
    CoTaskMemFree(path);
    return result;
}

fs::path temp_dir() {
    wchar_t buf[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 2, buf);
    if (n == 0 || n > MAX_PATH + 1) return fs::path(L"C:\\Windows\\Temp");
    return fs::path(std::wstring(buf, n));
}

Result<fs::path> own_executable() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return Failure{win32::os_error_text(GetLastError())};
        if (n < buf.size()) {
            buf.resize(n);
            return fs::path(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

fs::path current_exe() {
    auto own = own_executable();
    return own ? *own : fs::path();
}

// The arguments come from the UTF-16 command line: the char** of main() holds them in the
// ANSI code page, which cannot carry every name.
void set_process_arguments(int, char**) {}

std::vector<std::string> process_arguments() {
    std::vector<std::string> args;
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return args;
    for (int i = 0; i < argc; ++i) args.push_back(narrow(argv[i]));
    LocalFree(argv);
    return args;
}

#ifdef QUILLAN_TEST_HOOKS
// Test builds only: the folder the tests' settings come from (a stand-in API server's
// address and the like), named by QUILLAN_TEST_STATE_DIR since there is no simulated
// machine here. A build without test hooks has no such door.
std::optional<fs::path> sim_state_dir() {
    auto dir = env("QUILLAN_TEST_STATE_DIR");
    if (!dir || dir->empty()) return std::nullopt;
    return path_from_utf8(*dir);
}

// Test builds only: a fault switch is a file under <state folder>/faults.
bool sim_fault(const std::string& name) {
    auto dir = sim_state_dir();
    if (!dir) return false;
    std::error_code ec;
    return fs::exists(*dir / "faults" / path_from_utf8(name), ec);
}
#else
std::optional<fs::path> sim_state_dir() { return std::nullopt; }

bool sim_fault(const std::string&) { return false; }
#endif

}  // namespace platform
