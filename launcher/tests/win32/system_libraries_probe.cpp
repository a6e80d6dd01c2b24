// Calls one function of each system library the build delay-loads (crypt32, bcrypt, secur32,
// iphlpapi; secur32's call starts SSPI, which loads its security packages), linked the way
// quillan.exe links them, in a process that never calls SetDefaultDllDirectories: start-up's
// loads of the listed libraries and the delay-load hook alone decide where each library comes
// from, as on a Windows 7 without that function. Then looks at every library on the list
// (cmake/windows-system-libraries.txt): each one the system folder holds must be loaded, from
// the system folder; one it does not hold must not be loaded at all. Prints
// "<library> <the loaded module's path>" for each and ends with 0 when every one is as it must
// be, else 1.
#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
#include <iphlpapi.h>
#define SECURITY_WIN32
#include <security.h>
#include <wincrypt.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "platform/system_folder_libraries.h"

namespace {

std::wstring module_path(const wchar_t* name) {
    HMODULE module = GetModuleHandleW(name);
    if (!module) return L"";
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = 0;
    while ((n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()))) >= path.size())
        path.resize(path.size() * 2);
    path.resize(n);
    return path;
}

}  // namespace

int main() {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (store) CertCloseStore(store, 0);
    unsigned char random[4];
    BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    unsigned long packages = 0;
    PSecPkgInfoW info = nullptr;
    if (EnumerateSecurityPackagesW(&packages, &info) == SEC_E_OK) FreeContextBuffer(info);
    DWORD interfaces = 0;
    GetNumberOfInterfaces(&interfaces);

    std::wstring system(MAX_PATH, L'\0');
    system.resize(GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size())));
    system += L'\\';
    int code = 0;
    for (const wchar_t* name : platform::win32::SYSTEM_FOLDER_LIBRARIES) {
        const std::wstring path = module_path(name);
        const bool in_system_folder = GetFileAttributesW((system + name).c_str()) != INVALID_FILE_ATTRIBUTES;
        std::wprintf(L"%ls %ls\n", name,
                     path.empty() ? (in_system_folder ? L"(not loaded)" : L"(not loaded, not in the system folder)")
                                  : path.c_str());
        const bool from_system_folder = path.size() > system.size() &&
                                        _wcsnicmp(path.c_str(), system.c_str(), system.size()) == 0 &&
                                        path.find(L'\\', system.size()) == std::wstring::npos;
        if (in_system_folder ? !from_system_folder : !path.empty()) code = 1;
    }
    return code;
}
