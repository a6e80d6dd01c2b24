// Replacing a file as a whole: the new content goes to a temporary file in the same
// folder, is flushed, and takes the old file's place in one rename, so a crash leaves
// either the old or the new content, never a mix.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace atomic_file {

Status write(const std::filesystem::path& path, std::string_view content);

// The same through the given temporary file (in the same folder) instead of a fresh
// name: a write cut short leaves at most that one file, which the next write replaces.
// For a file written again and again, such as a progress step.
Status write_via(const std::filesystem::path& path, const std::filesystem::path& temp, std::string_view content);

}  // namespace atomic_file
