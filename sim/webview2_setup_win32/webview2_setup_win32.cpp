// Stand-in for Microsoft's WebView2 bootstrapper (MicrosoftEdgeWebview2Setup.exe) for the
// Windows build's tests, run on Windows or under Wine against the real registry and folders.
//
//   MicrosoftEdgeWebview2Setup.exe /silent /install
//
// lays out the runtime the way the real bootstrapper does from the point of view of a program
// that looks for it: run without elevation, a per-user runtime (files under the local
// application-data folder, record under HKCU\SOFTWARE); run elevated, a machine-wide one
// (files under %ProgramFiles(x86)%, record in the 32-bit view of HKLM\SOFTWARE, that is
// HKLM\SOFTWARE\WOW6432Node, since the real bootstrapper is a 32-bit program). The runtime's
// files are <folder>\Microsoft\EdgeWebView\Application\<version>\msedgewebview2.exe and, beside
// it, EBWebView\x64\EmbeddedBrowserWebView.dll (text files here, not programs); the record is
// the EdgeUpdate client key of the runtime with its version in the value "pv". Files first,
// the record last.
//
// Each run appends "user" or "admin" and its arguments as one line to
// %TEMP%\webview2-setup-runs.log. QUILLAN_SIM_WEBVIEW2_SETUP_FAULT in the environment:
// "fails" installs nothing and exits 0x80072EFD; "user-install-fails" installs nothing and
// exits 0 unless elevated. Any other command line exits 1 with a message.
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr wchar_t kVersion[] = L"131.0.2903.112";
constexpr wchar_t kClientId[] = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kRuntimeName[] = L"Microsoft Edge WebView2 Runtime";
// What a bootstrapper that cannot download the runtime exits with (a guess: the WinINet
// error "cannot connect" as an HRESULT).
constexpr DWORD kFailureCode = 0x80072EFDul;

bool elevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const bool ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    CloseHandle(token);
    return ok && elevation.TokenIsElevated != 0;
}

std::wstring env(const wchar_t* name) {
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), n));
    return value;
}

std::wstring lower(std::wstring s) {
    for (auto& c : s)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return s;
}

void log_run(bool admin, const std::vector<std::wstring>& args) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0) return;
    std::wstring line = admin ? L"admin" : L"user";
    for (const auto& a : args) line += L" " + a;
    line += L"\n";
    std::string utf8(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr);
    utf8.pop_back();
    std::ofstream(fs::path(temp) / L"webview2-setup-runs.log", std::ios::binary | std::ios::app) << utf8;
}

bool write_text(const fs::path& path, const std::string& text) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

bool set_text(HKEY root, const std::wstring& key, REGSAM view, const wchar_t* name, const std::wstring& value) {
    HKEY k = nullptr;
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return false;
    const LONG r = RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
    return r == ERROR_SUCCESS;
}

int install(bool admin) {
    fs::path base;
    if (admin) {
        base = env(L"ProgramFiles(x86)");
    } else {
        PWSTR local = nullptr;
        if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local))) base = local;
        CoTaskMemFree(local);
    }
    if (base.empty()) {
        std::fputs("MicrosoftEdgeWebview2Setup (stand-in): no folder to install into\n", stderr);
        return 1;
    }
    const fs::path application = base / L"Microsoft" / L"EdgeWebView" / L"Application";
    const fs::path version = application / kVersion;
    if (!write_text(version / L"msedgewebview2.exe", "Microsoft Edge WebView2 Runtime (stand-in)\n") ||
        !write_text(version / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll", "stand-in\n")) {
        std::fputs("MicrosoftEdgeWebview2Setup (stand-in): cannot write the runtime's files\n", stderr);
        return 1;
    }

    const HKEY root = admin ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    const REGSAM view = admin ? KEY_WOW64_32KEY : 0;
    const std::wstring clients = std::wstring(L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\") + kClientId;
    const std::wstring state = std::wstring(L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\") + kClientId;
    const bool written = set_text(root, clients, view, L"name", kRuntimeName) &&
                         set_text(root, clients, view, L"location", application.wstring()) &&
                         set_text(root, state, view, L"pv", kVersion) &&
                         set_text(root, clients, view, L"pv", kVersion);
    if (!written) {
        std::fputs("MicrosoftEdgeWebview2Setup (stand-in): cannot write the runtime's record\n", stderr);
        return 1;
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::vector<std::wstring> args(argv + 1, argv + argc);
    const bool admin = elevated();
    log_run(admin, args);
    const bool silent_install = args.size() == 2 && ((lower(args[0]) == L"/silent" && lower(args[1]) == L"/install") ||
                                                     (lower(args[0]) == L"/install" && lower(args[1]) == L"/silent"));
    if (!silent_install) {
        std::fputs("MicrosoftEdgeWebview2Setup (stand-in): only /silent /install is simulated\n", stderr);
        return 1;
    }
    const std::wstring fault = env(L"QUILLAN_SIM_WEBVIEW2_SETUP_FAULT");
    if (fault == L"fails") return static_cast<int>(kFailureCode);
    if (fault == L"user-install-fails" && !admin) return 0;
    return install(admin);
}
