// RustDesk's configuration files as the stand-in RustDesk reads and writes them.
//
// Reading goes through toml++, so files written by anyone (the launcher's editor included)
// are understood. Writing is a line editor: a key's line is replaced where it stands, a
// missing key is added at the end of its table, and every other line keeps its bytes. It
// handles the shapes RustDesk's own files have (one `key = value` a line, `[table]`
// headers), which is all the stand-in needs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace rustdesk_config {

// A TOML string holding `value`: a literal string ('...') when it can be one, else a basic
// string ("...") with escapes.
std::string quote(std::string_view value);

// `text` with `key` set to the string `value` in the top-level table `table` ("" for the
// document's root). The table is appended at the end when it does not exist.
std::string set_string(const std::string& text, std::string_view table, std::string_view key,
                       std::string_view value);

// The value of `key` in the top-level table `table` ("" for the root) of the file at `path`:
// strings as they are, integers and booleans in TOML spelling. nullopt when the file is
// missing, is not TOML, or has no such key.
std::optional<std::string> read_value(const std::filesystem::path& path, std::string_view table,
                                      std::string_view key);

}  // namespace rustdesk_config
