// Stand-in for Microsoft's WebView2 bootstrapper (MicrosoftEdgeWebview2Setup.exe) on the
// simulated Windows machine.
//
//   MicrosoftEdgeWebview2Setup.exe /silent /install
//
// installs the WebView2 runtime the way the real bootstrapper does from the point of view of
// a program that looks for it: run by the user, a per-user runtime (files under
// %LOCALAPPDATA%, record under HKCU); run elevated, a machine-wide one (files under
// %ProgramFiles(x86)%, record under HKLM\SOFTWARE\WOW6432Node, since the bootstrapper is a
// 32-bit program). The runtime is <folder>\Microsoft\EdgeWebView\Application\<version>\
// msedgewebview2.exe; the record is the EdgeUpdate client key of the runtime with its version
// in the value "pv". Files come first, the record last.
//
// A process of the simulated machine is elevated when its environment holds
// QUILLAN_SIM_ELEVATED=1 (the launcher's run_elevated sets it). Every run is appended to
// <root>/.sim/webview2-setup-runs.log as one line: "user" or "admin", then the arguments.
// sim/README.md lists the fault switches.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/machine.h"
#include "sim/registry.h"
#include "sim/tool_support.h"

namespace {

namespace fs = std::filesystem;
using sim::KeyPath;
using sim::RegValue;

// The runtime version this bootstrapper installs (the one a new machine has, too).
constexpr std::string_view kVersion = "131.0.2903.112";
constexpr std::string_view kClientId = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr std::string_view kRuntimeName = "Microsoft Edge WebView2 Runtime";
// What a bootstrapper that cannot download the runtime exits with (a guess: the WinINet
// error "cannot connect" as an HRESULT), seen here as its low byte.
constexpr unsigned long kFailureCode = 0x80072EFDul;

std::optional<fs::path> env_path(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return fs::path(v);
}

void log_run(const fs::path& root, bool admin, const std::vector<std::string>& args) {
    std::string line = admin ? "admin" : "user";
    for (const auto& a : args) line += " " + a;
    std::ofstream(root / ".sim" / "webview2-setup-runs.log", std::ios::binary | std::ios::app) << line << "\n";
}

bool silent_install(const std::vector<std::string>& args) {
    if (args.size() != 2) return false;
    const std::string a = sim::ascii_lower(args[0]);
    const std::string b = sim::ascii_lower(args[1]);
    return (a == "/silent" && b == "/install") || (a == "/install" && b == "/silent");
}

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw sim::SimError("cannot write " + path.string());
    fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
}

int install(const fs::path& root, bool admin) {
    const char* folder_variable = admin ? "ProgramFiles(x86)" : "LOCALAPPDATA";
    const auto base = env_path(folder_variable);
    if (!base) throw sim::SimError(std::string(folder_variable) + " is not set");
    const fs::path application = *base / "Microsoft" / "EdgeWebView" / "Application";
    write_file(application / std::string(kVersion) / "msedgewebview2.exe",
               std::string(kRuntimeName) + " " + std::string(kVersion) + " (simulated)\n");

    const std::string software = admin ? "HKLM\\SOFTWARE\\WOW6432Node" : "HKCU\\SOFTWARE";
    const KeyPath clients = *KeyPath::parse(software + "\\Microsoft\\EdgeUpdate\\Clients\\" + std::string(kClientId));
    const KeyPath state = *KeyPath::parse(software + "\\Microsoft\\EdgeUpdate\\ClientState\\" + std::string(kClientId));
    sim::Registry(root).update([&](sim::RegistryTree& reg) {
        reg.set_value(clients, RegValue::sz("pv", std::string(kVersion)));
        reg.set_value(clients, RegValue::sz("name", std::string(kRuntimeName)));
        reg.set_value(clients, RegValue::sz("location", application.string()));
        reg.set_value(state, RegValue::sz("pv", std::string(kVersion)));
        return true;
    });
    return 0;
}

int run(const std::vector<std::string>& args) {
    const fs::path root = sim::machine_root();
    const bool admin = sim::elevated();
    log_run(root, admin, args);
    if (!silent_install(args)) {
        std::cerr << "MicrosoftEdgeWebview2Setup (simulated machine): only /silent /install is simulated\n";
        return 1;
    }
    if (sim::fault_on(root, "webview2-setup-fails")) return sim::posix_exit_code(kFailureCode);
    if (!admin && sim::fault_on(root, "webview2-user-install-fails")) return 0;
    return install(root, admin);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::cerr << "MicrosoftEdgeWebview2Setup (simulated machine): " << e.what() << "\n";
        return 1;
    }
}
