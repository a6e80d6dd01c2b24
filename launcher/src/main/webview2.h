// The WebView2 runtime: whether it is present, and installing it with the carried
// bootstrapper when it is not. Start-up runs `ensure_webview2_runtime` before it builds the
// window; the elevated modes never get there.
//
// Every step is written as one line into "webview2.log" in the launcher's temporary folder
// (<temp>\VornRemoteSetup), never into the in-memory log. Nothing here fails towards the
// caller: start-up goes on whatever is found.
//
// On this machine the window is WebKitGTK whatever this finds; the step still runs against
// the simulated Windows machine and logs exactly as on Windows.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One registry record of the runtime.
struct WebView2Record {
    std::string label;    // "HKLM-WOW", "HKLM" or "HKCU"
    std::string version;  // the value "pv"

    bool operator==(const WebView2Record&) const = default;
};

// The runtime's EdgeUpdate client identifier.
inline constexpr std::string_view WEBVIEW2_CLIENT_ID = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// The name the carried bootstrapper is written under in the temporary folder.
inline constexpr std::string_view WEBVIEW2_BOOTSTRAPPER_NAME = "MicrosoftEdgeWebview2Setup.exe";

// The records found by `reg query <key> /v pv` under the three client keys, in the order
// HKLM-WOW, HKLM, HKCU; a key that gives no version gives no record.
std::vector<WebView2Record> webview2_registry_versions();

// The version in what `reg query ... /v pv` printed: its last word. nullopt for no word,
// "0.0.0.0", or a word without a ".".
std::optional<std::string> webview2_version_from_reg_output(std::string_view output);

// The folders the runtime is installed under, in order: ProgramFiles(x86), ProgramFiles
// and the local application-data folder, each followed by Microsoft\EdgeWebView\Application;
// folders that are not available are left out.
std::vector<std::filesystem::path> webview2_install_folders();

// True when a version that the registry lists has its msedgewebview2.exe in one of the
// install folders. Writes one "registry versions: [...]" line on every call.
bool webview2_installed();

// The runtime's version folders that the registry records name, in the order the presence
// check tries them (each record, then each install folder): <install folder>\<version>.
// Writes nothing into the log file; the window's loader picks the first that holds the
// runtime's files.
std::vector<std::filesystem::path> webview2_version_folders();

// "registry versions: " and the records, e.g. [("HKLM-WOW", "120.0.2210.91")].
std::string webview2_records_line(const std::vector<WebView2Record>& records);

// <temp>\VornRemoteSetup\webview2.log
std::filesystem::path webview2_log_path();

// Appends the line and a line feed to webview2.log; never fails.
void webview2_log(std::string_view line);

// The start-up step: makes sure the runtime is present, removing a stale per-user record
// and running the carried bootstrapper (as the user, then elevated) when it is missing.
void ensure_webview2_runtime();
