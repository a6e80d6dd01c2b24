// One file built into the executable by tools/pack_files: its key ("/index.html"), its
// Brotli-compressed bytes and the size it decompresses to.
#pragma once

#include <cstddef>

namespace page_files {

struct PackedFile {
    const char* key;
    const unsigned char* data;
    std::size_t size;
    std::size_t original_size;
};

}  // namespace page_files
