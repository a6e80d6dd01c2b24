// Start-up: the first of the launcher's own code in a new process. One executable serves
// three kinds of run, chosen from the command line alone: the elevated setup mode, the
// elevated cleanup mode, and the windowed launcher.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"
#include "platform/webview.h"

// The launcher's version line: "v0.3.24 · 编译于 <build date and time>".
std::string app_version_text();

// True when any argument of the process, the program's own path included, is exactly
// "uninstall".
bool has_uninstall_arg();

// Runs the application once the run is known to be windowed: builds and shows the page
// with the given description and runs until the application ends. Returns only when the
// application could not be built, with the reason.
using AppRunner = std::function<Status(const platform::WindowConfig&)>;

// Decides the kind of run, runs it and ends the process with its exit code.
[[noreturn]] void launcher_main(int argc, char** argv, const AppRunner& run_app);

// The window description handed to the host: settings, page files and the bridge.
platform::WindowConfig build_window_config();
