// Putting a downloaded executable in place of the running one. Two files beside the
// running executable take part, named after it with its extension replaced (X.exe gives
// X.new and X.old; a name without extension gets one): the new executable, written in
// full before anything is renamed, and the previous executable, kept until the next check.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace update {

// `exe` with its extension replaced by `extension` ("new" or "old").
std::filesystem::path update_file_path(const std::filesystem::path& exe, std::string_view extension);

// Deletes the previous executable beside `exe`, if any, read-only or not. Every failure is
// ignored (no such file, a file still in use); the next check tries again.
void remove_previous_executable(const std::filesystem::path& exe);

// Writes `bytes` as the new executable (on Windows with plain attributes, never read-only,
// whatever `exe` carries), moves the running executable `exe` aside as the previous one,
// moves the new one into its place and starts it with no arguments. A
// failure before the first rename leaves `exe` untouched; a failed second rename moves the
// previous executable back; a failed start undoes nothing (the update stays installed).
// Texts: "写不进程序所在的文件夹：…", "替换失败：…", "新版启动失败：…", each followed by the
// system's reason (on Windows its own message and Windows error code).
Status swap_executable(std::string_view bytes, const std::filesystem::path& exe);

}  // namespace update
