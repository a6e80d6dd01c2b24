#include "main/window_icon.h"

#include "main/packed_file.h"

namespace page_files {

// Written at build time by tools/pack_files from launcher/icons/128x128.png.
extern const PackedFile window_icon_data[];
extern const std::size_t window_icon_data_count;

std::string window_icon_png() {
    if (window_icon_data_count == 0) return {};
    return unpack(window_icon_data[0]).value_or(std::string());
}

}  // namespace page_files
