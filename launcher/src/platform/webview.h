// The launcher's window: one native window showing the embedded page, with a global
// object `window.quillan` injected before the page's script whose invoke(command, args)
// returns a promise. GTK 3 + WebKitGTK here, WebView2 on Windows.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace platform {

struct PageFile {
    std::string body;
    std::string mime;
};

// Called on the UI thread for every call of the page. `reply` may be called from any
// thread, exactly once; the host carries the answer back to the UI thread.
// ok = true: `json` is the JSON text of the result; ok = false: `json` is the error text.
using InvokeReply = std::function<void(bool ok, std::string json)>;
using InvokeHandler =
    std::function<void(const std::string& command, const std::string& args_json, InvokeReply reply)>;

struct WindowConfig {
    std::string title;
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
    // Folder name of the web view's profile (local storage) under the local
    // application-data folder.
    std::string identifier;
    // The window's icon as PNG bytes; empty: the system's default icon.
    std::string icon_png;
    // Answers the page's files by key ("/index.html", "/main.js", ...); nullopt: not found.
    std::function<std::optional<PageFile>(const std::string& key)> page_file;
    InvokeHandler on_invoke;
    // The WebView2 runtime's version folders to try, in order (Windows only; asked once,
    // when the window is built).
    std::function<std::vector<std::string>()> runtime_folders;
    // Adds one line to the launcher's log: what the window notes on its own (Windows only;
    // may be empty).
    std::function<void(const std::string& line)> log;
};

// Builds the window and runs the event loop on the calling thread. Ends the process
// when the window is closed; returns only when the window could not be built, with the
// reason.
Status run_window(const WindowConfig& config);

}  // namespace platform
