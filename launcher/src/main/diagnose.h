// The diagnostic report: which launcher and which RustDesk are in use, RustDesk's service,
// its configuration files and windows, this computer's identity, the saved login and the
// API server's raw answers to two requests, written line by line into the launcher's log.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/platform.h"

namespace diagnostics {

inline constexpr std::size_t FILE_CONTENT_LIMIT = 1800;
inline constexpr std::size_t REPLY_BODY_LIMIT = 1500;
// Window class and title are read into buffers of 128 UTF-16 units, the last for the end mark.
inline constexpr std::size_t WINDOW_TEXT_UNITS = 127;
inline constexpr std::string_view RUSTDESK_WINDOW_CLASS = "FLUTTER_RUNNER_WIN32_WINDOW";

// Writes the whole report into the log. Fails, without the closing line, only when the
// HTTP client for the API server cannot be built; the lines written so far stay.
Status diagnose();

// One log line with the file's content (token masked, cut to 1800 characters) or the
// reason it cannot be read as UTF-8 text.
void log_file_content(std::string_view label, const std::filesystem::path& path);

// Adds "class=\"…\" title=\"…\" minimised=…" to `list` when the window is visible and is
// RustDesk's (its class) or names RustDesk in its title, in any case. Always true, so an
// enumeration goes on to the next window.
bool list_rustdesk_windows_proc(const platform::WindowInfo& window, std::vector<std::string>& list);

// A window text as a 128-unit UTF-16 buffer holds it: at most 127 units, a surrogate half
// left at the cut shown as U+FFFD.
std::string window_text_as_read(std::string_view text);

// The whole file as UTF-8 text, or the read error's own text (the system's message with
// its error code, or that the content is not valid UTF-8).
Result<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace diagnostics
