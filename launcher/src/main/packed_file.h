// One file built into the executable by tools/pack_files: its key ("/index.html"), its
// Brotli-compressed bytes and the size it decompresses to.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace page_files {

struct PackedFile {
    const char* key;
    const unsigned char* data;
    std::size_t size;
    std::size_t original_size;
};

// The file's bytes, decompressed to exactly its recorded size; nullopt when the stored
// stream is cut short, grows past that size or has bytes after its end.
std::optional<std::string> unpack(const PackedFile& file);

}  // namespace page_files
