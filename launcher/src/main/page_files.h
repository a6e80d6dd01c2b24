// The page's four files, built into the executable Brotli-compressed and decompressed on
// request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace page_files {

// The file's content for a key such as "/index.html"; nullopt for any other key or when
// the stored bytes do not decompress to their recorded size.
std::optional<std::string> read(std::string_view key);

// The media type the page is served with, by the key's extension.
std::string mime_type(std::string_view key);

}  // namespace page_files
