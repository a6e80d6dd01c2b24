// Small file and environment helpers shared by the launcher's parts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace files {

// The file's whole content as bytes; nullopt when it cannot be opened or read.
std::optional<std::string> read_whole(const std::filesystem::path& path);

// The environment variable's value when it is set and valid text (UTF-8), else nullopt.
std::optional<std::string> env_text(const std::string& name);

// The folder named by the environment variable, or `fallback` when it is unset or not
// valid text.
std::filesystem::path env_folder_or(const std::string& name, const std::filesystem::path& fallback);

}  // namespace files
