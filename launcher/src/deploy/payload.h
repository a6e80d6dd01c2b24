// The RustDesk executable the launcher carries inside its own executable and writes out as
// the installer ("rustdesk-setup.exe") when RustDesk has to be installed.
//
// The bytes are linked in at build time (launcher/payload.cmake): by default the stand-in
// RustDesk built from sim/rustdesk, or the file named by the CMake cache variable
// QUILLAN_RUSTDESK_PAYLOAD.
#pragma once

#include <string_view>

namespace payload {

// The whole executable, unchanged; valid for the life of the process.
std::string_view rustdesk_executable();

}  // namespace payload
