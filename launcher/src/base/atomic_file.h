// Replacing a file as a whole: the new content goes to a temporary file in the same
// folder, is flushed, and takes the old file's place in one rename, so a crash leaves
// either the old or the new content, never a mix.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace atomic_file {

Status write(const std::filesystem::path& path, std::string_view content);

}  // namespace atomic_file
