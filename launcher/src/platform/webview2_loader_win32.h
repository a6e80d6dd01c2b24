// Finding the installed WebView2 runtime and starting its environment.
//
// The runtime's folder comes from the same registry records and install folders that the
// start-up's WebView2 step checks: the first version folder that holds both the runtime's
// msedgewebview2.exe and, for this 64-bit process, EBWebView\x64\EmbeddedBrowserWebView.dll.
//
// The environment is created through the runtime's own library in that folder, loaded by its
// full path, and its export CreateWebViewEnvironmentWithOptionsInternal. That export has no
// published contract; its declaration follows what established open-source WebView2 hosts
// call: (a BOOL true, the runtime's type, 0 for an installed runtime, the user-data folder,
// the environment options as IUnknown*, the completion handler), answering an HRESULT and
// calling the handler on this thread's message loop.
//
// Microsoft's WebView2Loader.dll is never loaded. The launcher is handed out alone and is
// usually started from a downloads folder, where a web page can leave files beside it: a
// WebView2Loader.dll there is a plant or another program's leftover, and loading it would run
// its code at every start. The window only notes that it lies there and is ignored.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/webview2_com_win32.h"

namespace platform::win32 {

namespace fs = std::filesystem;

// The runtime library under a version folder, for the architecture of this process.
fs::path embedded_browser_library(const fs::path& version_folder);

// The first of `version_folders` that holds msedgewebview2.exe and the runtime library.
std::optional<fs::path> pick_runtime_folder(const std::vector<fs::path>& version_folders);

// The text with which building the window fails when no runtime is found.
extern const char* const RUNTIME_MISSING_TEXT;

// The WebView2Loader.dll beside this executable, when one lies there (it is never loaded).
std::optional<fs::path> loader_beside_program();

// The line for the launcher's log saying that `loader` is ignored.
std::string ignored_loader_line(const fs::path& loader);

// Starts creating the environment for the runtime in `runtime_folder` with the profile in
// `user_data_folder`; `handler` is called on this thread's message loop when it is ready.
// The failure text when the library cannot be loaded, lacks its entry point or refuses at
// once. The caller keeps a time limit for the handler.
Status create_environment(const fs::path& runtime_folder, const fs::path& user_data_folder,
                          wv2::ICoreWebView2EnvironmentOptions* options,
                          wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace platform::win32
