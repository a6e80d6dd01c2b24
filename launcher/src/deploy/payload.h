// The executables the launcher carries inside its own executable: RustDesk, written out as
// the installer ("rustdesk-setup.exe") when RustDesk has to be installed, and Microsoft's
// WebView2 bootstrapper, written out as "MicrosoftEdgeWebview2Setup.exe" when the WebView2
// runtime is missing.
//
// The bytes are linked in at build time (launcher/payload.cmake): by default the stand-ins
// built from sim/rustdesk and sim/webview2_setup, or the files named by the CMake cache
// variables QUILLAN_RUSTDESK_PAYLOAD and QUILLAN_WEBVIEW2_BOOTSTRAPPER.
#pragma once

#include <string_view>

namespace payload {

// The whole executable, unchanged; valid for the life of the process.
std::string_view rustdesk_executable();

// The whole bootstrapper, unchanged; valid for the life of the process.
std::string_view webview2_bootstrapper();

}  // namespace payload
