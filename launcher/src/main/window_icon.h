// The window's icon, a 128-pixel PNG built into the executable.
#pragma once

#include <string>

namespace page_files {

// The icon's PNG bytes; empty when the stored bytes do not decompress.
std::string window_icon_png();

}  // namespace page_files
